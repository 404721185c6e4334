// The scanner's command line as GNU tools take theirs: --help (-h) and
// --version (-V) on standard output with status 0, options anywhere among
// the files, --split=DIR, "--" before files only, and a usage error answered
// with the usage line and a hint to --help, status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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


// One run of the scanner. The name becomes the end of the test's name, so it must be unique among
// the rows and hold letters, digits or underscores alone, as GoogleTest demands.
struct Line {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Both patterns must match the whole stream, not a part of it, so an empty one demands that
    // nothing at all was written there.
    std::string out;  // pattern of standard output
    std::string err;  // pattern of standard error
    bool splits = false;  // starts Quorvane, which an emulated scanner cannot
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Line's namespace; without
// it a failing case would show its parameter as raw bytes.
void PrintTo(const Line& c, std::ostream* out) { *out << c.name; }

class CommandLine : public testing::TestWithParam<Line> {};

// Runs the scanner once per row, in a folder that holds the same container under two names, and
// checks status, output and errors with EXPECT, so that one failure doesn't hide the others.
TEST_P(CommandLine, AnswersAsAUnixTool) {
    if (GetParam().splits && !std::string(QUORVANE_EMULATOR).empty())
        GTEST_SKIP() << "under an emulator the scanner cannot start the target's Quorvane";
    TempDir dir;
    Container c = demo_container();
    // The filler puts the container at offset 1001, which is 0x3e9 (3 * 256 + 14 * 16 + 9). The
    // patterns listed and split_listed look for these two numbers, so all three change together.
    c.before = Bytes(1001, 0x55);
    write_file(c, (dir / "rip.bin").string());
    // This file exists so that a bare -rip.bin is refused for its dash and not for being missing,
    // and so that the same name after -- can be scanned.
    write_file(c, (dir / "-rip.bin").string());
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(GetParam().out))) << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
}

// The usage line as a pattern, and a usage error's hint.
const std::string usage_pattern =
    "usage: Quorvane-scan \\[--split DIR\\] \\[-j N\\] \\[-q\\] \\[-r\\] \\[--files-from LIST \\[--null\\]\\] \\[--\\] FILE\\.\\.\\.\n";
// The reason goes into the pattern as it is, so callers must escape what a regex treats as
// special, as in "\\(a FILE".
std::string hint(const std::string& why) { return usage_pattern + "Quorvane-scan: " + why + "; try 'Quorvane-scan --help'\n"; }

// A dot doesn't match a newline here, so (.*\n)* is what skips whole lines, such as column
// headings, before the row for offset 1001.
const std::string listed = "# rip\\.bin\n(.*\n)*.* 1001 .*complete\n# rip\\.bin: 1 found.*\n";
const std::string split_listed = "# rip\\.bin\n(.*\n)*.* 1001 .*complete, split into out.rip\\.bin.0x3e9.\n# rip\\.bin: .*1 split, 0 failed\n";

// Must stay below usage_pattern, listed and split_listed: these are built at start-up in the order
// they are defined, and the rows copy them, some through hint(). Rows without a sixth value keep
// splits false.
const Line lines[] = {
    {"Help", {"--help"}, 0, usage_pattern + "(.*\n)+", ""},
    {"HelpAmongFiles", {"rip.bin", "--help"}, 0, usage_pattern + "(.*\n)+", ""},
    {"HelpShort", {"-h"}, 0, usage_pattern + "(.*\n)+", ""},
    {"Version", {"--version"}, 0, "Quorvane-scan 0\\.0\n", ""},
    {"VersionShort", {"rip.bin", "-V"}, 0, "Quorvane-scan 0\\.0\n", ""},
    {"NoFile", {}, 2, "", hint("no FILE to scan")},
    {"SplitWithoutFolder", {"rip.bin", "--split"}, 2, "", hint("--split needs a folder")},
    {"SplitWithAnEmptyFolder", {"--split=", "rip.bin"}, 2, "", hint("--split needs a folder")},
    {"JobsWithoutNumber", {"rip.bin", "-j"}, 2, "", hint("-j needs a number")},
    {"JobsZero", {"-j", "0", "rip.bin"}, 2, "", hint("-j takes a number of splits from 1 to 64, not 0")},
    {"JobsTooMany", {"-j65", "rip.bin"}, 2, "", hint("-j takes a number of splits from 1 to 64, not 65")},
    {"JobsThatAreNoNumber", {"-j", "4x", "rip.bin"}, 2, "", hint("-j takes a number of splits from 1 to 64, not 4x")},
    {"UnknownOption", {"--bogus", "rip.bin"}, 2, "",
     hint("unknown option --bogus \\(a FILE whose name starts with - goes after --\\)")},
    {"ANameThatStartsWithADash", {"-rip.bin"}, 2, "",
     hint("unknown option -rip\\.bin \\(a FILE whose name starts with - goes after --\\)")},
    {"FilesFromWithoutList", {"rip.bin", "--files-from"}, 2, "", hint("--files-from needs a file")},
    {"FilesFromAnEmptyName", {"--files-from=", "rip.bin"}, 2, "", hint("--files-from needs a file")},
    {"NullWithoutAList", {"--null", "rip.bin"}, 2, "", hint("--null is for the names of --files-from")},
    {"StandardInputTwice", {"--files-from", "-", "-"}, 2, "", hint("--files-from - and - both read standard input")},
    {"DashDashBeforeIt", {"--", "-rip.bin"}, 0, "# -rip\\.bin\n(.*\n)+", ""},
    {"DashDashEndsTheOptions", {"--", "--help"}, 1, "", "Quorvane-scan: --help: No such file or directory\n"},
    {"AMissingFileAmongOthers", {"rip.bin", "missing.bin"}, 1, listed, "Quorvane-scan: missing\\.bin: No such file or directory\n"},
    {"AFolderWithoutRecursive", {"."}, 1, "", "Quorvane-scan: \\.: Is a directory\n"},
    {"AFileAlone", {"rip.bin"}, 0, listed, ""},
    {"SplitAfterTheFile", {"rip.bin", "--split", "out"}, 0, split_listed, "", true},
    {"SplitWithEquals", {"--split=out", "rip.bin"}, 0, split_listed, "", true},
    {"JobsJoined", {"-j2", "rip.bin", "--split", "out"}, 0, split_listed, "", true},
};

INSTANTIATE_TEST_SUITE_P(Scan, CommandLine, testing::ValuesIn(lines),
                         [](const testing::TestParamInfo<Line>& info) { return info.param.name; });

}  // namespace
