// The scanner against a plain scan written from the container's rules: at
// every offset of the input it checks the lead-in and walks the chain as
// Quorvane would, with no search trick, no walk shared between lead-ins and
// no window, and lists what the manual page promises. Thousands of dense
// random layouts (nested, rejoining, cut, broken and overlapping finds, many
// streams, 0-stream and 0-chunk lead-ins, bad padding, sizes that wrap) are
// scanned by the scanner as built and by three built with blocks and
// segments of a page, one of which holds few lead-ins, so that within a few
// kilobytes every block boundary and the memory bound are met, and one of
// which searches every segment of a file on the scan's own thread; as files
// and through pipes. The listings must be the same, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "host.h"
#include "listing_rows.h"
#include "run.h"

#ifndef QUORVANE_SCAN_EXE
#error "QUORVANE_SCAN_EXE must name the scanner under test"
#endif
#ifndef QUORVANE_SCAN_SMALL_EXE
#error "QUORVANE_SCAN_SMALL_EXE must name the scanner built with blocks of a page"
#endif
#ifndef QUORVANE_SCAN_BOUND_EXE
#error "QUORVANE_SCAN_BOUND_EXE must name the scanner built with blocks of a page and a small memory bound"
#endif
#ifndef QUORVANE_SCAN_ALONE_EXE
#error "QUORVANE_SCAN_ALONE_EXE must name the scanner built with blocks of a page and no searcher"
#endif

namespace fs = std::filesystem;

