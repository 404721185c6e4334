// The scanner past its memory bound. A build of it whose bound holds a few
// hundred lead-ins (QUORVANE_SCAN_SMALL_BOUND_EXE) scans inputs of a few
// thousand, laid out so that their chains are read ahead past the bound,
// and its listing is compared with the scanner's own, whose bound these
// inputs never reach: as a file, the two must be the same byte for byte.
// Through a pipe, where a find still open at the bound is given up, every
// find it settles must be listed as the scanner lists it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

void add_32_be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_32_be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// A one-stream lead-in and its first chunk's head, 96 bytes, whose first
// chunk size and next size are filled in later (place_first_chunks).
void add_lead_in(Bytes& b) {
    Bytes lead(64, 'H');
    lead[48] = lead[49] = lead[50] = 0;
    lead[51] = 1;
    b.insert(b.end(), lead.begin(), lead.end());
    add_32_be(b, 0);        // first chunk size
    b.resize(b.size() + 16);  // padding
    add_32_be(b, 3);
    add_32_be(b, 0);  // next chunk size
    add_32_be(b, 0);  // piece size
}

// A chunk of one stream: its head and a piece of filler.
void add_chunk(Bytes& b, std::uint32_t next, std::uint32_t piece) {
    add_32_be(b, 3);
    add_32_be(b, next);
    add_32_be(b, piece);
    b.insert(b.end(), piece, 0x77);
}

// Where a chain's chunks start, and their sizes.
struct Chain {
    std::vector<std::uint64_t> at;
    std::vector<std::uint32_t> size;
};

// How a chain ends: with a last chunk (its finds complete), with a chunk
// head of the wrong type (broken), or with the file, inside a chunk (cut).
enum class End { complete, broken, cut };

// Appends a chain of chunks with these pieces, ending as said (a cut chain
// must be the file's last bytes: the caller drops its last piece's tail).
Chain add_chain(Bytes& b, const std::vector<std::uint32_t>& pieces, End end) {
    Chain c;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const bool last = k + 1 == pieces.size();
        const std::uint32_t next = last && end == End::complete ? 0 : last ? 12 : 12 + pieces[k + 1];
        c.at.push_back(b.size());
        c.size.push_back(12 + pieces[k]);
        add_chunk(b, next, pieces[k]);
    }
    if (end == End::broken) b.insert(b.end(), 8, 0xee);
    return c;
}

// The lead-ins at 96 * i from lead_ins on get first chunks that end at
// targets[i], a chunk of size sizes[i]: each first piece runs from its head
// to there, over the lead-ins after it.
void place_first_chunks(Bytes& b, std::uint64_t lead_ins, const std::vector<std::uint64_t>& targets,
                        const std::vector<std::uint32_t>& sizes) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::uint64_t at = lead_ins + 96 * i;
        const auto piece = static_cast<std::uint32_t>(targets[i] - (at + 96));
        put_32_be(b, at + 64, 12 + piece);
        put_32_be(b, at + 88, sizes[i]);
        put_32_be(b, at + 92, piece);
    }
}

// count lead-ins whose first chunks enter one chain of empty chunks, each
// at its own chunk, in the order given by chunk_of(i).
template <typename ChunkOf>
Bytes lead_ins_into_one_chain(std::size_t count, End end, ChunkOf chunk_of) {
    Bytes b(37, 0x55);
    const std::uint64_t lead_ins = b.size();
    for (std::size_t i = 0; i < count; ++i) add_lead_in(b);
    const Chain c = add_chain(b, std::vector<std::uint32_t>(count, 0), end);
    std::vector<std::uint64_t> targets;
    for (std::size_t i = 0; i < count; ++i) targets.push_back(c.at[chunk_of(i)]);
    place_first_chunks(b, lead_ins, targets, c.size);
    return b;
}

Bytes chain_forward(std::size_t count, End end) {
    return lead_ins_into_one_chain(count, end, [](std::size_t i) { return i; });
}

Bytes chain_reverse(std::size_t count, End end) {
    return lead_ins_into_one_chain(count, end, [count](std::size_t i) { return count - 1 - i; });
}

// count lead-ins whose first chunks end at as many places, each a broken
// chunk head.
Bytes distinct_places(std::size_t count) {
    Bytes b(11, 0x55);
    const std::uint64_t lead_ins = b.size();
    for (std::size_t i = 0; i < count; ++i) add_lead_in(b);
    std::vector<std::uint64_t> targets;
    for (std::size_t i = 0; i < count; ++i) {
        targets.push_back(b.size());
        b.insert(b.end(), 8, 0xee);
    }
    place_first_chunks(b, lead_ins, targets, std::vector<std::uint32_t>(count, 12));
    return b;
}

// A lead-in whose first chunk claims more than the file holds, then count
// lead-ins whose first chunks break at once (false starts), every 100
// bytes; with complete_at, a complete container after that many of them.
Bytes claim_then_false_starts(std::size_t count, std::size_t complete_at) {
    Bytes b;
    add_lead_in(b);
    put_32_be(b, 64, 12 + 0x7fffff00u);
    put_32_be(b, 88, 12);
    put_32_be(b, 92, 0x7fffff00u);
    for (std::size_t k = 0; k < count; ++k) {
        if (k == complete_at) {
            add_lead_in(b);
            const std::size_t at = b.size() - 96;
            put_32_be(b, at + 64, 12 + 5);
            put_32_be(b, at + 92, 5);  // next 0: the container's only chunk
            b.insert(b.end(), 5, 0x77);
        }
        add_lead_in(b);
        const std::size_t at = b.size() - 96;
        put_32_be(b, at + 64, 12);
        put_32_be(b, at + 84, 0x11111111u);  // not a chunk
        b.insert(b.end(), 4, 0x22);
    }
    return b;
}

