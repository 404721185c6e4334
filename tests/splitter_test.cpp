// End-to-end runs of the built splitter, each in a fresh folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "container.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// Every output holds exactly its stream's data, and nothing else is there.
void expect_split(const fs::path& dir, const std::string& name, const Container& c) {
    std::set<std::string> expected{name};
    for (std::uint32_t i = 0; i < c.stream_count; ++i) {
        const std::string out = name + "_" + index3(i);
        expected.insert(out);
        // A fatal assertion returns from this helper only, so after a missing output the remaining
        // streams go unchecked while the calling test carries on.
        ASSERT_TRUE(fs::exists(dir / out)) << out;
        EXPECT_EQ(read_bytes(dir / out), stream_data(c, i)) << out;
    }
    // Comparing sets catches what the loop cannot: an extra file, such as an output for a stream
    // the container does not have.
    EXPECT_EQ(files_in(dir), expected);
}

// The pattern has to match the whole of standard error, so a second report or a stray line fails
// the test. Callers escape brackets and dots that are meant literally, and an empty pattern
// accepts only empty output.
void expect_stderr(const RunResult& r, const std::string& pattern) {
    EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << "stderr was: " << r.err;
}

// Splits c in a fresh folder: status 0, every output listed, "Done!", nothing
// on standard error, and each output holding its stream.
void expect_complete_run(const Container& c) {
    TempDir dir;
    write_file(c, (dir / "c.bin").string());
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 0);
    // The listing starts with the banner, so comparing the whole text also shows that nothing was
    // printed ahead of it or between the names.
    EXPECT_EQ(r.out, listing("c.bin", c.stream_count) + "Done!\n");
    EXPECT_EQ(r.err, "");
    expect_split(dir.path(), "c.bin", c);
}

// Each inner list is one chunk and holds one size per stream. Stream 0 is therefore 3 + 0 + 4 = 7
// bytes and stream 1 is 5 + 7 + 0 = 12. Both have one empty piece, so an empty piece is tried in
// the middle and in the last chunk. With 84 bytes before the first chunk and a 16-byte head on
// each, the container takes 84 + 24 + 23 + 20 = 151 bytes.
Container valid_two_streams() { return with_pieces(2, {{3, 5}, {0, 7}, {4, 0}}); }

// ---- Complete runs ------------------------------------------------------------

TEST(Splitter, ValidContainersGiveOneFilePerStreamAndDone) {
    Container empty_chain = with_pieces(3, {});
    empty_chain.after = {0, 0, 0, 3, 1, 2, 3};  // after a first chunk size of 0: never read
    Container no_streams;
    // A chunk's announced size counts its 4-byte type, the 4-byte size of the next chunk, 4 bytes
    // per stream for the size table, and the pieces. With no streams only the first two remain,
    // hence 8.
    no_streams.chunks.push_back(Chunk{});       // announces 8: type and next size alone
    Container trailing = valid_two_streams();
    // The splitter has to stop at the last chunk: if it read on, these bytes would be taken for
    // another chunk and fail the type check.
    trailing.after = Bytes(100, 0xEE);
    Container many_chunks = with_pieces(1, std::vector<std::vector<std::size_t>>(200, {3}));

    const struct {
        const char* what;
        Container c;
    } cases[] = {
        {"two streams over three chunks", valid_two_streams()},
        {"pieces around 2048 bytes, an all-empty chunk",
         with_pieces(3, {{2047, 2048, 2049}, {0, 0, 0}, {5000, 1, 4096}})},
        {"sizes 10 and 0 announced as 26", with_pieces(2, {{10, 0}})},
        {"first chunk size 0: empty streams", empty_chain},
        {"no streams, one chunk of 8", no_streams},
        {"bytes after the last chunk", trailing},
        {"two hundred chunks", many_chunks},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        expect_complete_run(k.c);
    }
}