namespace {

// The block and segment size of the small scanners, and how many lead-ins
// the bound one holds (tests/CMakeLists.txt).
constexpr std::size_t small_block = 4096;

// ---- The plain scan ----------------------------------------------------------------

std::uint32_t be32(const Bytes& b, std::uint64_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

enum class Kind { complete, cut, broken };

// What Quorvane makes of the input from offset o on.
struct Walked {
    std::uint64_t offset = 0;
    std::uint32_t streams = 0;
    std::uint64_t chunks = 0;  // whose checks passed
    std::uint64_t data = 0;    // of those chunks, that the input holds
    std::uint64_t end = 0;     // past the last chunk; the input's end; the chunk that breaks a rule
    Kind kind = Kind::complete;
    std::string rule;
};

// The lead-in at o, if the scanner takes one there: 84 bytes, a stream count
// from 1 to 999 at 48, a first chunk size that is not 0 at 64 and four zero
// words after it; then the chain from 84 on, chunk by chunk, in Quorvane's
// order: type and next size, the type, the size table, the announced size
// in 32-bit arithmetic, the pieces.
std::optional<Walked> walk_at(const Bytes& b, std::uint64_t o) {
    const std::uint64_t n = b.size();
    if (o + 84 > n) return std::nullopt;
    const std::uint32_t streams = be32(b, o + 48);
    std::uint32_t expected = be32(b, o + 64);
    if (streams == 0 || streams > 999 || expected == 0) return std::nullopt;
    for (std::uint64_t i = o + 68; i < o + 84; ++i)
        if (b[i] != 0) return std::nullopt;
    Walked w;
    w.offset = o;
    w.streams = streams;
    std::uint64_t at = o + 84;
    for (;;) {
        if (at + 8 > n) {
            w.end = n;
            w.kind = Kind::cut;
            return w;
        }
        const std::uint32_t type = be32(b, at), next = be32(b, at + 4);
        if (type != 3) {
            w.end = at;
            w.kind = Kind::broken;
            w.rule = "expected 0x03 chunk";
            return w;
        }
        const std::uint64_t table = 8 + 4 * std::uint64_t{streams};
        if (at + table > n) {
            w.end = n;
            w.kind = Kind::cut;
            return w;
        }
        std::uint32_t sum = 8 + 4 * streams;
        std::uint64_t payload = 0;
        for (std::uint32_t i = 0; i < streams; ++i) {
            const std::uint32_t size = be32(b, at + 8 + 4 * std::uint64_t{i});
            sum += size;
            payload += size;
        }
        if (sum != expected) {
            w.end = at;
            w.kind = Kind::broken;
            w.rule = "size doesn't match calculated";
            return w;
        }
        ++w.chunks;
        if (at + table + payload > n) {
            w.data += n - (at + table);
            w.end = n;
            w.kind = Kind::cut;
            return w;
        }
        w.data += payload;
        at += table + payload;
        if (next == 0) {
            w.end = at;
            w.kind = Kind::complete;
            return w;
        }
        expected = next;
    }
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

std::string line_of(const Walked& w, const std::optional<std::uint64_t>& overlapped) {
    std::string state = w.kind == Kind::complete ? "complete"
                        : w.kind == Kind::cut    ? "cut short by the end of the file"
                                                 : "broken at " + std::to_string(w.end) + " (" + hex(w.end) + "): " + w.rule;
    if (overlapped) state += ", overlaps " + hex(*overlapped);
    char line[256];
    std::snprintf(line, sizeof line, "%12llu %14s %7u %8llu %14llu %14llu  %s\n",
                  static_cast<unsigned long long>(w.offset), hex(w.offset).c_str(), w.streams,
                  static_cast<unsigned long long>(w.chunks), static_cast<unsigned long long>(w.data),
                  static_cast<unsigned long long>(w.end), state.c_str());
    return line;
}

// A lead-in with no chunk that Quorvane would take: its first chunk breaks
// a rule.
bool first_chunk_broke(const Walked& w) { return w.chunks == 0 && w.kind == Kind::broken; }

// The listing of the input named name, as the manual page gives it: every
// find in file order; one that starts inside a listed complete container is
// counted as inside it; a lead-in whose first chunk breaks is a false start
// (counted nowhere inside a complete one), and so is one that the end cuts
// before its first chunk, when it starts inside a find listed before it; a
// find that is not complete and reaches past the start of the next listed
// find says that it overlaps it.
std::vector<Walked> walks_of(const Bytes& b) {
    std::vector<Walked> all;
    for (std::uint64_t o = 0; o < b.size(); ++o)
        if (std::optional<Walked> w = walk_at(b, o)) all.push_back(*w);
    return all;
}

std::string reference_listing(const std::string& name, const Bytes& b) {
    const std::vector<Walked> all = walks_of(b);
    std::string out = "# " + name + "\n#     offset            hex streams   chunks           data            end  state\n";
    std::uint64_t hidden_until = 0, reach = 0;
    std::uint64_t complete = 0, cut = 0, broken = 0, false_starts = 0, inside = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Walked& w = all[i];
        if (first_chunk_broke(w)) {
            if (w.offset >= hidden_until) ++false_starts;
            continue;
        }
        if (w.offset < hidden_until) {
            ++inside;
            continue;
        }
        if (w.chunks == 0 && reach > w.offset) {
            ++false_starts;  // cut before its first chunk is checked
            continue;
        }
        std::optional<std::uint64_t> overlapped;
        if (w.kind == Kind::complete) {
            hidden_until = w.end;
            ++complete;
        } else {
            for (std::size_t j = i + 1; j < all.size() && all[j].offset < w.end; ++j) {
                if (all[j].chunks != 0 || all[j].kind == Kind::complete) {
                    overlapped = all[j].offset;
                    break;
                }
            }
            reach = std::max(reach, w.end);
            ++(w.kind == Kind::cut ? cut : broken);
        }
        out += line_of(w, overlapped);
    }
    out += "# " + name + ": " + std::to_string(complete + cut + broken) + " found: " + std::to_string(complete) +
           " complete, " + std::to_string(cut) + " cut short, " + std::to_string(broken) +
           " broken; false starts: " + std::to_string(false_starts) + "; inside complete ones: " +
           std::to_string(inside) + "\n";
    return out;
}

// ---- Dense random layouts ------------------------------------------------------------

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) b.resize(at + 4);
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

struct Random {
    std::mt19937_64 g;
    explicit Random(std::uint64_t seed) : g(seed) {}
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : g() % n; }
    bool one_in(std::uint64_t n) { return below(n) == 0; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(g()); }
};

std::uint32_t stream_count(Random& r) {
    switch (r.below(20)) {
    case 0: return 0;
    case 1: return 999;
    case 2: return 1000;
    case 3: return 100;
    case 4: return static_cast<std::uint32_t>(20 + r.below(60));
    case 5: return static_cast<std::uint32_t>(r.below(1 << 16));
    default: return static_cast<std::uint32_t>(1 + r.below(4));
    }
}

