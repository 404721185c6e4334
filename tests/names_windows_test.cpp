// Names as Windows users have them, given to both tools as cmd.exe passes
// them: folders and files outside ASCII, relative and absolute; device names,
// which must be refused before anything is opened (a read of COM1 or AUX may
// never end); names that Windows would change; names that differ in case
// alone; paths longer than MAX_PATH; and /? for the scanner's help.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "container.h"
#include "files.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// A path in UTF-8, as the tools take it and as they print it; a path made
// from UTF-8. (On Windows, path's own string() and its narrow constructor
// take the code page of the C library, not UTF-8.)
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Every name under dir, at any depth, relative to it and in UTF-8: a name that
// went through the wrong conversion shows here as a second tree.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(utf8(entry.path().lexically_relative(dir)));
    return names;
}

const std::uint64_t found_at = 1001;

// The demo container after found_at random bytes.
Bytes image() {
    std::mt19937 generator(7);
    Bytes b(found_at);
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(generator());
    const Bytes demo = to_bytes(demo_container());
    b.insert(b.end(), demo.begin(), demo.end());
    return b;
}

RunResult scan(const fs::path& dir, const std::vector<std::string>& args) {
    return run_program(QUORVANE_SCAN_EXE, dir, args);
}


// text as a pattern that matches it alone.
std::string escaped(const std::string& text) { return std::regex_replace(text, std::regex("[\\\\.$?()]"), "\\$&"); }

void expect_err(const RunResult& r, const std::string& pattern) {
    EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << "stderr was: " << r.err << "\nwanted: " << pattern;
}

// The folder under --split's folder that the splits of input, a path as
// typed (relative, or from a drive's root, C:\...), go into: its path, or
// @C\@root and the path below the drive.
std::string within_of(const std::string& input) {
    if (input.size() > 3 && input[1] == ':') return std::string{'@', input[0]} + "\\@root\\" + input.substr(3);
    return input;
}

// Folders and inputs named outside ASCII: the splits land under the folder
// as typed, named after the input as typed, and nothing else is made.
struct NamedSplit {
    const char* folder;  // where the input lies and the tools run, under the test's folder
    const char* input;
    const char* dir;     // --split's folder, in folder
    bool absolute;       // input and folder given from the drive down
};

TEST(WindowsNames, FoldersAndInputsOutsideAsciiAreTheNamesTyped) {
    const NamedSplit cases[] = {
        {"José\\Music", "rip.bin", "parts9", true},
        {"José\\Music", "rip.bin", "parts9", false},
        {"", "rip.bin", "pärts", false},
        {"", "ríp音.bin", "parts", false},
        {"José", "ríp音.bin", "pärts", true},
    };
    const Container demo = demo_container();
    for (const NamedSplit& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.input + " " + c.dir + (c.absolute ? " absolute" : " relative"));
        TempDir top;
        const fs::path folder = top.path() / path_of(c.folder);
        fs::create_directories(folder);
        write_bytes(folder / path_of(c.input), image());
        const std::string input = c.absolute ? utf8(folder / path_of(c.input)) : c.input;
        const std::string dir = c.absolute ? utf8(folder / path_of(c.dir)) : c.dir;

        const RunResult split = scan(folder, {"--split", dir, input});
        EXPECT_EQ(split.status, 0) << split.err;
        EXPECT_EQ(split.err, "");
        EXPECT_NE(split.out.find("complete, split into " + dir + "\\" + within_of(input) + "\\0x3e9\\\n"),
                  std::string::npos)
            << split.out;
        const RunResult alone = run_quorvane(folder, {input, std::to_string(found_at)});
        EXPECT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, listing(input, 3) + "Done!\n");

        // The folders on the way, the input, its outputs, and the split's
        // folder with its outputs: nothing else.
        const std::string base = c.input;
        std::set<std::string> want;
        fs::path on_the_way;
        for (const fs::path& part : path_of(c.folder)) want.insert(utf8(on_the_way /= part));
        const fs::path in = path_of(c.folder), split_dir = in / path_of(c.dir);
        fs::path made = split_dir;
        for (const fs::path& name : {in / path_of(base), split_dir}) want.insert(utf8(name));
        for (const fs::path& part : path_of(within_of(input))) want.insert(utf8(made /= part));
        want.insert(utf8(made /= "0x3e9"));
        for (std::uint32_t i = 0; i < 3; ++i) {
            want.insert(utf8(in / path_of(base + "_" + index3(i))));
            want.insert(utf8(made / path_of(base + "_" + index3(i))));
        }
        EXPECT_EQ(tree(top.path()), want);
        for (std::uint32_t i = 0; i < 3; ++i) {
            const std::string name = base + "_" + index3(i);
            EXPECT_EQ(read_bytes(folder / path_of(c.dir) / path_of(within_of(input)) / "0x3e9" / path_of(name)),
                      stream_data(demo, i))
                << name;
            EXPECT_EQ(read_bytes(folder / path_of(name)), stream_data(demo, i)) << name;
        }
    }
}

