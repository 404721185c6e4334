// Faults and hostile input, end to end: a container cut at every byte, an
// output on a full disk, and a complete split that loses no memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "container.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Stream i's data from the first chunks of a container only.
Bytes data_of_first_chunks(const Container& c, std::uint32_t stream, std::size_t chunks) {
    Container first = c;
    first.chunks.resize(chunks);
    return stream_data(first, stream);
}

// ---- A container cut anywhere -----------------------------------------------

// What a run on the first n bytes of a container must end in, worked out from
// where the cut falls in the container's layout.
struct CutOutcome {
    int status = 0;
    std::string err;            // the whole of standard error, as a pattern
    bool outputs = false;       // the lead-in was whole, so every output exists
    std::vector<Bytes> data;    // per stream: what its output must hold
};

CutOutcome outcome_of_cut(const Container& c, const std::vector<Span>& layout, std::size_t n) {
    CutOutcome o;
    o.data = kept_before_cut(c, n);  // a piece is copied up to the cut, and no further
    const Span* cut = nullptr;
    for (const Span& s : layout) {
        if (s.at + s.size > n) {  // an empty piece is never cut
            cut = &s;
            break;
        }
    }
    const Span& last_padding_word = layout[5];
    o.outputs = n >= last_padding_word.at + last_padding_word.size;
    if (cut == nullptr) return o;  // the whole chain is there: a complete split
    o.status = 1;
    switch (cut->kind) {
    case Span::header: o.err = main_site + ":fread header: unexpected EOF\n"; break;
    case Span::word: o.err = util_site + "get_32_be:fread: unexpected EOF\n"; break;
    case Span::piece: o.err = util_site + "dump_here:fread: unexpected EOF\n"; break;
    }
    return o;
}

TEST(CutAnywhere, EveryCutEndsInTheReportOfWhereItFallsAndKeepsAllCopiedBefore) {
    // Three streams over four chunks: a piece one byte over the copy buffer's
    // 2048 bytes, so that a cut falls in its second buffer, a later chunk that
    // starts past byte 2048 of the file, empty pieces, an all-empty chunk, and
    // bytes after the last chunk that are never read.
    Container c = with_pieces(3, {{2049, 0, 7}, {5, 1, 3}, {0, 0, 0}, {3, 2, 1}});
    c.after = Bytes(5, 0xEE);
    const Bytes whole = to_bytes(c);
    const std::vector<Span> layout = spans(c);
    ASSERT_EQ(layout.back().at + layout.back().size + c.after.size(), whole.size());
    const CutOutcome uncut = outcome_of_cut(c, layout, whole.size());
    for (std::uint32_t i = 0; i < c.stream_count; ++i) ASSERT_EQ(uncut.data[i], stream_data(c, i));

    // Every cut here. A run under wine takes some 60 ms, so there the cuts
    // are every 16th byte and those at and next to each field's edges.
    std::set<std::size_t> cuts;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        if (posix_host || n % 16 == 0) cuts.insert(n);
    }
    for (const Span& s : layout) {
        for (const std::size_t edge : {s.at, s.at + s.size})
            for (const std::size_t n : {edge - 1, edge, edge + 1})
                if (edge != 0 && n <= whole.size()) cuts.insert(n);
    }
    cuts.insert({0, whole.size()});
    for (const std::size_t n : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes");
        const CutOutcome want = outcome_of_cut(c, layout, n);
        TempDir dir;
        write_bytes(dir / "c.bin", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        EXPECT_EQ(r.status, want.status);
        EXPECT_EQ(r.out, !want.outputs        ? banner
                         : want.status == 0 ? listing("c.bin", c.stream_count) + "Done!\n"
                                            : listing("c.bin", c.stream_count));
        EXPECT_TRUE(matches(r.err, want.err)) << "stderr was: " << r.err;
        std::set<std::string> names{"c.bin"};
        for (std::uint32_t i = 0; want.outputs && i < c.stream_count; ++i) {
            const std::string out = "c.bin_" + index3(i);
            names.insert(out);
            EXPECT_EQ(read_bytes(dir / out), want.data[i]) << out;
        }
        EXPECT_EQ(files_in(dir.path()), names);
        if (HasFailure()) break;  // the first wrong cut tells the story
    }
}

// ---- An output on a full disk -------------------------------------------------

