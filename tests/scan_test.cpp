// The scanner run as a user runs it: what it lists for containers laid out
// inside larger files, what --split leaves, and its reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "host.h"
#include "run.h"

#ifndef QUORVANE_SCAN_EXE
#error "QUORVANE_SCAN_EXE must name the scanner under test"
#endif
#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the programs, or be empty"
#endif

namespace fs = std::filesystem;

namespace {

// ---- Laying out a file ------------------------------------------------------------

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes b(size);
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(generator());
    return b;
}

// One line of the listing, as a script reads it.
struct Row {
    std::uint64_t offset = 0;
    std::string hex;
    std::uint32_t streams = 0;
    std::uint64_t chunks = 0, data = 0, end = 0;
    std::string state;  // the rest of the line
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.offset << " " << r.hex << " " << r.streams << " " << r.chunks << " " << r.data << " " << r.end
               << " [" << r.state << "]";
}

std::string hex_of(std::uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

std::uint64_t data_of(const Container& c) {
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < c.stream_count; ++i) data += stream_data(c, i).size();
    return data;
}

// Offsets of each chunk from the container's start.
std::vector<std::size_t> chunk_starts(const Container& c) {
    std::vector<std::size_t> starts;
    std::size_t at = 84;
    for (const Chunk& chunk : c.chunks) {
        starts.push_back(at);
        at += 8 + 4 * chunk.pieces.size();
        for (const Bytes& p : chunk.pieces) at += p.size();
    }
    return starts;
}

// A file laid out piece by piece, with the rows its containers should give.
struct Layout {
    Bytes bytes;
    std::vector<Row> rows;
    std::vector<std::pair<std::uint64_t, Container>> complete;  // offset and description

    void add(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void random(std::size_t size) { add(random_bytes(size, static_cast<unsigned>(bytes.size() + size))); }
    void zeros(std::size_t size) { add(Bytes(size, 0)); }

    void whole(const Container& c) {
        const std::uint64_t at = bytes.size();
        add(to_bytes(c));
        rows.push_back(Row{at, hex_of(at), c.stream_count, c.chunks.size(), data_of(c), bytes.size(), "complete"});
        complete.emplace_back(at, c);
    }

    // The container up to its k-th chunk, whose rule it breaks.
    void broken(const Container& c, std::size_t k, const std::string& rule) {
        const std::uint64_t at = bytes.size();
        Container valid = c;
        valid.chunks.resize(k);
        add(to_bytes(c));
        const std::uint64_t broken_at = at + chunk_starts(c)[k];
        rows.push_back(Row{at, hex_of(at), c.stream_count, k, data_of(valid), broken_at,
                           "broken at " + std::to_string(broken_at) + " (" + hex_of(broken_at) + "): " + rule});
    }

    // The container's first size bytes, at the end of the file; chunks is
    // how many of its chunks the cut leaves checked.
    void cut(const Container& c, std::size_t size, std::uint64_t chunks) {
        const std::uint64_t at = bytes.size();
        Bytes b = to_bytes(c);
        b.resize(size);
        add(b);
        std::uint64_t data = 0;
        for (const Bytes& kept : kept_before_cut(c, size)) data += kept.size();
        rows.push_back(
            Row{at, hex_of(at), c.stream_count, chunks, data, bytes.size(), "cut short by the end of the file"});
    }
};

// ---- Running the scanner -------------------------------------------------------------

RunResult scan(const fs::path& dir, const std::vector<std::string>& args, const Environment& env = {}) {
    return run_program(QUORVANE_SCAN_EXE, dir, args, env);
}

// Under an emulator (a cross build) the scanner runs emulated, but the
// Quorvane it starts for --split would have to run natively, which it
// cannot; on Windows the symbolic link that --split makes needs a privilege
// that a user is not sure to have.
bool splits_run() { return posix_host && std::string(QUORVANE_EMULATOR).empty(); }
const char* const no_splits =
    "--split is checked natively on POSIX only: under an emulator the scanner cannot start the target's Quorvane, "
    "and on Windows a symbolic link needs a privilege";

// The lines that are not comments, as a script takes them:
// awk '!/^#/ { print $1 }' gives the offsets alone.
std::vector<Row> rows_of(const std::string& out) {
    std::vector<Row> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Row r;
        fields >> r.offset >> r.hex >> r.streams >> r.chunks >> r.data >> r.end;
        std::getline(fields >> std::ws, r.state);
        rows.push_back(r);
    }
    return rows;
}

