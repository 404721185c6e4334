// Where the scanner's inputs come from: -r walks folders in one order on
// every system, following no link inside them and noting each file it
// skips; --files-from reads names a line each, or NUL-separated with --null,
// from a file or standard input; and any number of files takes a handful of
// descriptors.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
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

namespace fs = std::filesystem;

namespace {

const std::string sep = posix_host ? "/" : "\\";

RunResult scan(const fs::path& dir, const std::vector<std::string>& args, const Environment& env = {}) {
    return run_program(QUORVANE_SCAN_EXE, dir, args, env);
}

// The inputs a listing went through, in order: the names of its "# NAME"
// headers (the summaries and trailers say more after the name).
std::vector<std::string> scanned(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("# ", 0) == 0 && line.find(": ") == std::string::npos && line.rfind("#     offset", 0) != 0)
            names.push_back(line.substr(2));
    return names;
}

// A small file with one container at an offset of its own.
void put_input(const fs::path& path, std::size_t before) {
    fs::create_directories(path.parent_path());
    Container c = demo_container();
    c.before = Bytes(before, 0x55);
    write_file(c, path.string());
}

// The order a walk of folder must take, written the plain way: each folder's
// names sorted as bytes, a folder's tree before the next name; links and
// everything but files and folders left out.
void walk(const fs::path& folder, const std::string& shown, std::vector<std::string>* files) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::file_status status = fs::symlink_status(folder / name);
        if (fs::is_directory(status)) walk(folder / name, shown + sep + name, files);
        if (fs::is_regular_file(status)) files->push_back(shown + sep + name);
    }
}

// ---- -r -------------------------------------------------------------------------------

// Random trees of names that sort differently as whole paths than folder by
// folder ("a-b" before "a/x" as paths; after it here, as grep -r and find
// walk), with upper and lower case, dots and digits.
TEST(Recursive, WalksEachFolderInByteOrderOnRandomTrees) {
    const char* const parts[] = {"a", "A", "a-b", "a.b", "b", "_", "0", "10", "9", "x y", "a b"};
    std::mt19937 random(20270105);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        std::uniform_int_distribution<std::size_t> pick(0, std::size(parts) - 1);
        std::uniform_int_distribution<int> depth(0, 3);
        for (int n = 0; n < 25; ++n) {
            fs::path path = dir / "tree";
            for (int d = depth(random); d > 0; --d) path /= parts[pick(random)];
            path /= std::string(parts[pick(random)]) + ".bin";
            std::error_code taken;
            if (fs::is_directory(path, taken)) continue;
            bool blocked = false;
            for (fs::path up = path.parent_path(); up != dir.path(); up = up.parent_path())
                blocked |= fs::is_regular_file(up, taken);
            if (!blocked) put_input(path, 5 + static_cast<std::size_t>(n));
        }
        std::vector<std::string> want;
        walk(dir / "tree", "tree", &want);
        const RunResult r = scan(dir.path(), {"-r", "tree"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(scanned(r.out), want) << r.out;
    }
}

// Inside a folder no symbolic link is followed, to a file or to a folder, and
// a FIFO is never opened: each is noted once and the run still succeeds. A
// link named on the command line is followed, and a folder without -r is a
// file that cannot be read.
TEST(Recursive, SkipsLinksAndSpecialFilesInsideAFolderNotingEach) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets any user make symbolic links and FIFOs";
    TempDir dir;
    put_input(dir / "tree" / "a.bin", 10);
    put_input(dir / "elsewhere" / "b.bin", 20);
    fs::create_symlink("a.bin", dir / "tree" / "file-link");
    fs::create_directory_symlink("../elsewhere", dir / "tree" / "folder-link");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "tree" / "fifo").c_str(), 0600), 0);