TEST(FullDisk, EndsInTheWriteOrCloseReportAndTheOtherOutputsKeepTheirData) {
    if (!posix_host) GTEST_SKIP() << "an output on a full disk takes a link to /dev/full";
    // Where the failure is first seen depends on the output buffering: at a
    // write inside the copy, or at the close of the output, once its last
    // buffered bytes are written. Either report is right; "Done!" never is.
    const std::string at_write = util_site + "dump_here:fwrite: fwrite: " + std::strerror(ENOSPC) + "\n";
    const std::string at_close = main_site + ":fclose: " + std::strerror(ENOSPC) + "\n";
    const struct {
        const char* what;
        std::uint32_t full;  // the output that is a link to /dev/full
        std::vector<std::vector<std::size_t>> pieces;
    } cases[] = {
        {"middle output, a few bytes: the last output is flushed at exit", 1, {{3, 4, 5}, {6, 7, 8}}},
        {"middle output, pieces over several buffers", 1, {{100, 3000, 50}, {100, 3000, 50}, {100, 3000, 50}}},
        {"last output, one large piece", 2, {{10, 20, 100000}, {1, 2, 3}}},
        {"first output over many chunks", 0, std::vector<std::vector<std::size_t>>(50, {700, 1, 0})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Container c = with_pieces(3, k.pieces);
        TempDir dir;
        write_file(c, (dir / "c.bin").string());
        fs::create_symlink("/dev/full", dir / ("c.bin_" + index3(k.full)));
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, listing("c.bin", 3));
        const bool failed_at_write = matches(r.err, at_write);
        EXPECT_TRUE(failed_at_write || matches(r.err, at_close)) << "stderr was: " << r.err;

        // What the other outputs may hold. A failed close comes after every
        // piece was written. A failed write stops the copy at the full output
        // in some chunk: the outputs before it then hold that chunk's pieces,
        // the outputs after it only the chunks before.
        std::vector<std::vector<Bytes>> allowed;
        const auto others = [&](std::size_t chunks_before, std::size_t chunks_after) {
            std::vector<Bytes> data;
            for (std::uint32_t i = 0; i < c.stream_count; ++i)
                if (i != k.full) data.push_back(data_of_first_chunks(c, i, i < k.full ? chunks_before : chunks_after));
            return data;
        };
        if (failed_at_write)
            for (std::size_t chunk = 0; chunk < c.chunks.size(); ++chunk) allowed.push_back(others(chunk + 1, chunk));
        else
            allowed.push_back(others(c.chunks.size(), c.chunks.size()));
        std::vector<Bytes> held;
        for (std::uint32_t i = 0; i < c.stream_count; ++i)
            if (i != k.full) held.push_back(read_bytes(dir / ("c.bin_" + index3(i))));
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), held) != allowed.end())
            << "the other outputs lost bytes or kept bytes past the failure";
    }
}

// ---- Memory -------------------------------------------------------------------

TEST(Leaks, ACompleteSplitReleasesAllItAllocated) {
#ifdef QUORVANE_SANITIZED
    // LeakSanitizer checks at exit and fails the run; make sure it is on.
    const std::vector<std::string> checker{"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=1"};
#else
    if (std::string(QUORVANE_VALGRIND).empty())
        GTEST_SKIP() << "no valgrind that runs the splitter (none found, or a cross build): not checked";
    const std::vector<std::string> checker{QUORVANE_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                                           "--show-leak-kinds=definite,indirect,possible",
                                           "--errors-for-leak-kinds=definite,indirect,possible"};
#endif
    Container several = with_pieces(3, {{2049, 0, 7}, {5, 2048, 1}, {0, 0, 0}});
    several.before = Bytes(16, 0xAB);
    const struct {
        const char* what;
        Container c;
        std::vector<std::string> args;
    } cases[] = {
        {"three streams at an offset", several, {"c.bin", "0x10"}},
        {"999 streams", with_pieces(999, {std::vector<std::size_t>(999, 1)}), {"c.bin"}},
        {"no streams", with_pieces(0, {{}}), {"c.bin"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        write_file(k.c, (dir / "c.bin").string());
        const RunResult r = run_quorvane_under(checker, dir.path(), k.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, listing("c.bin", k.c.stream_count) + "Done!\n");
        for (std::uint32_t i = 0; i < k.c.stream_count; ++i)
            EXPECT_EQ(read_bytes(dir / ("c.bin_" + index3(i))), stream_data(k.c, i)) << i;
    }
}

}  // namespace