// A container, whole or with a fault, and now and then another inside one
// of its pieces, or lead-ins inside its first chunk's pieces whose chains
// rejoin its own at its second chunk.
Bytes container(Random& r, int depth) {
    const std::uint32_t streams = stream_count(r);
    const bool many = streams > 40;
    const std::size_t chunk_count = r.one_in(8) ? 0 : 1 + r.below(many ? 3 : 6);
    std::vector<std::vector<std::uint32_t>> sizes(chunk_count, std::vector<std::uint32_t>(std::min(streams, 1200u)));
    for (auto& chunk : sizes)
        for (std::uint32_t& s : chunk)
            s = many ? (r.one_in(20) ? static_cast<std::uint32_t>(r.below(40)) : 0)
                     : static_cast<std::uint32_t>(r.one_in(4) ? 0 : r.below(r.one_in(5) ? 400 : 24));
    const bool rejoin = chunk_count >= 2 && streams >= 1 && streams <= 40 && r.one_in(3);
    const std::size_t rejoining = rejoin ? 1 + r.below(3) : 0;
    if (rejoin) sizes[0][0] += static_cast<std::uint32_t>(rejoining * (100 + 4 * streams));
    Bytes inner;
    std::size_t inner_chunk = 0, inner_stream = 0;
    if (depth < 2 && chunk_count > 0 && !sizes[0].empty() && r.one_in(5)) {
        inner = container(r, depth + 1);
        inner_chunk = r.below(chunk_count);
        inner_stream = r.below(sizes[inner_chunk].size());
        sizes[inner_chunk][inner_stream] = static_cast<std::uint32_t>(inner.size() + r.below(3) * r.below(90));
    }
    // Sizes that wrap: the first piece takes 2^32 less what the others take,
    // so that the announced size is the table's alone.
    const bool wrap = chunk_count > 0 && !sizes[0].empty() && r.one_in(15);
    std::vector<std::uint32_t> announced(chunk_count);
    for (std::size_t k = 0; k < chunk_count; ++k) {
        std::uint32_t total = 8 + 4 * streams;
        for (const std::uint32_t s : sizes[k]) total += s;
        announced[k] = total;
    }
    Bytes b(84);
    const int header_kind = static_cast<int>(r.below(3));
    for (std::size_t i = 0; i < 64; ++i) b[i] = header_kind == 0 ? 0 : header_kind == 1 ? r.byte() : (r.one_in(4) ? r.byte() : 0);
    put32(b, 48, streams);
    put32(b, 64, chunk_count == 0 ? (r.one_in(2) ? 0 : static_cast<std::uint32_t>(1 + r.below(200))) : announced[0]);
    if (r.one_in(12)) b[68 + r.below(16)] = static_cast<std::uint8_t>(1 + r.below(255));  // bad padding
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < chunk_count; ++k) {
        const std::size_t at = b.size();
        starts.push_back(at);
        std::uint32_t type = 3;
        if (r.one_in(25)) type = r.one_in(2) ? 0x03000000u : static_cast<std::uint32_t>(r.below(8));
        put32(b, at, type);
        std::uint32_t next = k + 1 < chunk_count ? announced[k + 1] : 0;
        if (k + 1 == chunk_count && r.one_in(8)) next = r.one_in(2) ? 8 : static_cast<std::uint32_t>(r.below(300));
        if (r.one_in(25)) next += r.one_in(2) ? 1 : 0xffffffffu;
        put32(b, at + 4, next);
        for (std::size_t i = 0; i < sizes[k].size(); ++i) put32(b, at + 8 + 4 * i, sizes[k][i]);
        // The table of a count past 1200 streams is cut at 1200 sizes; its
        // lead-in never holds, so what follows is filler.
        std::size_t pieces_at = b.size();
        for (std::size_t i = 0; i < sizes[k].size(); ++i) {
            if (k == inner_chunk && i == inner_stream && !inner.empty()) {
                b.insert(b.end(), inner.begin(), inner.end());
                b.resize(pieces_at + sizes[k][i], 0);
            } else {
                const bool zeros = r.one_in(3);
                for (std::uint32_t j = 0; j < sizes[k][i]; ++j) b.push_back(zeros ? 0 : r.byte());
            }
            pieces_at = b.size();
        }
    }
    if (wrap) {
        std::uint32_t others = 0;
        for (std::size_t i = 1; i < sizes[0].size(); ++i) others += sizes[0][i];
        const std::uint32_t first = static_cast<std::uint32_t>(0 - others - r.below(2));
        put32(b, starts[0] + 8, first);
        put32(b, 64, 8 + 4 * streams);
    }
    if (rejoin) {
        // Each lead-in's first chunk ends where the second chunk starts and
        // announces the same size for it.
        const std::size_t second = starts[1];
        const std::uint64_t table = 8 + 4 * std::uint64_t{streams};
        std::size_t q = starts[0] + 8 + 4 * streams;
        for (std::size_t j = 0; j < rejoining; ++j, q += 100 + 4 * streams) {
            const std::size_t chunk = q + 84;
            if (chunk + table > second) break;
            for (std::size_t i = q; i < chunk + table; ++i) b[i] = 0;
            put32(b, q + 48, streams);
            put32(b, q + 64, static_cast<std::uint32_t>(second - chunk));
            put32(b, chunk, 3);
            put32(b, chunk + 4, announced[1]);
            put32(b, chunk + 8, static_cast<std::uint32_t>(second - chunk - table));
        }
    }
    return b;
}