std::string last_line(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A container with piece sizes that differ by stream and chunk.
Container sample(std::uint32_t streams, std::size_t chunks, std::size_t scale = 1) {
    std::vector<std::vector<std::size_t>> sizes(chunks);
    for (std::size_t k = 0; k < chunks; ++k)
        for (std::uint32_t i = 0; i < streams; ++i) sizes[k].push_back(((k * 31 + i * 17) % 50 + (i == 0 ? 0 : 3)) * scale);
    return with_pieces(streams, sizes);
}

// ---- Listings -------------------------------------------------------------------------

struct ListingCase {
    const char* name;
    Layout (*lay_out)();
    std::uint64_t false_starts;
};

Layout in_random_bytes() {
    Layout l;
    l.random(1001);
    l.whole(sample(3, 2));
    l.random(777);
    l.whole(sample(2, 5));
    l.random(5);
    l.whole(sample(1, 3));
    l.random(333);
    return l;
}

Layout in_zero_runs() {
    Layout l;
    l.zeros(3333);
    l.whole(sample(2, 3));
    l.zeros(4097);
    l.whole(sample(4, 2));
    l.zeros(100);
    return l;
}

Layout back_to_back() {
    Layout l;
    l.whole(sample(2, 2));
    l.whole(sample(3, 1));
    l.whole(sample(1, 4));
    return l;
}

// Cut in the pieces of its third chunk. The byte after the cut one's start
// also holds a lead-in (the stream count shifted by a byte stays below 1000),
// whose first chunk is no chunk: a false start, counted.
Layout cut_short() {
    Layout l;
    l.random(501);
    l.whole(sample(2, 2));
    l.random(33);
    const Container c = sample(2, 4, 3);
    l.cut(c, chunk_starts(c)[2] + 8 + 8 + 20, 3);
    return l;
}

// Cut inside its first chunk's size table: no chunk checked, still listed;
// the lead-in a byte after it, inside it, is a false start.
Layout cut_in_first_table() {
    Layout l;
    l.random(77);
    const Container c = sample(3, 2);
    l.cut(c, 84 + 6, 0);
    return l;
}

Layout broken_in_third_chunk() {
    Layout l;
    l.random(123);
    Container bad_type = sample(2, 4);
    bad_type.chunks[2].type = 2;
    l.broken(bad_type, 2, "expected 0x03 chunk");
    l.random(41);
    Container bad_size = sample(3, 4);
    bad_size.chunks[2].announced = announced_size(bad_size, bad_size.chunks[2]) + 1;
    l.broken(bad_size, 2, "size doesn't match calculated");
    l.random(9);
    l.whole(sample(2, 2));
    return l;
}

// Lead-ins that pass the first checks and fail later, or fail one of them,
// ahead of a real container. Those broken in their first chunk, and the
// lead-ins a byte after them, are the false starts.
Layout false_starts() {
    Layout l;
    Container wrong_type = sample(2, 2);
    wrong_type.chunks[0].type = 4;
    l.random(11);
    l.add(to_bytes(wrong_type));  // broken in its first chunk: a false start
    Container wrong_size = sample(2, 2);
    wrong_size.chunks[0].announced = 7;
    l.random(13);
    l.add(to_bytes(wrong_size));  // likewise
    Container padded = sample(2, 2);
    padded.padding[3] = 1;
    l.random(15);
    l.add(to_bytes(padded));  // not a lead-in
    l.random(17);
    l.add(to_bytes(sample(1000, 0)));  // over the limit; no chunks either
    Container no_chunks;
    no_chunks.stream_count = 2;
    l.random(19);
    l.add(to_bytes(no_chunks));  // no chunks: not listed
    Container no_streams;
    no_streams.chunks.push_back(Chunk{});
    l.random(21);
    l.add(to_bytes(no_streams));  // no streams: not listed
    l.random(23);
    l.whole(sample(2, 3));
    l.random(25);
    return l;
}

Layout many_streams() {
    Layout l;
    l.random(999);
    l.whole(sample(999, 2));
    l.random(3);
    return l;
}

// A container carried inside another's piece is part of that one's data.
Layout nested() {
    Layout l;
    l.random(31);
    Container outer = sample(2, 2);
    outer.chunks[1].pieces[1] = to_bytes(sample(2, 2));
    l.whole(outer);
    l.random(7);
    return l;
}

// A lead-in whose first chunk passes and announces a piece over a complete
// container, then breaks: it overlaps that one and is not listed.
Layout overlapping() {
    Layout l;
    Layout inner;
    inner.random(50);
    inner.whole(sample(2, 2));
    inner.random(50);
    Container cover;
    cover.stream_count = 1;
    cover.chunks.resize(2);
    cover.chunks[0].pieces = {inner.bytes};
    cover.chunks[1].pieces = {Bytes(5, 1)};
    cover.chunks[1].type = 9;
    l.random(3);
    const std::uint64_t at = l.bytes.size() + 84 + 12;
    l.add(to_bytes(cover));
    l.rows.push_back(inner.rows[0]);
    l.rows[0].offset += at;
    l.rows[0].end += at;
    l.rows[0].hex = hex_of(l.rows[0].offset);
    l.complete.emplace_back(inner.complete[0].first + at, inner.complete[0].second);
    l.random(3);
    return l;
}

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, ListsEveryContainerWithItsState) {
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rows_of(r.out), l.rows) << r.out;
    std::uint64_t complete = 0, cut = 0, broken = 0;
    for (const Row& row : l.rows)
        (row.state == "complete" ? complete : row.state.rfind("cut", 0) == 0 ? cut : broken) += 1;
    EXPECT_EQ(last_line(r.out), "# rip.bin: " + std::to_string(l.rows.size()) + " found: " +
                                    std::to_string(complete) + " complete, " + std::to_string(cut) +
                                    " cut short, " + std::to_string(broken) + " broken; false starts: " +
                                    std::to_string(GetParam().false_starts));
}

