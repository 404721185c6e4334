// What both tools leave in a log that standard output and error share (as
// "> log 2>&1" makes it), and what --split makes before a refusal it could
// know first, on every platform.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string sep = posix_host ? "/" : "\\";

bool splits_run() { return std::string(QUORVANE_EMULATOR).empty(); }

// Standard output and error on one file of the run's folder, as a shell's
// "> log 2>&1" (or cmd.exe's) gives them.
Environment one_log(const char* name) {
    Environment env;
    env.stdout_in_dir = name;
    env.stderr_in_dir = name;
    env.stdout_flags = env.stderr_flags = O_WRONLY | O_CREAT | O_APPEND;
    env.standard_files_as_cmd_opens_them = true;
    return env;
}

// Each report is one write: in the log it is a line of its own, whole,
// before or after what standard output held, never cut by it.
TEST(SharedLog, EachReportIsALineOfItsOwnWhole) {
    const Container valid = with_pieces(2, {{10, 0}});
    const Bytes whole = to_bytes(valid);
    const struct {
        const char* what;
        std::size_t keep;         // bytes of the container the input holds
        std::vector<std::string> args;
        std::string report;       // the report's line, a pattern
        std::string listed;       // what standard output holds, a pattern
    } cases[] = {
        {"a field cut short", 66, {"c.bin"}, util_site + "get_32_be:fread: unexpected EOF\n", "Quorvane 0\\.0\n"},
        {"a payload cut short", whole.size() - 1, {"c.bin"}, util_site + "dump_here:fread: unexpected EOF\n",
         "Quorvane 0\\.0\n0: c\\.bin_000\n1: c\\.bin_001\n"},
        {"an input not there", 0, {"missing.bin"}, main_site + ":fopen input: No such file or directory\n",
         "Quorvane 0\\.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir / "c.bin", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        const RunResult r = run_program(QUORVANE_EXE, dir.path(), c.args, one_log("both.txt"));
        EXPECT_EQ(r.status, 1);
        const std::string log = read_text(dir / "both.txt");
        EXPECT_TRUE(std::regex_match(log, std::regex("(" + c.report + c.listed + ")|(" + c.listed + c.report + ")")))
            << log;
    }
    if (!splits_run()) return;
    // The scanner's report for one input among the listing of the others.
    TempDir dir;
    write_bytes(dir / "c.bin", whole);
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), {"c.bin", "missing.bin", "c.bin"}, one_log("both.txt"));
    EXPECT_EQ(r.status, 1);
    const std::string log = read_text(dir / "both.txt");
    const std::regex report("(^|\n)Quorvane-scan: missing\\.bin: No such file or directory\n");
    EXPECT_TRUE(std::regex_search(log, report)) << log;
}

// --split makes its folder only where there is something to split: an
// input that is not there is reported and leaves no folder behind.
TEST(ScanSplitFolder, NoFolderIsMadeWhereNoInputIsThere) {
    if (!splits_run()) GTEST_SKIP() << "under an emulator the scanner cannot start the target's Quorvane";
    TempDir dir;
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), {"--split", "p2", "nothere.bin", "gone.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Quorvane-scan: nothere.bin: No such file or directory\n"
                     "Quorvane-scan: gone.bin: No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A folder given with separators at its end is listed with one separator
// before each split's own folder.
TEST(ScanSplitFolder, TrailingSeparatorsAreNotDoubledInTheListing) {
    if (!splits_run()) GTEST_SKIP() << "under an emulator the scanner cannot start the target's Quorvane";
    for (const std::string& given : {"out" + sep, "out" + sep + sep, std::string("out/")}) {
        SCOPED_TRACE(given);
        TempDir dir;
        write_bytes(dir / "c.bin", to_bytes(demo_container()));
        const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), {"--split", given, "c.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" complete, split into out" + sep + "c.bin" + sep + "0x0" + sep + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(read_bytes(dir / "out" / "c.bin" / "0x0" / "c.bin_001"), stream_data(demo_container(), 1));
    }
}

}  // namespace