// A few kilobytes, or tens of them, of filler with containers written over
// it and over one another, cut where the input ends.
Bytes layout(Random& r) {
    const std::uint64_t pick = r.below(100);
    const std::size_t size = pick < 45 ? 84 + r.below(3000) : pick < 85 ? 3000 + r.below(20000) : 20000 + r.below(45000);
    Bytes b(size);
    const int filler = static_cast<int>(r.below(4));
    for (std::uint8_t& byte : b) byte = filler == 0 ? r.byte() : filler == 1 ? 0 : (r.one_in(8) ? r.byte() : 0);
    const std::size_t plants = 1 + r.below(std::max<std::size_t>(2, size / 400));
    bool ends_at_one = r.one_in(6);
    for (std::size_t p = 0; p < plants; ++p) {
        const Bytes c = container(r, 0);
        std::size_t at = r.below(size);
        // Near a block's end, for the tables, pieces and lead-ins across it.
        if (r.one_in(3) && size > small_block) at = (1 + r.below(size / small_block)) * small_block - r.below(200);
        if (ends_at_one && c.size() < size) {
            at = size - c.size();
            ends_at_one = false;
        }
        for (std::size_t i = 0; i < c.size() && at + i < size; ++i) b[at + i] = c[i];
    }
    return b;
}

// ---- Running the scanners --------------------------------------------------------------

struct Scanner {
    const char* name;
    const char* path;
    bool bounded;  // holds few lead-ins: through a pipe, finds go unsettled
};

const Scanner scanners[] = {{"Built", QUORVANE_SCAN_EXE, false},
                            {"SmallBlocks", QUORVANE_SCAN_SMALL_EXE, false},
                            {"SmallBound", QUORVANE_SCAN_BOUND_EXE, true},
                            {"SmallAlone", QUORVANE_SCAN_ALONE_EXE, false}};

// The first line where two listings differ, for the failure message.
// The listing of a run over several files ends with their total: the sums
// of the summaries' counts, the files taken, and those not scanned to their
// end.
std::string with_total(const std::string& listing, std::uint64_t files, std::uint64_t unscanned) {
    const std::regex summary(R"(^# .*: (\d+) found: (\d+) complete, (\d+) cut short, (\d+) broken(?:, (\d+) not settled)?; )"
                             R"(false starts: (\d+); inside complete ones: (\d+)$)");
    std::uint64_t sums[7] = {};
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, summary)) continue;
        for (int i = 0; i < 7; ++i)
            if (m[i + 1].matched) sums[i] += std::stoull(m[i + 1]);
    }
    std::string total = "# total of " + std::to_string(files) + " files: " + std::to_string(sums[0]) + " found: " +
                        std::to_string(sums[1]) + " complete, " + std::to_string(sums[2]) + " cut short, " +
                        std::to_string(sums[3]) + " broken";
    if (sums[4] != 0) total += ", " + std::to_string(sums[4]) + " not settled";
    total += "; false starts: " + std::to_string(sums[5]) + "; inside complete ones: " + std::to_string(sums[6]);
    if (unscanned != 0) total += "; not scanned to their end: " + std::to_string(unscanned);
    return listing + total + "\n";
}

std::string first_difference(const std::string& got, const std::string& want) {
    std::istringstream a(got), b(want);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ga = static_cast<bool>(std::getline(a, la)), gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) return "same";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(line) + ":\n  scanner:   " + (ga ? la : "(none)") + "\n  reference: " +
                   (gb ? lb : "(none)");
    }
}

void PrintTo(const Scanner& s, std::ostream* out) { *out << s.name; }

class Reference : public testing::TestWithParam<Scanner> {};

// Many small files in one run, each listed in turn: every listing is the
// plain scan's.
TEST_P(Reference, FilesListAsThePlainScan) {
    const Scanner& s = GetParam();
    TempDir dir;
    for (std::uint64_t run = 0; run < 4; ++run) {
        std::vector<std::string> args = {"-q"};
        std::string want;
        for (std::uint64_t k = 0; k < 300; ++k) {
            const std::uint64_t seed = run * 1000 + k;
            Random r(seed);
            const Bytes b = layout(r);
            const std::string name = "case" + std::to_string(seed);
            write_bytes(dir / name, b);
            args.push_back(name);
            want += reference_listing(name, b);
        }
        want = with_total(want, 300, 0);
        const RunResult got = run_program(s.path, dir.path(), args);
        ASSERT_EQ(got.status, 0) << got.err;
        ASSERT_TRUE(got.out == want) << first_difference(got.out, want);
    }
}