#endif
    const RunResult r = scan(dir.path(), {"-r", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scanned(r.out), std::vector<std::string>{"tree/a.bin"});
    EXPECT_EQ(r.err,
              "Quorvane-scan: tree/fifo: skipped: not a regular file\n"
              "Quorvane-scan: tree/file-link: skipped: a symbolic link\n"
              "Quorvane-scan: tree/folder-link: skipped: a symbolic link\n");

    const RunResult named = scan(dir.path(), {"-r", "tree/folder-link", "tree/file-link"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(scanned(named.out), (std::vector<std::string>{"tree/folder-link/b.bin", "tree/file-link"}));

    const RunResult flat = scan(dir.path(), {"tree", "tree/a.bin"});
    EXPECT_EQ(flat.status, 1);
    EXPECT_EQ(flat.err, "Quorvane-scan: tree: Is a directory\n");
    EXPECT_EQ(scanned(flat.out), std::vector<std::string>{"tree/a.bin"});
}

// A folder that cannot be read is reported and fails the run; the rest of
// the tree is scanned.
TEST(Recursive, AFolderThatCannotBeReadFailsTheRunAndTheRestIsScanned) {
    if (!posix_host) GTEST_SKIP() << "POSIX permissions";
    TempDir dir;
    put_input(dir / "tree" / "a" / "x.bin", 10);
    put_input(dir / "tree" / "b" / "y.bin", 10);
    fs::permissions(dir / "tree" / "a", fs::perms::none);
    std::error_code unreadable;
    fs::directory_iterator(dir / "tree" / "a", unreadable);
    if (!unreadable) {
        fs::permissions(dir / "tree" / "a", fs::perms::owner_all);
        GTEST_SKIP() << "this user reads folders whatever their permissions (root)";
    }
    const RunResult r = scan(dir.path(), {"-r", "tree"});
    fs::permissions(dir / "tree" / "a", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Quorvane-scan: tree/a: Permission denied\n");
    EXPECT_EQ(scanned(r.out), std::vector<std::string>{"tree/b/y.bin"});
}

// ---- --files-from ----------------------------------------------------------------------

struct ListCase {
    const char* name;
    std::string list;               // the list's bytes
    std::vector<std::string> args;  // before the list's name
    bool on_standard_input;
    std::vector<std::string> want;  // the files scanned, in order
    int status;
    std::string err;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class FilesFrom : public testing::TestWithParam<ListCase> {};

TEST_P(FilesFrom, ScansTheNamesItGives) {
    const ListCase& c = GetParam();
    if (c.on_standard_input && !posix_host) GTEST_SKIP() << "the tests give a run a file as standard input on POSIX alone";
    TempDir dir;
    put_input(dir / "a.bin", 10);
    put_input(dir / "b c.bin", 20);
    put_input(dir / "d" / "e.bin", 30);
    put_input(dir / "-", 40);
    write_bytes(dir / "list", Bytes(c.list.begin(), c.list.end()));
    std::vector<std::string> args = c.args;
    Environment env;
    const std::string list = (dir / "list").string();
    if (c.on_standard_input) {
        env.stdin_file = list.c_str();
        args.insert(args.end(), {"--files-from", "-"});
    } else {
        args.push_back("--files-from=list");
    }
    const RunResult r = scan(dir.path(), args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(scanned(r.out), c.want) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, FilesFrom,
    testing::Values(
        ListCase{"OneALine", "a.bin\nb c.bin\nd" + sep + "e.bin\n", {}, false, {"a.bin", "b c.bin", "d" + sep + "e.bin"}, 0, ""},
        ListCase{"TheLastLineWithoutItsNewline", "a.bin\nb c.bin", {}, false, {"a.bin", "b c.bin"}, 0, ""},
        ListCase{"EmptyLinesPassedOver", "\n\na.bin\n\n", {}, false, {"a.bin"}, 0, ""},
        ListCase{"AfterTheNamedFiles", "b c.bin\n", {"a.bin"}, false, {"a.bin", "b c.bin"}, 0, ""},
        ListCase{"FromStandardInput", "a.bin\n", {}, true, {"a.bin"}, 0, ""},
        ListCase{"NulSeparated", std::string("b c.bin\0a.bin\0", 14), {"--null"}, true, {"b c.bin", "a.bin"}, 0, ""},
        ListCase{"ADashIsAFileOfThatName", "-\n", {}, true, {"." + sep + "-"}, 0, ""},
        ListCase{"AFolderWalkedWithRecursive", "d\n", {"-r"}, false, {"d" + sep + "e.bin"}, 0, ""},
        ListCase{"AMissingOneFailsTheRunAndTheOthersAreScanned", "a.bin\nmissing.bin\nb c.bin\n", {}, false,
                 {"a.bin", "b c.bin"}, 1, "Quorvane-scan: missing.bin: No such file or directory\n"}),
    [](const testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// Any name, a newline in it too, comes whole through a NUL-separated list,
// as find -print0 writes it.
TEST(FilesFromNull, TakesANameWithANewline) {
    if (!posix_host) GTEST_SKIP() << "Windows names hold no newline";
    TempDir dir;
    put_input(dir / "new\nline.bin", 50);
    const std::string list("new\nline.bin\0", 13);
    write_bytes(dir / "list", Bytes(list.begin(), list.end()));
    const RunResult r = scan(dir.path(), {"--files-from", "list", "--null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(scanned(r.out), std::vector<std::string>{"new\\nline.bin"});
}

// ---- Many files ---------------------------------------------------------------------------

// A walk and a list hold no descriptor per file: thousands of files under a
// limit of 24 open descriptors, each scanned once.
TEST(ManyFiles, TakeNoDescriptorEach) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone sets a limit on open descriptors";
    TempDir dir;
    std::string list;
    std::vector<std::string> want;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02d/%04d.bin", i % 40, i);
        fs::create_directories((dir / "tree" / name).parent_path());
        write_bytes(dir / "tree" / name, Bytes(64, static_cast<std::uint8_t>(i)));
        list += "tree/" + std::string(name) + '\n';
        want.push_back("tree/" + std::string(name));
    }
    std::sort(want.begin(), want.end());
    Environment env;
    env.open_files = 24;
    const RunResult walked = scan(dir.path(), {"-q", "-r", "tree"}, env);
    EXPECT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ(scanned(walked.out), want);
    write_bytes(dir / "list", Bytes(list.begin(), list.end()));
    const RunResult listed = scan(dir.path(), {"-q", "--files-from", "list"}, env);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(scanned(listed.out).size(), 3000u);
}

}  // namespace