// Lead-ins entering several chains of chunks of random sizes at random
// chunks, in a random order; some chains end, some break, the last is cut
// by the file's end.
Bytes random_chains(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    Bytes b(1 + random() % 200, 0x55);
    const std::uint64_t lead_ins = b.size();
    for (std::size_t i = 0; i < count; ++i) add_lead_in(b);
    const std::size_t chains = 1 + random() % 5;
    std::vector<Chain> laid;
    for (std::size_t c = 0; c < chains; ++c) {
        std::vector<std::uint32_t> pieces(1 + random() % (2 * count / chains + 1));
        for (std::uint32_t& p : pieces) p = random() % 4 == 0 ? random() % 40 : 0;
        const End end = c + 1 == chains ? End::cut : random() % 2 == 0 ? End::complete : End::broken;
        laid.push_back(add_chain(b, pieces, end));
    }
    // The last chain is cut inside its last chunk.
    if (laid.back().size.back() > 12) b.resize(b.size() - 1);
    std::vector<std::uint64_t> targets;
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const Chain& c = laid[random() % laid.size()];
        const std::size_t k = random() % c.at.size();
        targets.push_back(c.at[k]);
        sizes.push_back(c.size[k]);
    }
    place_first_chunks(b, lead_ins, targets, sizes);
    return b;
}

RunResult scan_with(const char* scanner, const fs::path& dir, const std::string& name) {
    return run_program(scanner, dir, {name});
}

// The listing's lines that are not comments, by offset.
std::map<std::uint64_t, std::string> rows_of(const std::string& out) {
    std::map<std::uint64_t, std::string> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::uint64_t offset = 0;
        fields >> offset;
        rows[offset] = line;
    }
    return rows;
}

struct BoundCase {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

std::vector<BoundCase> bound_cases() {
    // Several blocks of lead-ins, many times the small bound.
    constexpr std::size_t count = 5000;
    std::vector<BoundCase> cases = {
        {"ChainForwardBroken", chain_forward(count, End::broken)},
        {"ChainForwardComplete", chain_forward(count, End::complete)},
        {"ChainReverseBroken", chain_reverse(count, End::broken)},
        {"ChainReverseComplete", chain_reverse(count, End::complete)},
        {"ChainForwardLarge", chain_forward(4 * count, End::broken)},
        {"DistinctPlaces", distinct_places(count)},
        {"ClaimThenFalseStarts", claim_then_false_starts(4 * count, SIZE_MAX)},
        {"ClaimThenFalseStartsThenAComplete", claim_then_false_starts(4 * count, 3 * count)},
    };
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
        cases.push_back({"RandomChains", random_chains(seed, count / 2 + seed * 300)});
    return cases;
}

class PastTheBound : public testing::TestWithParam<BoundCase> {};

// As a file, every find is settled past the bound as within it.
TEST_P(PastTheBound, AFileIsListedAsWithinIt) {
    TempDir dir;
    write_bytes(dir / "rip.bin", GetParam().bytes);
    const RunResult whole = scan_with(QUORVANE_SCAN_EXE, dir.path(), "rip.bin");
    const RunResult bounded = scan_with(QUORVANE_SCAN_SMALL_BOUND_EXE, dir.path(), "rip.bin");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_EQ(bounded.out, whole.out);
    EXPECT_EQ(bounded.err, "");
}

// Through a pipe, the finds given up at the bound are listed as not settled
// where the scan stood; every other one as the file's listing has it,
// overlaps aside, since the one it overlaps may be one given up. A find
// that the file's listing leaves out lies inside a complete container
// there, which the pipe gave up before it.
TEST_P(PastTheBound, APipeListsWhatItSettlesAsTheFileDoes) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    TempDir dir;
    write_bytes(dir / "rip.bin", GetParam().bytes);
    const RunResult whole = scan_with(QUORVANE_SCAN_EXE, dir.path(), "rip.bin");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const FifoFeeder feeder(dir / "fifo", GetParam().bytes);
    const RunResult bounded = scan_with(QUORVANE_SCAN_SMALL_BOUND_EXE, dir.path(), "fifo");
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    const auto file_rows = rows_of(whole.out);
    const auto pipe_rows = rows_of(bounded.out);
    const auto plain = [](const std::string& l) { return l.substr(0, l.find(", overlaps")); };
    bool given_up = false;
    for (const auto& [offset, line] : pipe_rows) {
        if (line.find("not settled within the memory bound") != std::string::npos) {
            given_up = true;
            continue;
        }
        const auto in_file = file_rows.find(offset);
        if (in_file == file_rows.end()) {
            EXPECT_TRUE(given_up) << "listed only through the pipe: " << line;
            continue;
        }
        EXPECT_EQ(plain(line), plain(in_file->second));
    }
    if (!given_up) {
        EXPECT_EQ(pipe_rows, file_rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PastTheBound, testing::ValuesIn(bound_cases()),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name) + std::to_string(info.index);
                         });

}  // namespace