// A few larger inputs, each many layouts back to back, through a pipe on
// standard input and as a file: the plain scan's listing of the whole. A
// scanner that holds few lead-ins lists a file as the plain scan does, but
// gives up finds in a pipe: those are checked against it below.
TEST_P(Reference, PipesListAsThePlainScan) {
    if (!posix_host) GTEST_SKIP() << "the pipe's writer is a thread of the test's own here";
    const Scanner& s = GetParam();
    TempDir dir;
    for (std::uint64_t run = 0; run < 3; ++run) {
        Bytes all;
        Random r(50000 + run);
        while (all.size() < 600000) {
            const Bytes b = layout(r);
            all.insert(all.end(), b.begin(), b.end());
        }
        write_bytes(dir / "all.bin", all);
        const std::string want = reference_listing("all.bin", all);
        const RunResult file = run_program(s.path, dir.path(), {"-q", "all.bin"});
        ASSERT_EQ(file.status, 0) << file.err;
        ASSERT_TRUE(file.out == want) << first_difference(file.out, want);
        if (s.bounded) continue;
        const FifoFeeder feeder(dir / "fifo", all);
        const RunResult fifo = run_program(s.path, dir.path(), {"-q", "fifo"});
        fs::remove(dir / "fifo");
        ASSERT_EQ(fifo.status, 0) << fifo.err;
        const std::string want_fifo = reference_listing("fifo", all);
        ASSERT_TRUE(fifo.out == want_fifo) << first_difference(fifo.out, want_fifo);
    }
}

// ---- Layouts at the edges ----------------------------------------------------------------

void add32(Bytes& b, std::uint32_t v) { put32(b, b.size(), v); }

Bytes lead_in(std::uint32_t streams, std::uint32_t first_size) {
    Bytes b(64);
    put32(b, 48, streams);
    add32(b, first_size);
    for (int i = 0; i < 4; ++i) add32(b, 0);
    return b;
}

// A chunk of the given piece sizes (pieces of 0x41) announcing next.
Bytes chunk_of(std::uint32_t next, const std::vector<std::uint32_t>& sizes) {
    Bytes b;
    put32(b, 0, 3);
    put32(b, 4, next);
    std::size_t pieces = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        put32(b, 8 + 4 * i, sizes[i]);
        pieces += sizes[i];
    }
    b.resize(b.size() + pieces, 0x41);
    return b;
}

std::uint32_t size_of(const std::vector<std::uint32_t>& sizes) {
    std::uint32_t total = 8 + 4 * static_cast<std::uint32_t>(sizes.size());
    for (const std::uint32_t s : sizes) total += s;
    return total;
}