// Splitting each listed complete container with Quorvane at its offset gives
// exactly its streams.
TEST_P(Listing, QuorvaneSplitsEachCompleteOneAtItsOffset) {
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const std::vector<Row> rows = rows_of(scan(dir.path(), {"rip.bin"}).out);
    std::size_t k = 0;
    for (const Row& row : rows) {
        if (row.state != "complete") continue;
        ASSERT_LT(k, l.complete.size());
        const auto& [at, c] = l.complete[k++];
        ASSERT_EQ(row.offset, at);
        const RunResult split = run_quorvane(dir.path(), {"rip.bin", row.hex});
        ASSERT_EQ(split.status, 0) << split.err;
        for (std::uint32_t i = 0; i < c.stream_count; ++i)
            EXPECT_EQ(read_bytes(dir / ("rip.bin_" + index3(i))), stream_data(c, i)) << row << " stream " << i;
    }
    EXPECT_EQ(k, l.complete.size());
}

TEST_P(Listing, SplitPutsEachCompleteOneInAFolderOfItsOwn) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> folders;
    for (const auto& [at, c] : l.complete) {
        const fs::path folder = dir / "out" / hex_of(at);
        folders.insert(hex_of(at));
        std::set<std::string> names;
        for (std::uint32_t i = 0; i < c.stream_count; ++i) {
            names.insert("rip.bin_" + index3(i));
            EXPECT_EQ(read_bytes(folder / ("rip.bin_" + index3(i))), stream_data(c, i)) << at << " stream " << i;
        }
        EXPECT_EQ(files_in(folder), names);
    }
    if (!l.complete.empty()) {
        EXPECT_EQ(files_in(dir / "out"), folders);
    }
    EXPECT_EQ(read_bytes(dir / "rip.bin"), l.bytes);
    for (const Row& row : rows_of(r.out)) {
        if (row.state.rfind("complete", 0) == 0) {
            EXPECT_EQ(row.state, "complete, split into out/" + row.hex + "/");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Listing,
                         testing::Values(ListingCase{"InRandomBytes", in_random_bytes, 0},
                                         ListingCase{"InZeroRuns", in_zero_runs, 0},
                                         ListingCase{"BackToBack", back_to_back, 0},
                                         ListingCase{"CutShort", cut_short, 1},
                                         ListingCase{"CutInFirstTable", cut_in_first_table, 1},
                                         ListingCase{"BrokenInThirdChunk", broken_in_third_chunk, 2},
                                         ListingCase{"FalseStarts", false_starts, 5},
                                         ListingCase{"ManyStreams", many_streams, 0},
                                         ListingCase{"Nested", nested, 0},
                                         ListingCase{"Overlapping", overlapping, 1}),
                         [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// The file is read in blocks; containers that straddle a block's end, at
// every few bytes of phase, are found all the same.
TEST(Scan, FindsContainersAcrossEveryBlockBoundary) {
    constexpr std::size_t block = 256 * 1024;
    Layout l;
    const Container c = sample(2, 2);
    unsigned k = 0;
    for (int phase = -140; phase <= 140; phase += 7, ++k) {
        const std::size_t at = (k + 1) * block + static_cast<std::size_t>(phase);
        k % 2 == 0 ? l.random(at - l.bytes.size()) : l.zeros(at - l.bytes.size());
        l.whole(c);
    }
    l.random(100);
    TempDir dir;
    write_bytes(dir / "big.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"big.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(r.out), l.rows);
}

// Offsets past 4 GiB in a sparse file: listed, split and found by Quorvane.
TEST(Scan, FindsContainersPast4GiB) {
    TempDir dir;
    const fs::path path = dir / "sparse.bin";
    const std::uint64_t at = (std::uint64_t{1} << 32) + 12345;
    const Container c = sample(2, 3);
    const Bytes b = to_bytes(c);
    if (!posix_host) GTEST_SKIP() << "POSIX alone is sure to give a sparse file here";
    {
        // The bytes before the container are a hole: the seek leaves them out.
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        out.write("tail", 4);
        ASSERT_TRUE(out.good());
    }
    // Under an emulator the offset is listed and checked with Quorvane by hand.
    const RunResult r = splits_run() ? scan(dir.path(), {"--split", "out", "sparse.bin"}) : scan(dir.path(), {"sparse.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string state = splits_run() ? "complete, split into out/" + hex_of(at) + "/" : "complete";
    const std::vector<Row> want{Row{at, hex_of(at), 2, 3, data_of(c), at + b.size(), state}};
    EXPECT_EQ(rows_of(r.out), want);
    const fs::path outputs = splits_run() ? dir / "out" / hex_of(at) : dir.path();
    if (!splits_run()) {
        ASSERT_EQ(run_quorvane(dir.path(), {"sparse.bin", hex_of(at)}).status, 0);
    }
    for (std::uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(read_bytes(outputs / ("sparse.bin_" + index3(i))), stream_data(c, i));
}

// ---- Inputs read once: a FIFO and standard input ---------------------------------------

class Once : public testing::Test {
protected:
    void SetUp() override {
        if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    }
    TempDir dir;
    const Layout l = broken_in_third_chunk();
};

TEST_F(Once, AFifoIsScannedAsAFile) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult r = scan(dir.path(), {"fifo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(r.out), l.rows);
}

TEST_F(Once, StandardInputIsScannedAsAFile) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    Environment env;
    const std::string fifo = (dir / "fifo").string();
    env.stdin_file = fifo.c_str();
    const RunResult r = scan(dir.path(), {"-"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(r.out), l.rows);
    EXPECT_EQ(r.out.substr(0, 4), "# -\n");
}

TEST_F(Once, SplitRefusesAFifo) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "fifo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan\\.cpp:[0-9]+:main: --split cannot read again fifo\n")))
        << r.err;
}

// ---- Reports ----------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // pattern after "Quorvane-scan.cpp:N:main:"
};

class Reports : public testing::TestWithParam<ReportCase> {};

TEST_P(Reports, EndsWithOneLine) {
    TempDir dir;
    write_bytes(dir / "rip.bin", in_random_bytes().bytes);
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "other");
    write_bytes(dir / "other" / "rip.bin", Bytes(10, 0));
    const RunResult r = scan(dir.path(), GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(std::string("Quorvane-scan\\.cpp:[0-9]+:main:") + GetParam().err + "\n")))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, Reports,
    testing::Values(ReportCase{"NoFile", {}, " usage: Quorvane-scan \\[--split DIR\\] FILE\\.\\.\\."},
                    ReportCase{"SplitWithoutFile", {"--split", "out"}, " usage: Quorvane-scan \\[--split DIR\\] FILE\\.\\.\\."},
                    ReportCase{"UnknownOption", {"--help"}, " usage: Quorvane-scan \\[--split DIR\\] FILE\\.\\.\\."},
                    ReportCase{"Missing", {"missing.bin"}, "fopen input missing\\.bin: No such file or directory"},
                    ReportCase{"Folder", {"folder"}, "fopen input folder: (Is a directory|Permission denied)"},
                    ReportCase{"SplitStandardInput", {"--split", "out", "-"}, " --split needs a named file"},
                    ReportCase{"SameBaseName",
                               {"--split", "out", "rip.bin", "other/rip.bin"},
                               " two inputs to split share the base name of other/rip\\.bin"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// A split that fails is said in the listing and fails the run; the others
// go on.
TEST(Scan, AFailedSplitIsListedAndFailsTheRun) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    const Layout l = in_random_bytes();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const std::string in_the_way = "out/" + hex_of(l.complete[1].first);
    fs::create_directories(dir / in_the_way);
    write_bytes(dir / in_the_way / "rip.bin", Bytes{1, 2, 3});
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    const std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].state, "complete, split into out/" + rows[0].hex + "/");
    EXPECT_EQ(rows[1].state, "complete, split failed: " + in_the_way + "/rip.bin is in the way");
    EXPECT_EQ(rows[2].state, "complete, split into out/" + rows[2].hex + "/");
    EXPECT_EQ(read_bytes(dir / in_the_way / "rip.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(last_line(r.out), "# rip.bin: 3 found: 3 complete, 0 cut short, 0 broken; false starts: 0; 2 split, 1 failed");
}

// Several files: a listing each, in order.
TEST(Scan, ListsEachFileInTurn) {
    TempDir dir;
    write_bytes(dir / "a.bin", in_random_bytes().bytes);
    write_bytes(dir / "b.bin", back_to_back().bytes);
    const RunResult r = scan(dir.path(), {"a.bin", "b.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Row> want = in_random_bytes().rows;
    for (const Row& row : back_to_back().rows) want.push_back(row);
    EXPECT_EQ(rows_of(r.out), want);
    EXPECT_NE(r.out.find("# a.bin\n"), std::string::npos);
    EXPECT_LT(r.out.find("# a.bin: 3 found"), r.out.find("# b.bin\n"));
}

}  // namespace

namespace {

// The Quorvane that --split runs is the one beside the scanner: a copy of
// the scanner in a folder of its own meets what lies there.
struct Beside {
    const char* name;
    const char* quorvane;  // contents of the Quorvane beside it; null: none
    const char* err;       // pattern of standard error
    const char* state;     // pattern of the complete container's state; null: no listing
    bool exec_error = false;  // the case needs to be told why a program did not start
};

class SplitWith : public testing::TestWithParam<Beside> {};

TEST_P(SplitWith, TheQuorvaneBesideTheScanner) {
    // An emulated posix_spawn gives a failed start as the exit status 127.
    if (!posix_host) GTEST_SKIP() << no_splits;
    if (GetParam().exec_error && !splits_run()) GTEST_SKIP() << "under an emulator a failed start is not told apart";
    TempDir dir;
    fs::create_directory(dir / "bin");
    fs::copy_file(QUORVANE_SCAN_EXE, dir / "bin" / "Quorvane-scan");
    if (GetParam().quorvane != nullptr) {
        const std::string text = GetParam().quorvane;
        write_bytes(dir / "bin" / "Quorvane", Bytes(text.begin(), text.end()));
        fs::permissions(dir / "bin" / "Quorvane", fs::perms::owner_all);
    }
    Layout l;
    l.random(99);
    l.whole(sample(2, 2));
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = run_program((dir / "bin" / "Quorvane-scan").string(), dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
    if (GetParam().state != nullptr) {
        const std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_TRUE(std::regex_match(rows[0].state, std::regex(GetParam().state))) << rows[0].state;
    } else {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_bytes(dir / "rip.bin"), l.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, SplitWith,
    testing::Values(
        Beside{"None", nullptr,
               "Quorvane-scan\\.cpp:[0-9]+:main:no Quorvane to split with: .*/bin/Quorvane: No such file or directory\n",
               nullptr},
        Beside{"NotAProgram", "\x7f" "ELF, but no more", "", "complete, split failed: cannot run Quorvane: Exec format error", true},
        Beside{"OneThatFails", "#!/bin/sh\necho 'it failed' >&2\nexit 3\n", "it failed\n",
               "complete, split failed: Quorvane ended with status 3"}),
    [](const testing::TestParamInfo<Beside>& info) { return info.param.name; });

}  // namespace