// A device name, with or without an extension and in any case, is refused
// by both tools before anything is opened or made: opened, COM1 is a serial
// port and AUX a read that may never end.
TEST(WindowsNames, DevicesAreRefusedAtOnceByBothTools) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM1.bin", "COM1"}, {"aux.bin", "AUX"},   {"con.bin", "CON"},       {"NUL", "NUL"},
        {"lpt1.txt", "LPT1"}, {"Prn", "PRN"},       {"sub\\com9.x.y", "COM9"}, {"CONOUT$", "CONOUT$"},
        {"aux .bin", "AUX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name = c.name;
        const std::string last = name.substr(name.find_last_of('\\') + 1);
        const std::string why = escaped("\"" + last + "\" names the device " + c.device + " on Windows\n");
        const RunResult splitter = run_quorvane(dir.path(), {name});
        EXPECT_EQ(splitter.status, 1);
        EXPECT_EQ(splitter.out, banner);
        expect_err(splitter, main_site + ": fopen input: " + why);
        const RunResult scanner = scan(dir.path(), {name});
        EXPECT_EQ(scanner.status, 1);
        EXPECT_EQ(scanner.out, "");
        expect_err(scanner, "Quorvane-scan: " + escaped(name) + ": " + why);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// A folder for --split that Windows would take for a device, or whose name
// it would change, is refused before it is made, as is an input whose name
// Windows would change (it would open another file than the one named).
TEST(WindowsNames, NamesWindowsWouldChangeAreRefusedBeforeAnythingIsMade) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--split", "nul", "rip.bin"}, "Quorvane-scan: nul: \"nul\" names the device NUL on Windows\n"},
        {{"--split", "con.d", "rip.bin"}, "Quorvane-scan: con\\.d: \"con\\.d\" names the device CON on Windows\n"},
        {{"--split", "out\\AUX\\x", "rip.bin"},
         "Quorvane-scan: out\\\\AUX\\\\x: \"AUX\" names the device AUX on Windows\n"},
        {{"--split", "parts2 ", "rip.bin"},
         "Quorvane-scan: parts2 : \"parts2 \" ends in a space, which Windows drops\n"},
        {{"--split", "parts2.", "rip.bin"},
         "Quorvane-scan: parts2\\.: \"parts2\\.\" ends in a dot, which Windows drops\n"},
        {{"--split", "parts. \\p", "rip.bin"},
         "Quorvane-scan: parts\\. \\\\p: \"parts\\. \" ends in a space, which Windows drops\n"},
        {{"--split", "parts", "rip.bin "},
         "Quorvane-scan: rip\\.bin : \"rip\\.bin \" ends in a space, which Windows drops\n"},
        {{"--split", "parts2 ", "rip.bin "},
         "Quorvane-scan: rip\\.bin : \"rip\\.bin \" ends in a space, which Windows drops\n"},
        {{"rip.bin."}, "Quorvane-scan: rip\\.bin\\.: \"rip\\.bin\\.\" ends in a dot, which Windows drops\n"},
        {{"--split", "p", "nul"}, "Quorvane-scan: nul: \"nul\" names the device NUL on Windows\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += "[" + arg + "]";
        SCOPED_TRACE(line);
        TempDir dir;
        write_bytes(dir / "rip.bin", image());
        const RunResult r = scan(dir.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        expect_err(r, c.err);
        EXPECT_EQ(tree(dir.path()), std::set<std::string>{"rip.bin"});
    }
    // The splitter's outputs are named after its input, so an input name
    // that Windows would change is refused as the input.
    TempDir dir;
    write_bytes(dir / "rip.bin", image());
    const RunResult r = run_quorvane(dir.path(), {"rip.bin.", std::to_string(found_at)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    expect_err(r, main_site + ": fopen input: \"rip\\.bin\\.\" ends in a dot, which Windows drops\n");
    EXPECT_EQ(tree(dir.path()), std::set<std::string>{"rip.bin"});
}

// Windows names ignore case: two inputs whose base names differ in case
// alone, from different folders, each split into the folder of its own
// path, whatever its letters.
TEST(WindowsNames, BaseNamesThatDifferInCaseAloneSplitEachIntoItsOwnFolder) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {
        {"f1\\a.bin", "f2\\A.bin"},
        {"f1\\ríp音.bin", "f2\\RÍP音.BIN"},
        {"f1\\José.bin", "f2\\JOSÉ.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        TempDir dir;
        fs::create_directory(dir / "f1");
        fs::create_directory(dir / "f2");
        write_bytes(dir.path() / path_of(c.first), image());
        write_bytes(dir.path() / path_of(c.second), image());
        const RunResult r = scan(dir.path(), {"--split", "out", c.first, c.second});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char* input : {c.first, c.second}) {
            const fs::path named = path_of(input);
            const fs::path split = dir.path() / "out" / named / "0x3e9";
            EXPECT_TRUE(fs::is_regular_file(split / (named.filename().wstring() + L"_002"))) << split;
        }
        EXPECT_NE(r.out.find("split into out\\f1\\" + std::string(c.first).substr(3) + "\\0x3e9\\"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("split into out\\f2\\" + std::string(c.second).substr(3) + "\\0x3e9\\"), std::string::npos) << r.out;
    }
}

// path in the form that takes more than MAX_PATH characters, for the test's
// own reads and removals.
std::wstring long_form(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

// Removes the folder path (in the long form) and all it holds; the C++
// library's remove_all takes no path longer than MAX_PATH there.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    const HANDLE found = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (found != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                remove_tree(path + L"\\" + name);
            } else {
                ::DeleteFileW((path + L"\\" + name).c_str());
            }
        } while (::FindNextFileW(found, &entry) != 0);
        ::FindClose(found);
    }
    ::RemoveDirectoryW(path.c_str());
}