TEST(Splitter, NineHundredNinetyNineStreamsAreTheLimit) {
    TempDir dir;
    // Two chunks of 2 and then 1 byte per stream make each of the 999 outputs 3 bytes long, so
    // pieces have to be appended to the right file across the full range of indexes.
    const Container c = with_pieces(999, {std::vector<std::size_t>(999, 2), std::vector<std::size_t>(999, 1)});
    write_file(c, (dir / "c.bin").string());
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing("c.bin", 999) + "Done!\n");
    expect_split(dir.path(), "c.bin", c);

    // One stream more is refused before any output is created: only the banner is printed, and the
    // folder still holds the input alone.
    TempDir over;
    write_file(with_pieces(1000, {}), (over / "c.bin").string());
    const RunResult rejected = run_quorvane(over.path(), {"c.bin"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.out, banner);
    expect_stderr(rejected, main_site + ": arbitrary limit of max 999 streams\n");
    EXPECT_EQ(files_in(over.path()), std::set<std::string>{"c.bin"});
}

TEST(Splitter, OffsetInEveryNumberFormReadsTheEmbeddedContainer) {
    // The forms follow C's rule for a number whose base is taken from its prefix: a leading 0
    // means octal and 0x means hexadecimal. So 0400 is 4 * 64 = 256, and 011611 is 4096 + 512 +
    // 384 + 8 + 1 = 5001, which is also 0x1389.
    const struct {
        std::size_t before;  // bytes ahead of the container
        const char* offset;
    } cases[] = {
        {256, "256"}, {256, "0x100"}, {256, "0X100"}, {256, "0400"}, {256, "+256"},
        {0, "0"}, {0, "0x0"}, {0, "00"},
        {5001, "5001"}, {5001, "0x1389"}, {5001, "011611"},  // past the input's first buffer
    };
    for (const auto& [before, offset] : cases) {
        SCOPED_TRACE(offset);
        Container c = valid_two_streams();
        // The filler is not zero, so a run that ignored the offset would meet nonzero padding
        // words and fail instead of passing as an empty container.
        c.before = Bytes(before, 0xAB);
        TempDir dir;
        write_file(c, (dir / "rip.img").string());
        const RunResult r = run_quorvane(dir.path(), {"rip.img", offset});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, listing("rip.img", 2) + "Done!\n");
        EXPECT_EQ(r.err, "");
        expect_split(dir.path(), "rip.img", c);
    }
}

TEST(Splitter, AnEndlessInputOfZerosIsAContainerWithoutStreamsOrChunks) {
    // Nothing after the lead-in is read, so an input that never ends is done with.
    if (!posix_host) GTEST_SKIP() << "an endless input takes a link to /dev/zero";
    // Zeros read as a stream count of 0, a first chunk size of 0 and four valid padding words, so
    // the run ends as a success. The second row does the same after seeking 1 MiB into the device.
    for (const auto& args : {std::vector<std::string>{"zeros"}, {"zeros", "0x100000"}}) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        fs::create_symlink("/dev/zero", dir / "zeros");
        const RunResult r = run_quorvane(dir.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner + "Done!\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"zeros"});
    }
}

TEST(Splitter, ExistingOutputsAreReplaced) {
    TempDir dir;
    const Container c = valid_two_streams();
    write_file(c, (dir / "c.bin").string());
    // The old files are 10000 and 3 bytes against the 7 and 12 that the streams hold. The longer
    // one shows that an output is truncated when opened: otherwise 9993 old bytes would remain
    // after the new ones.
    write_bytes(dir / "c.bin_000", Bytes(10000, 'x'));
    write_bytes(dir / "c.bin_001", Bytes(3, 'y'));
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 0);
    expect_split(dir.path(), "c.bin", c);
}