// A complete container of these chunks' piece sizes.
Bytes whole(const std::vector<std::vector<std::uint32_t>>& chunks) {
    Bytes b = lead_in(static_cast<std::uint32_t>(chunks.front().size()), size_of(chunks.front()));
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const Bytes c = chunk_of(k + 1 < chunks.size() ? size_of(chunks[k + 1]) : 0, chunks[k]);
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// Filler of 0x99 up to at, then the bytes.
void place(Bytes& b, std::size_t at, const Bytes& bytes) {
    if (b.size() < at) b.resize(at, 0x99);
    b.resize(at);
    b.insert(b.end(), bytes.begin(), bytes.end());
}

struct Edge {
    const char* name;
    Bytes (*lay_out)();
};

constexpr std::size_t built_block = 256 * 1024;

// A find that breaks at its second chunk, where a lead-in starts whose
// first chunk the end cuts: both are listed, the second as cut.
Bytes broken_where_a_cut_lead_in_starts() {
    Bytes b = lead_in(1, size_of({5}));
    const Bytes c = chunk_of(12, {5});
    b.insert(b.end(), c.begin(), c.end());
    Bytes next = lead_in(1, 12);
    next[0] = 0x07;  // the type the first find reads there
    next.resize(next.size() + 6, 0);
    place(b, b.size(), next);
    return b;
}

// 100 streams, whose second size table straddles the built scanner's first
// block end, and so a small one's too.
Bytes second_table_across_a_block() {
    std::vector<std::uint32_t> first(100, 3), second(100, 1);
    const Bytes c = whole({first, second, first});
    Bytes b;
    const std::size_t second_at = 84 + size_of(first);
    place(b, built_block - second_at - 200, c);
    b.resize(b.size() + 300, 0x99);
    return b;
}

// A complete container whose last piece crosses a block's end and ends
// exactly at the end of the file.
Bytes last_piece_across_a_block_to_the_end() {
    const Bytes c = whole({{10, 20}, {3, 5000}});
    Bytes b;
    place(b, built_block + 1000 - c.size(), c);
    return b;
}

// A complete container and a lead-in whose first chunk breaks, starting
// one byte before its end or at its end. The lead-in's bytes also hold one
// a byte later (256 streams, whose first chunk breaks too): the first is
// inside the container, and not counted; the others are false starts.
Bytes false_start_near_a_complete_ones_end(std::size_t back) {
    Bytes b = whole({{30}, {40}});
    const std::size_t at = b.size() - back;
    Bytes bad = lead_in(1, 13);
    bad.resize(bad.size() + 20, 0);
    put32(bad, 84, 3);
    b.resize(at + bad.size(), 0x99);
    for (std::size_t i = back; i < bad.size(); ++i) b[at + i] = bad[i];
    return b;
}
Bytes false_start_inside_a_complete_ones_end() { return false_start_near_a_complete_ones_end(1); }
Bytes false_start_at_a_complete_ones_end() { return false_start_near_a_complete_ones_end(0); }

// No streams, or no chunks, before chunks that would pass; and a last
// chunk that announces 8 for the next one.
Bytes no_streams_no_chunks_and_a_next_of_8() {
    Bytes b = lead_in(0, 8);
    place(b, b.size(), chunk_of(0, {}));
    place(b, b.size() + 40, lead_in(2, 0));
    place(b, b.size(), chunk_of(0, {1, 1}));
    place(b, b.size() + 40, lead_in(1, 12));
    place(b, b.size(), chunk_of(8, {0}));
    place(b, b.size(), chunk_of(0, {}));
    b.resize(b.size() + 100, 0x99);
    return b;
}

const Edge edges[] = {
    {"BrokenWhereACutLeadInStarts", broken_where_a_cut_lead_in_starts},
    {"SecondTableAcrossABlock", second_table_across_a_block},
    {"LastPieceAcrossABlockToTheEnd", last_piece_across_a_block_to_the_end},
    {"FalseStartInsideACompleteOnesEnd", false_start_inside_a_complete_ones_end},
    {"FalseStartAtACompleteOnesEnd", false_start_at_a_complete_ones_end},
    {"NoStreamsNoChunksAndANextOf8", no_streams_no_chunks_and_a_next_of_8},
};

// Each edge layout, as a file and through a pipe, in each scanner: the
// plain scan's listing; and the listing says what the layout was built to
// show, so that the plain scan is held too.
TEST_P(Reference, EdgesListAsThePlainScan) {
    const Scanner& s = GetParam();
    TempDir dir;
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.name);
        const Bytes b = e.lay_out();
        write_bytes(dir / e.name, b);
        const std::string want = reference_listing(e.name, b);
        const RunResult file = run_program(s.path, dir.path(), {"-q", e.name});
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_TRUE(file.out == want) << first_difference(file.out, want);
        if (!posix_host) continue;
        const std::string fifo = std::string(e.name) + ".fifo";
        const FifoFeeder feeder(dir / fifo, b);
        const RunResult piped = run_program(s.path, dir.path(), {"-q", fifo});
        const std::string want_piped = reference_listing(fifo, b);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == want_piped) << first_difference(piped.out, want_piped);
    }
}

TEST(Edges, ThePlainScanListsWhatEachLayoutShows) {
    const auto summary = [](const Bytes& b) {
        const std::string listing = reference_listing("f", b);
        return listing.substr(listing.rfind("# f: "));
    };
    const Bytes cut_after_broken = broken_where_a_cut_lead_in_starts();
    const std::string listing = reference_listing("f", cut_after_broken);
    EXPECT_NE(listing.find("1        1              5            101  broken at 101 (0x65): expected 0x03 chunk\n"),
              std::string::npos) << listing;
    EXPECT_NE(listing.find("         101           0x65       1        0              0            191  cut short"),
              std::string::npos) << listing;
    EXPECT_EQ(summary(second_table_across_a_block()),
              "# f: 1 found: 1 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0\n");
    EXPECT_EQ(summary(last_piece_across_a_block_to_the_end()),
              "# f: 1 found: 1 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0\n");
    EXPECT_EQ(summary(false_start_inside_a_complete_ones_end()),
              "# f: 1 found: 1 complete, 0 cut short, 0 broken; false starts: 1; inside complete ones: 0\n");
    EXPECT_EQ(summary(false_start_at_a_complete_ones_end()),
              "# f: 1 found: 1 complete, 0 cut short, 0 broken; false starts: 2; inside complete ones: 0\n");
    EXPECT_EQ(summary(no_streams_no_chunks_and_a_next_of_8()),
              "# f: 1 found: 0 complete, 0 cut short, 1 broken; false starts: 1; inside complete ones: 0\n");
}