// A path longer than MAX_PATH (260 characters) works with both tools: as
// the input, relative and absolute, and as --split's folder.
TEST(WindowsNames, PathsLongerThanMaxPathWorkWithBothTools) {
    TempDir top;
    struct Removed {
        const fs::path& path;
        ~Removed() {
            remove_tree(long_form(path / std::string(60, 'd')));
        }
    } removed{top.path()};
    const std::string part(60, 'd');
    const std::string folder = part + "\\" + part + "\\" + part + "\\" + part + "\\" + part;
    fs::create_directories(top.path() / folder);
    write_bytes(top.path() / folder / "rip.bin", image());
    const std::string input = folder + "\\rip.bin";
    ASSERT_GT(utf8(top.path() / input).size(), 300u);
    const Container demo = demo_container();
    for (const std::string& in : {input, utf8(top.path() / input)}) {
        SCOPED_TRACE(in.size());
        const RunResult alone = run_quorvane(top.path(), {in, std::to_string(found_at)});
        EXPECT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, listing(in, 3) + "Done!\n");
        for (const std::string& dir : {std::string("parts"), folder + "\\parts", utf8(top.path() / folder / "abs")}) {
            const RunResult split = scan(top.path(), {"--split", dir, in});
            EXPECT_EQ(split.status, 0) << split.err << split.out;
            EXPECT_NE(split.out.find("complete, split into " + dir + "\\" + within_of(in) + "\\0x3e9\\\n"),
                      std::string::npos)
                << split.out;
            const fs::path made = path_of(dir).is_absolute() ? path_of(dir) : top.path() / dir;
            for (std::uint32_t i = 0; i < 3; ++i)
                EXPECT_EQ(read_bytes(fs::path(long_form(made / path_of(within_of(in)) / "0x3e9" / ("rip.bin_" + index3(i))))),
                          stream_data(demo, i));
            remove_tree(long_form(made));
        }
    }
}

// /? is how a Windows user asks for help: the scanner answers as it does to
// --help. The splitter's command line has no options: there it is a name,
// and one that no Windows file can have.
TEST(WindowsNames, SlashQuestionMarkAsksTheScannerForItsHelp) {
    TempDir dir;
    const RunResult help = scan(dir.path(), {"--help"});
    const RunResult asked = scan(dir.path(), {"/?"});
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.err, "");
    EXPECT_EQ(asked.out, help.out);
    EXPECT_NE(help.out.find("usage: Quorvane-scan"), std::string::npos);
    const RunResult after_dashes = scan(dir.path(), {"--", "/?"});
    EXPECT_EQ(after_dashes.status, 1);
    expect_err(after_dashes, "Quorvane-scan: /\\?: Invalid argument\n");
    const RunResult splitter = run_quorvane(dir.path(), {"/?"});
    EXPECT_EQ(splitter.status, 1);
    EXPECT_EQ(splitter.out, banner);
    expect_err(splitter, main_site + ":fopen input: Invalid argument\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