TEST(Splitter, InputPathIsTakenAsTypedAndOutputsLandBesideIt) {
    // Blanks, printf directives and a leading dash are all just file name.
    for (const std::string name : {"-in %s %n %% x.bin", "%d%d%d%d", "-", "--help"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Container c = valid_two_streams();
        write_file(c, (dir / name).string());
        const RunResult r = run_quorvane(dir.path(), {name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, listing(name, 2) + "Done!\n");
        expect_split(dir.path(), name, c);
    }
    TempDir dir;
    fs::create_directory(dir / "sub dir");
    const Container c = valid_two_streams();
    write_file(c, (dir / "sub dir" / "in.bin").string());
    // The forward slash is used on every platform and comes back unchanged in the listing, while
    // the outputs are looked for in the input's folder, not in the folder the run started from.
    const RunResult r = run_quorvane(dir.path(), {"sub dir/in.bin"});
    EXPECT_EQ(r.out, listing("sub dir/in.bin", 2) + "Done!\n");
    expect_split(dir / "sub dir", "in.bin", c);
}

TEST(Splitter, BundledDemoIsLaidOutByTheHelperAndSplitsIntoItsTexts) {
    TempDir dir;
    // The stored file has to equal what the helper lays out now. The checks further down take
    // their expected data from the helper, so they would mean little if the two had drifted apart.
    EXPECT_EQ(read_bytes(QUORVANE_DEMO), to_bytes(demo_container()))
        << "examples/demo.bin is stale: regenerate it with make_demo";
    fs::copy_file(QUORVANE_DEMO, dir / "demo.bin");
    const RunResult r = run_quorvane(dir.path(), {"demo.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing("demo.bin", 3) + "Done!\n");
    expect_split(dir.path(), "demo.bin", demo_container());
    // This compares with a literal text, so it still notices a change made to both the helper's
    // demo and the stored file.
    EXPECT_EQ(read_text(dir / "demo.bin_001").substr(0, 14), "Frere Jacques,");
}

// ---- Failures -------------------------------------------------------------------

// Each row sets up a folder and returns the arguments to run with.
struct FailureCase {
    const char* what;
    // Called once the case's folder exists, since some rows need the folder itself, for example to
    // ask for its longest file name.
    std::function<std::vector<std::string>(const TempDir&)> setup;
    std::string err;  // whole standard error, as a pattern
    // A name is listed once its output has been opened. 0 stands for a run that got no further
    // than the banner, and any other count requires the input to be called c.bin, because the loop
    // builds the listing from that name.
    std::uint32_t listed = 0;  // outputs listed before the failure
    // Null means the case runs everywhere. Otherwise the text goes to case_runs_here, and the row
    // is passed over when that returns false.
    const char* posix_only = nullptr;  // what the case needs that POSIX alone has
};

std::function<std::vector<std::string>(const TempDir&)> container(Container c,
                                                                  std::vector<std::string> extra = {}) {
    // Both values are captured by copy, because the returned function is called long after the
    // arguments passed to container() are gone.
    return [c, extra](const TempDir& dir) {
        write_file(c, (dir / "c.bin").string());
        std::vector<std::string> args{"c.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
}

// The first n bytes of a valid container.
std::function<std::vector<std::string>(const TempDir&)> cut(const Container& c, std::size_t n) {
    Bytes bytes = to_bytes(c);
    // n must not exceed the container's size, as resize would then add zeros instead of cutting.
    // The header takes 64 bytes, the first chunk size 4 and the padding 16, so the first chunk
    // starts at 84. A cut at 63 thus ends in the header, at 66 in the first chunk size, at 83 in
    // the last padding word and at 86 in the first chunk's type.
    bytes.resize(n);
    return [bytes](const TempDir& dir) {
        write_bytes(dir / "c.bin", bytes);
        return std::vector<std::string>{"c.bin"};
    };
}

Container with_padding(std::uint32_t streams, std::size_t word, std::uint32_t value) {
    Container c = with_pieces(streams, {});
    // word runs from 0 to 3, and words 1 to 3 are reached only while those before them are 0.
    c.padding[word] = value;
    return c;
}

Container with_chunk_type(std::size_t chunk, std::uint32_t type) {
    Container c = valid_two_streams();
    // chunk runs from 0 to 2, as valid_two_streams() has three chunks. The listed outputs are the
    // same whichever is damaged, because both files are opened before the first chunk is read.
    c.chunks[chunk].type = type;
    return c;
}

Container announcing(std::uint32_t announced) {
    Container c = with_pieces(2, {{10, 0}});
    // The true size is 8 + 8 + 10 + 0 = 26, so passing 25 is off by one. The report gives it in
    // hexadecimal as 19, with offset 64, which is 84 + 16 = 100, the place just after the size
    // table.
    c.chunks[0].announced = announced;
    return c;
}

// Sizes that add up to the announced 16 only by wrapping past 2^32.
Container wrapping_sizes() {
    Container c = with_pieces(2, {{0, 0}});
    // 8 + 8 + 0xFFFFFFFF + 1 is 2^32 + 16, which is 16 in 32 bits, so the size check passes. The
    // failure comes later, when stream 0's 4294967295 bytes are to be copied and the file has none
    // left.
    c.chunks[0].listed_sizes = {0xFFFFFFFFu, 1};
    return c;
}

std::string eof_in(const std::string& function) { return util_site + function + ":fread: unexpected EOF\n"; }
std::string system_error(const std::string& site_label, int error) {
    // The message comes from strerror, as its wording differs between platforms. It is used as
    // part of a pattern without escaping, as is site_label, so a caller escapes the dot in a name
    // such as c\.bin_001.
    return site_label + ": " + std::strerror(error) + "\n";
}

TEST(Splitter, EveryBrokenRuleEndsInItsOneReportAndStatusOne) {
    const Container valid = valid_two_streams();
    // A folder is refused as it is opened, with the same report everywhere
    // (POSIX systems open it as a stream whose reads fail, Windows refuses it
    // as it refuses a file without read permission).
    const std::string folder_input = system_error(main_site + ":fopen input", EISDIR);
    // Rows with two faults fix the order of the checks. A missing file given with the offset "zz"
    // reports the file, so opening comes before parsing. Nonzero padding with 1000 streams reports
    // the padding. A chunk of type 0 cut at byte 88 reports the end of input, because the next
    // chunk's size is read before the type is judged. Changing any of these orders in the splitter
    // changes which report the user sees.
    const std::vector<FailureCase> cases = {
        {"no arguments", [](const TempDir&) { return std::vector<std::string>{}; },
         main_site + ": usage: Quorvane infile \\[offset\\]\n"},
        {"three arguments", [](const TempDir&) { return std::vector<std::string>{"a", "0", "b"}; },
         main_site + ": usage: Quorvane infile \\[offset\\]\n"},
        {"missing input", [](const TempDir&) { return std::vector<std::string>{"missing.bin"}; },
         system_error(main_site + ":fopen input", ENOENT)},
        {"missing input before a malformed offset",
         [](const TempDir&) { return std::vector<std::string>{"missing.bin", "zz"}; },
         system_error(main_site + ":fopen input", ENOENT)},
        {"input is a folder", [](const TempDir& dir) {
             fs::create_directory(dir / "d");
             return std::vector<std::string>{"d"};
         },
         folder_input},
        {"input is a folder, given an offset", [](const TempDir& dir) {
             fs::create_directory(dir / "d");
             return std::vector<std::string>{"d", "0x10"};
         },
         folder_input},
        {"input is the null device", [](const TempDir& dir) {
             // Windows knows its null device by name in any folder, so the name is passed as it
             // is. Elsewhere a link inside the folder leads to the device, so the argument stays a
             // plain local name.
             if (!posix_host) return std::vector<std::string>{null_device};
             fs::create_symlink(null_device, dir / "null");
             return std::vector<std::string>{"null"};
         },
         posix_host ? main_site + ":fread header: unexpected EOF\n"
                    : main_site + ": fopen input: \"NUL\" names the device NUL on Windows\n"},
        {"input name too long for the file system", [](const TempDir& dir) {
             return std::vector<std::string>{std::string(name_max(dir.path()) + 1, 'n')};
         },
         system_error(main_site + ":fopen input", name_too_long_error)},
        {"output name too long for the file system", [](const TempDir& dir) {
             // The input's name fits; with "_000" after it, it does not.
             const std::string name(name_max(dir.path()) - 1, 'n');
             // The name is one byte under the limit, so it can be created, and "_000" takes it
             // three bytes over. The expected report repeats the name, but the table is built
             // before this folder exists, so its length comes from the system's temporary folder.
             // Both folders must have the same limit for the pattern to match.
             write_file(valid_two_streams(), (dir / name).string());
             return std::vector<std::string>{name};
         },
         system_error(main_site + ":fopen output " + std::string(name_max(fs::temp_directory_path()) - 1, 'n') + "_000",
                      name_too_long_error)},
        {"offset with letters", container(valid, {"12x"}), util_site + "read_long: bad number format\n"},
        {"offset out of range", container(valid, {"0x8000000000000000"}),
         system_error(util_site + "read_long:strtol", ERANGE)},
        {"negative offset", container(valid, {"-1"}), system_error(main_site + ":fseek", EINVAL)},
        {"offset at the end", container(valid, {std::to_string(to_bytes(valid).size())}),
         main_site + ":fread header: unexpected EOF\n"},
        {"offset past the end", container(valid, {"0x100000"}), main_site + ":fread header: unexpected EOF\n"},
        {"empty input", cut(valid, 0), main_site + ":fread header: unexpected EOF\n"},
        {"header cut", cut(valid, 63), main_site + ":fread header: unexpected EOF\n"},
        {"first chunk size cut", cut(valid, 66), eof_in("get_32_be")},
        {"padding cut", cut(valid, 83), eof_in("get_32_be")},
        {"first padding word not 0", container(with_padding(2, 0, 1)),
         main_site + ": expected 0 padding after\\.\\.\\.\n"},
        {"last padding word not 0", container(with_padding(2, 3, 0x80000000u)),
         main_site + ": expected 0 padding after\\.\\.\\.\n"},
        {"padding checked before the stream limit", container(with_padding(1000, 2, 7)),
         main_site + ": expected 0 padding after\\.\\.\\.\n"},
        {"a nonzero word ends the padding read", cut(with_padding(2, 0, 1), 72),
         main_site + ": expected 0 padding after\\.\\.\\.\n"},
        {"stream count 1000", container(with_pieces(1000, {})),
         main_site + ": arbitrary limit of max 999 streams\n"},
        {"stream count 2^32-1", container(with_pieces(0xFFFFFFFFu, {})),
         main_site + ": arbitrary limit of max 999 streams\n"},
        {"chunk type 2", container(with_chunk_type(1, 2)), main_site + ": expected 0x03 chunk\n", 2},
        {"chunk type 4", container(with_chunk_type(0, 4)), main_site + ": expected 0x03 chunk\n", 2},
        {"chunk type 2^32-1", container(with_chunk_type(2, 0xFFFFFFFFu)), main_site + ": expected 0x03 chunk\n", 2},
        {"chunk type cut", cut(valid, 86), eof_in("get_32_be"), 2},
        {"next chunk size read before the type check", cut(with_chunk_type(0, 0), 84 + 4),
         eof_in("get_32_be"), 2},
        {"size table cut", cut(valid, 84 + 8 + 6), eof_in("get_32_be"), 2},
        {"announced 25 for 26 bytes", container(announcing(25)),
         "offset = 64 size \\(from previous\\) = 19\n" + main_site + ": size doesn't match calculated\n", 2},
        {"sizes wrap to the announced size, payload is short", container(wrapping_sizes()),
         util_site + "dump_here:fread: unexpected EOF\n", 2},
        {"payload cut", cut(valid, to_bytes(valid).size() - 1), util_site + "dump_here:fread: unexpected EOF\n",
         2},
        {"output name taken by a folder", [](const TempDir& dir) {
             write_file(valid_two_streams(), (dir / "c.bin").string());
             // Output 0 is opened and listed before output 1 meets this folder, hence a count of
             // 1.
             fs::create_directory(dir / "c.bin_001");
             return std::vector<std::string>{"c.bin"};
         },
         system_error(main_site + ":fopen output c\\.bin_001", folder_open_error), 1},
        {"output on a full disk", [](const TempDir& dir) {
             write_file(valid_two_streams(), (dir / "c.bin").string());
             // Opening the device works, and stream 0's 7 bytes fit in the output's buffer, so the
             // error shows only when closing flushes them. That is why both outputs are listed and
             // the report names fclose.
             fs::create_symlink("/dev/full", dir / "c.bin_000");
             return std::vector<std::string>{"c.bin"};
         },
         system_error(main_site + ":fclose", ENOSPC), 2, "a link to /dev/full"},
    };
    for (const FailureCase& k : cases) {
        if (!case_runs_here(k.what, k.posix_only)) continue;
        SCOPED_TRACE(k.what);
        TempDir dir;
        // The folder is set up while the arguments are being worked out, so its files are in place
        // before the program starts.
        const RunResult r = run_quorvane(dir.path(), k.setup(dir));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, k.listed ? listing("c.bin", k.listed) : banner);
        expect_stderr(r, k.err);
    }
}

TEST(Splitter, SizeMismatchInALaterChunkKeepsTheEarlierPieces) {
    TempDir dir;
    Container c = with_pieces(2, {{100, 3000}, {5, 6}, {7, 8}});
    c.before = Bytes(16, 0);
    c.chunks[1].announced = 8 + 8 + 5 + 6 + 1;  // one more than it holds
    write_file(c, (dir / "c.bin").string());
    const RunResult r = run_quorvane(dir.path(), {"c.bin", "16"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, listing("c.bin", 2));
    // Position in the file just past the second chunk's size table.
    const long position = 16 + 84 + (8 + 8 + 3100) + 8 + 8;
    char diagnostic[64];
    std::snprintf(diagnostic, sizeof diagnostic, "offset = %lx size \\(from previous\\) = %x\n", position,
                  8 + 8 + 5 + 6 + 1);
    expect_stderr(r, diagnostic + main_site + ": size doesn't match calculated\n");
    // The sizes of a chunk are checked before any of its pieces is copied, so the outputs hold the
    // first chunk's pieces and nothing of the second's.
    EXPECT_EQ(read_bytes(dir / "c.bin_000"), c.chunks[0].pieces[0]);
    EXPECT_EQ(read_bytes(dir / "c.bin_001"), c.chunks[0].pieces[1]);
}

TEST(Splitter, TruncatedPayloadKeepsEveryByteBeforeTheCut) {
    TempDir dir;
    const Container c = with_pieces(2, {{10, 20}, {5000, 4}});
    Bytes bytes = to_bytes(c);
    // The last 4 bytes are stream 1's second piece, which goes entirely. Of the 5000 bytes before
    // it 3000 stay, so output 0 ends with 10 + 3000 bytes and output 1 keeps its first 20.
    bytes.resize(bytes.size() - 4 - 2000);  // stream 0's second piece stops 2000 bytes short
    write_bytes(dir / "c.bin", bytes);
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    expect_stderr(r, util_site + "dump_here:fread: unexpected EOF\n");
    Bytes expected0 = c.chunks[0].pieces[0];
    expected0.insert(expected0.end(), c.chunks[1].pieces[0].begin(), c.chunks[1].pieces[0].begin() + 3000);
    EXPECT_EQ(read_bytes(dir / "c.bin_000"), expected0);
    EXPECT_EQ(read_bytes(dir / "c.bin_001"), c.chunks[0].pieces[1]);
}

TEST(Splitter, OutputThatCannotBeCreatedLeavesTheEarlierOnes) {
    TempDir dir;
    write_file(with_pieces(3, {{1, 2, 3}}), (dir / "c.bin").string());
    fs::create_directory(dir / "c.bin_001");
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    // There is no c.bin_002, as opening stops at the first failure. c.bin_000 is empty because no
    // piece is copied until all outputs are open.
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"c.bin", "c.bin_000", "c.bin_001"}));
    EXPECT_EQ(fs::file_size(dir / "c.bin_000"), 0u);
    EXPECT_TRUE(fs::is_directory(dir / "c.bin_001"));
}

// ---- More data than the stream buffers hold ------------------------------------
//
// The splitter reads and writes through buffers of its own: 128 KiB for the
// input, and an 8 MiB budget shared by the outputs (8 KiB each with 999 of
// them). These containers carry more per stream than a buffer holds, so bytes
// cross buffer boundaries, and a failure leaves some of them still buffered.

Container uniform(std::uint32_t streams, std::size_t chunks, std::size_t size) {
    // Each stream ends up with chunks * size bytes: uniform(999, 3, 4000) gives 12000 per stream,
    // more than the 8 KiB each output has for a buffer.
    return with_pieces(streams, std::vector<std::vector<std::size_t>>(chunks, std::vector<std::size_t>(streams, size)));
}

TEST(Splitter, StreamsLargerThanTheirBuffersArriveWhole) {
    // 131072 is exactly the input buffer's 128 KiB and 131073 is one byte more, which tries both
    // sides of that boundary.
    const struct {
        const char* what;
        Container c;
    } cases[] = {
        {"two streams, pieces past both buffers", with_pieces(2, {{200000, 70000}, {1, 131072}, {131073, 0}})},
        {"999 streams, each past its share of the budget", uniform(999, 3, 4000)},
        {"eight streams of many 16-byte pieces", uniform(8, 3000, 16)},
        // The first chunk's pieces start each output's buffer through the
        // library; the second chunk's go straight into the buffers, a block
        // of pieces at a time.
        {"64 streams of one-byte pieces over two chunks", uniform(64, 2, 1)},
        {"70 streams of one-byte pieces over three chunks", uniform(70, 3, 1)},
        {"999 streams of one-byte pieces over two chunks", uniform(999, 2, 1)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        expect_complete_run(k.c);
    }
}

TEST(Splitter, FailureAfterBufferedOutputKeepsEveryByteCopied) {
    const Container two = with_pieces(2, {{300000, 5}, {150000, 250000}});
    // Stream 1's second piece is the last 250000 bytes of the file, so 150000 of them are left.
    const std::size_t two_cut = to_bytes(two).size() - 100000;  // in stream 1's second piece
    const Container many = uniform(999, 3, 4000);
    // The last chunk's pieces take 999 * 4000 bytes and half of that is cut off. What stays is
    // 499.5 pieces: streams 0 to 498 have theirs whole, stream 499 has 2000 bytes of its own, and
    // the later streams have none.
    const std::size_t many_cut = to_bytes(many).size() - 999 * 2000;  // in stream 499's third piece
    Container mismatch = many;
    mismatch.chunks[2].announced = announced_size(mismatch, mismatch.chunks[2]) + 1;
    // This is what the mismatch case should leave behind. The third chunk is refused before its
    // pieces are copied, so the outputs match those of a container with just two chunks.
    const Container first_two_chunks = uniform(999, 2, 4000);
    const Container full_disk = with_pieces(2, {{10, 50000}, {300000, 7}});
    // Chunks of 1024 bytes, so that a chunk lies at the same place in the
    // input's 128 KiB buffer as the chunk 128 before it. Cut just before the
    // size table of a chunk in the buffer's second fill, the bytes past the
    // end of what the buffer holds are still the first fill's: a size table
    // that adds up, and its pieces. None of them may reach an output.
    const Container kib_chunks = with_pieces(2, std::vector<std::vector<std::size_t>>(256, {500, 508}));
    // This keeps 200 whole chunks and the type and next size of the following one. The byte after
    // the cut lies at 204892 - 131072 = 73820 in the buffer, where the first fill held the size
    // table of chunk 72.
    const std::size_t table_cut = 84 + 200 * 1024 + 8;

    const struct {
        const char* what;
        // The rows refer to the containers built above, which therefore have to stay alive until
        // the loop ends. The largest hold about 12 MB each.
        const Container& c;
        std::size_t cut;                   // bytes of the container kept; 0: all of it
        // Indexed by stream. With the first output on the full disk, entry 0 is an empty
        // placeholder, and entry 1 is the first chunk's piece alone, as the run fails on stream
        // 0's second piece before it gets to stream 1's.
        std::vector<Bytes> expected;       // what each output holds
        bool first_output_on_full_disk;
        std::string err;
    } cases[] = {
        {"payload cut in the second stream, two streams", two, two_cut, kept_before_cut(two, two_cut), false,
         util_site + "dump_here:fread: unexpected EOF\n"},
        {"payload cut halfway through the last chunk, 999 streams", many, many_cut, kept_before_cut(many, many_cut),
         false, util_site + "dump_here:fread: unexpected EOF\n"},
        {"size mismatch in the third chunk, 999 streams", mismatch, 0,
         kept_before_cut(first_two_chunks, to_bytes(first_two_chunks).size()), false,
         "offset = [0-9a-f]+ size \\(from previous\\) = [0-9a-f]+\n" + main_site +
             ": size doesn't match calculated\n"},
        {"cut just before a size table, past the input's first buffer", kib_chunks, table_cut,
         kept_before_cut(kib_chunks, table_cut), false, util_site + "get_32_be:fread: unexpected EOF\n"},
        {"first output on a full disk past its buffer", full_disk, 0,
         {{}, full_disk.chunks[0].pieces[1]}, true, system_error(util_site + "dump_here:fwrite: fwrite", ENOSPC)},
    };
    for (const auto& k : cases) {
        if (!case_runs_here(k.what, k.first_output_on_full_disk ? "a link to /dev/full" : nullptr)) continue;
        SCOPED_TRACE(k.what);
        TempDir dir;
        Bytes bytes = to_bytes(k.c);
        if (k.cut != 0) bytes.resize(k.cut);
        write_bytes(dir / "c.bin", bytes);
        if (k.first_output_on_full_disk) fs::create_symlink("/dev/full", dir / "c.bin_000");
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, listing("c.bin", k.c.stream_count));
        expect_stderr(r, k.err);
        // Output 0 is skipped when it links to /dev/full, because reading that device gives zeros
        // without end.
        for (std::uint32_t i = k.first_output_on_full_disk ? 1 : 0; i < k.c.stream_count; ++i)
            EXPECT_EQ(read_bytes(dir / ("c.bin_" + index3(i))), k.expected[i]) << i;
    }
}

// ---- Names and offsets on every platform ---------------------------------------

// A path in UTF-8 as the splitter takes it and a test's paths hold it.
std::string utf8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

TEST(Splitter, NamesOutsideAsciiReachTheirFilesAndTheListing) {
    // Latin-1 and, beyond any one-byte code page, Greek and Japanese.
    for (const std::u8string name : {u8"m\u00fasica.bin", u8"\u03bc\u03bf\u03c5\u03c3\u03b9\u03ba\u03ae.bin",
                                     u8"\u97f3\u697d/\u66f2.bin"}) {
        SCOPED_TRACE(utf8(name));
        const Container c = valid_two_streams();
        TempDir dir;
        // The path is built from the UTF-8 text, so the library converts it to the platform's own
        // form, while the program gets the same name as plain bytes. Agreement between the two is
        // what the test checks.
        const fs::path input = dir.path() / name;
        // The third name has a folder in it, which has to exist before the input can be written.
        // For the others the parent is the test's folder, and this does nothing.
        fs::create_directories(input.parent_path());
        write_bytes(input, to_bytes(c));
        const RunResult r = run_quorvane(dir.path(), {utf8(name)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, listing(utf8(name), 2) + "Done!\n");
        EXPECT_EQ(r.err, "");
        for (std::uint32_t i = 0; i < c.stream_count; ++i) {
            // Adding i to the digit 0 works only for indexes below 10, which two streams stay
            // within.
            const fs::path out = dir.path() / (name + u8"_" + std::u8string(u8"00") + char8_t(u8'0' + i));
            ASSERT_TRUE(fs::exists(out)) << i;
            EXPECT_EQ(read_bytes(out), stream_data(c, i)) << i;
        }
        // Three entries are the input and its two outputs. A name garbled on the way would show up
        // as a further file.
        EXPECT_EQ(std::distance(fs::directory_iterator(input.parent_path()), fs::directory_iterator{}), 3);
    }
}

TEST(Splitter, AnOffsetPastFourGibibytesIsSoughtAndGivenInTheDiagnostic) {
    // The file is sparse: the container follows a hole of 4 GiB and 16 bytes.
    const std::uint64_t offset = (std::uint64_t{1} << 32) + 16;
    const struct {
        const char* what;
        Container c;
        std::string err;
    } cases[] = {
        {"a valid container", valid_two_streams(), ""},
        {"a size mismatch", announcing(25),
         "offset = 100000074 size \\(from previous\\) = 19\n" + main_site + ": size doesn't match calculated\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        write_bytes(dir / "big.img", {});
        fs::resize_file(dir / "big.img", offset);
        // Append mode puts the container right at the end of the extended file, which is the
        // offset given to the program.
        std::FILE* const tail = std::fopen((dir / "big.img").string().c_str(), "ab");
        ASSERT_NE(tail, nullptr);
        const Bytes bytes = to_bytes(k.c);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), tail), bytes.size());
        // The file has to be closed before the run, since until then part of the container may
        // still be in this process's buffer.
        ASSERT_EQ(std::fclose(tail), 0);
        const RunResult r = run_quorvane(dir.path(), {"big.img", "0x100000010"});
        // The valid case has an empty pattern, which only an empty standard error can match.
        expect_stderr(r, k.err);
        if (k.err.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, listing("big.img", 2) + "Done!\n");
            for (std::uint32_t i = 0; i < 2; ++i)
                EXPECT_EQ(read_bytes(dir / ("big.img_" + index3(i))), stream_data(k.c, i)) << i;
        } else {
            EXPECT_EQ(r.status, 1);
        }
    }
}

}  // namespace