// ---- Past the memory bound, through a pipe ---------------------------------------------

std::string without_overlap(const std::string& state) { return state.substr(0, state.find(", overlaps ")); }

const std::string not_settled = "not settled within the memory bound";

// The bound scanner through a pipe: a first chunk that claims almost 4 GiB
// keeps its find open while 300 lead-ins come after it, each broken at its
// second chunk. The 41st of them, in the first block, passes the bound: the
// open find is given up where the scan stood, at the end of that block,
// with the data the stream held for its chunk; every other line is the
// plain scan's.
TEST(Bound, APipePastTheBoundGivesUpTheOpenFindWhereTheScanStood) {
    if (!posix_host) GTEST_SKIP() << "the pipe's writer is a thread of the test's own here";
    Bytes b = lead_in(1, 12 + 0xffffff00u);
    add32(b, 3);
    add32(b, 12);
    add32(b, 0xffffff00u);
    for (int k = 0; k < 300; ++k) {
        const Bytes unit = lead_in(1, 12);
        b.insert(b.end(), unit.begin(), unit.end());
        for (const std::uint32_t word : {3u, 12u, 0u, 0x11111111u}) add32(b, word);
    }
    for (int i = 0; i < 4; ++i) b.push_back(0x11);
    TempDir dir;
    const FifoFeeder feeder(dir / "fifo", b);
    const RunResult r = run_program(QUORVANE_SCAN_BOUND_EXE, dir.path(), {"-q", "fifo"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream want(reference_listing("fifo", b)), got(r.out);
    std::string want_line, got_line;
    for (int line = 0; std::getline(want, want_line) && std::getline(got, got_line); ++line) {
        SCOPED_TRACE(line);
        if (line == 2) {
            EXPECT_EQ(want_line, "           0            0x0       1        1          30004          30100  "
                                 "cut short by the end of the file, overlaps 0x60");
            EXPECT_EQ(got_line, "           0            0x0       1        1           4000           "
                                "4096  not settled within the memory bound, overlaps 0x60");
        } else if (line == 303) {
            EXPECT_EQ(got_line, "# fifo: 301 found: 0 complete, 0 cut short, 300 broken, 1 not settled; false starts: "
                                "301; inside complete ones: 0");
        } else {
            EXPECT_EQ(got_line, want_line);
        }
    }
    EXPECT_FALSE(std::getline(got, got_line)) << got_line;
}

// Dense random layouts through a pipe into the bound scanner: a find it
// settles is the plain scan's; one it gives up passed no more chunks than
// the plain scan's, claims no more data than the stream held before where
// the scan stood, at a block's end; and the summary counts the lines.
TEST(Bound, APipeListsEachFindAsThePlainScanOrNotSettledWithinTheStream) {
    if (!posix_host) GTEST_SKIP() << "the pipe's writer is a thread of the test's own here";
    TempDir dir;
    std::size_t given_up = 0;
    for (std::uint64_t run = 0; run < 3; ++run) {
        Bytes all;
        Random r(70000 + run);
        while (all.size() < 300000) {
            const Bytes b = layout(r);
            all.insert(all.end(), b.begin(), b.end());
        }
        const std::vector<Walked> walks = walks_of(all);
        const std::string name = "fifo" + std::to_string(run);
        const FifoFeeder feeder(dir / name, all);
        const RunResult got = run_program(QUORVANE_SCAN_BOUND_EXE, dir.path(), {"-q", name});
        ASSERT_EQ(got.status, 0) << got.err;
        std::size_t complete = 0, cut = 0, broken = 0, unsettled = 0;
        std::istringstream lines(got.out);
        for (std::string text; std::getline(lines, text);) {
            if (text.empty() || text[0] == '#') continue;
            const Row row = rows_of(text).front();
            SCOPED_TRACE(text);
            const auto w = std::find_if(walks.begin(), walks.end(), [&](const Walked& x) { return x.offset == row.offset; });
            ASSERT_NE(w, walks.end());
            EXPECT_EQ(row.hex, hex(row.offset));
            EXPECT_EQ(row.streams, w->streams);
            if (without_overlap(row.state) == not_settled) {
                ++unsettled;
                EXPECT_LE(row.chunks, w->chunks);
                EXPECT_LE(row.data, w->data);
                EXPECT_GT(row.end, row.offset + 84);
                EXPECT_LE(row.data, row.end - row.offset - 84);
                EXPECT_TRUE(row.end % small_block == 0 || row.end == all.size()) << row.end;
                continue;
            }
            const std::string line = line_of(*w, std::nullopt);
            EXPECT_EQ(without_overlap(text), line.substr(0, line.size() - 1));
            ++(w->kind == Kind::complete ? complete : w->kind == Kind::cut ? cut : broken);
        }
        given_up += unsettled;
        const std::string counts = std::to_string(complete + cut + broken + unsettled) + " found: " +
                                   std::to_string(complete) + " complete, " + std::to_string(cut) + " cut short, " +
                                   std::to_string(broken) + " broken" +
                                   (unsettled != 0 ? ", " + std::to_string(unsettled) + " not settled" : "");
        EXPECT_NE(got.out.find("# " + name + ": " + counts + ";"), std::string::npos) << counts << "\n" << got.out;
    }
    EXPECT_GT(given_up, 0u);  // the bound was met
}

// ---- A file that shrinks while it is scanned ------------------------------------------------

// A sparse file of 2 GiB whose first container's split, by a Quorvane beside
// the scanner that is a shell script, cuts the input to 1 GiB and 1000
// bytes at once, long before the scan gets there: the segment read ahead
// there comes short and is not taken as whole; the scan ends where the file
// now ends, and says so.
TEST(Shrink, ASegmentReadShortEndsTheScanWhereTheFileNowEnds) {
    if (!posix_host || !std::string(QUORVANE_EMULATOR).empty())
        GTEST_SKIP() << "the Quorvane beside the scanner is a shell script, run natively";
    constexpr std::uint64_t size = std::uint64_t{1} << 31, now = (std::uint64_t{1} << 30) + 1000;
    TempDir dir;
    fs::create_directory(dir / "bin");
    fs::copy_file(QUORVANE_SCAN_EXE, dir / "bin" / "Quorvane-scan");
    const std::string script = "#!/bin/sh\ntruncate -s " + std::to_string(now) + " \"$1\"\n";
    write_bytes(dir / "bin" / "Quorvane", Bytes(script.begin(), script.end()));
    fs::permissions(dir / "bin" / "Quorvane", fs::perms::owner_all);
    Bytes b(5, 0x99);
    const Bytes c = whole({{10}});
    b.insert(b.end(), c.begin(), c.end());
    write_bytes(dir / "rip.bin", b);
    fs::resize_file(dir / "rip.bin", size);
    const RunResult r = run_program((dir / "bin" / "Quorvane-scan").string(), dir.path(), {"-q", "--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "rip.bin"), now);
    EXPECT_NE(r.out.find("# rip.bin: changed size during the scan, from " + std::to_string(size) + " to " +
                         std::to_string(now) + " bytes; the first " + std::to_string(now) + " were scanned\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("# rip.bin: 1 found: 1 complete, 0 cut short, 0 broken;"), std::string::npos) << r.out;
}

// ---- Names ----------------------------------------------------------------------------------

// Every control character, 0x01 to 0x1f and DEL, in a file's name: the
// header, the summary and the report of a name that cannot be opened show
// it as its escape, and no line breaks.
TEST(Names, EveryControlCharacterIsPrintedAsItsEscape) {
    if (!posix_host) GTEST_SKIP() << "names with control characters are POSIX's alone";
    const char* const escapes[] = {"",     "\\x01", "\\x02", "\\x03", "\\x04", "\\x05", "\\x06", "\\a",
                                   "\\b",   "\\t",   "\\n",   "\\v",   "\\f",   "\\r",   "\\x0e", "\\x0f",
                                   "\\x10", "\\x11", "\\x12", "\\x13", "\\x14", "\\x15", "\\x16", "\\x17",
                                   "\\x18", "\\x19", "\\x1a", "\\x1b", "\\x1c", "\\x1d", "\\x1e", "\\x1f"};
    TempDir dir;
    std::vector<std::string> args = {"-q"};
    std::string want;
    const Bytes b = whole({{5, 6}});
    for (int c = 1; c <= 0x20; ++c) {
        const char ch = c == 0x20 ? '\x7f' : static_cast<char>(c);
        const std::string name = std::string("n") + ch + "m";
        const std::string shown = std::string("n") + (c == 0x20 ? "\\x7f" : escapes[c]) + "m";
        write_bytes(dir / name, b);
        args.push_back(name);
        want += "# " + shown + "\n";
        want += reference_listing(shown, b).substr(2 + shown.size() + 1);
    }
    args.push_back(std::string("gone\x7f\r"));
    want = with_total(want, 33, 1);
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == want) << first_difference(r.out, want);
    EXPECT_NE(r.err.find("Quorvane-scan: gone\\x7f\\r: "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scanners, Reference, testing::ValuesIn(scanners),
                         [](const testing::TestParamInfo<Scanner>& info) { return info.param.name; });

}  // namespace
