// The scanner's --split run as a user runs it: where the streams land, what
// is in the way, splits that fail or are killed, a Quorvane that cannot run,
// several splits at once, and interrupts that must leave no name through
// which the input could be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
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

// Under an emulator (a cross build) the scanner runs emulated, but the
// Quorvane it starts would have to run natively, which it cannot. Under
// wine the scanner starts Quorvane.exe as Windows does.
bool splits_run() { return std::string(QUORVANE_EMULATOR).empty(); }
const char* const no_splits = "under an emulator the scanner cannot start the target's Quorvane";

const std::string sep = posix_host ? "/" : "\\";
const char* const scanner_name = posix_host ? "Quorvane-scan" : "Quorvane-scan.exe";
const char* const splitter_name = posix_host ? "Quorvane" : "Quorvane.exe";
// Where the splits of rip.bin go with --split out.
const std::string out_rip = "out" + sep + "rip.bin";

std::string hex_of(std::uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

// What the listing says of a split into dir (DIR/<input>).
std::string split_into(const std::string& dir, std::uint64_t offset) {
    return "complete, split into " + dir + sep + hex_of(offset) + sep;
}

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes b(size);
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(generator());
    return b;
}

// A container whose stream i has pieces of scale * (i + 1) + chunk bytes.
Container sample(std::uint32_t streams, std::size_t chunks, std::size_t scale = 10) {
    std::vector<std::vector<std::size_t>> sizes(chunks);
    for (std::size_t k = 0; k < chunks; ++k)
        for (std::uint32_t i = 0; i < streams; ++i) sizes[k].push_back(scale * (i + 1) + k);
    return with_pieces(streams, sizes);
}

// Containers laid out in random bytes, and where each one starts.
struct Archive {
    Bytes bytes;
    std::vector<std::pair<std::uint64_t, Container>> containers;

    void random(std::size_t size) {
        const Bytes b = random_bytes(size, static_cast<unsigned>(bytes.size() + 7));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void add(const Container& c) {
        containers.emplace_back(bytes.size(), c);
        const Bytes b = to_bytes(c);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    std::uint64_t at(std::size_t k) const { return containers[k].first; }
};

// Three containers of two streams between random bytes.
Archive three() {
    Archive a;
    a.random(99);
    a.add(sample(2, 3));
    a.random(250);
    a.add(sample(2, 2));
    a.random(40);
    a.add(sample(3, 1));
    a.random(10);
    return a;
}

// The states of the listing's lines that are not comments, in order.
std::vector<std::string> states_of(const std::string& out) {
    std::vector<std::string> states;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string word;
        for (int i = 0; i < 6; ++i) fields >> word;
        std::string state;
        std::getline(fields >> std::ws, state);
        states.push_back(state);
    }
    return states;
}

std::string last_line(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = out.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return out.substr(from, end - from + 1);
}

// Every output of container c, split into folder from an input named base,
// holds its stream, and the folder holds nothing else.
void expect_split(const fs::path& folder, const std::string& base, const Container& c) {
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < c.stream_count; ++i) {
        names.insert(base + "_" + index3(i));
        EXPECT_EQ(read_bytes(folder / (base + "_" + index3(i))), stream_data(c, i)) << folder << " stream " << i;
    }
    EXPECT_EQ(files_in(folder), names) << folder;
}

// The names under dir, at any depth, that are the file at path: none may
// lead to the input once a scan has ended.
std::vector<std::string> names_of_file_under(const fs::path& dir, const fs::path& path) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::error_code error;
        if (fs::equivalent(entry.path(), path, error)) names.push_back(entry.path().string());
    }
    return names;
}

RunResult scan(const fs::path& dir, const std::vector<std::string>& args, const Environment& env = {}) {
    return run_program(QUORVANE_SCAN_EXE, dir, args, env);
}

// A copy of the scanner in dir/bin, beside a Quorvane with the given text
// (none if null); the path of the copy.
std::string scanner_beside(const TempDir& dir, const char* quorvane) {
    fs::create_directory(dir / "bin");
    fs::copy_file(QUORVANE_SCAN_EXE, dir / "bin" / scanner_name);
    if (quorvane != nullptr) {
        const std::string text = quorvane;
        write_bytes(dir / "bin" / splitter_name, Bytes(text.begin(), text.end()));
        fs::permissions(dir / "bin" / splitter_name, fs::perms::owner_all);
    }
    return (dir / "bin" / scanner_name).string();
}

class ScanSplit : public testing::Test {
protected:
    void SetUp() override {
        if (!splits_run()) GTEST_SKIP() << no_splits;
    }
    TempDir dir;
};

// ---- Where the streams land ----------------------------------------------------------

TEST_F(ScanSplit, EachCompleteOneInAFolderOfItsOwnNamedAfterTheInputsBase) {
    const Archive a = three();
    fs::create_directory(dir / "data");
    write_bytes(dir / "data" / "rip.bin", a.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "data" + sep + "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string within = "out" + sep + "data" + sep + "rip.bin";
    const std::vector<std::string> want{split_into(within, a.at(0)), split_into(within, a.at(1)),
                                        split_into(within, a.at(2))};
    EXPECT_EQ(states_of(r.out), want) << r.out;
    std::set<std::string> folders;
    for (const auto& [at, c] : a.containers) {
        expect_split(dir / "out" / "data" / "rip.bin" / hex_of(at), "rip.bin", c);
        folders.insert(hex_of(at));
    }
    EXPECT_EQ(files_in(dir / "out"), std::set<std::string>{"data"});
    EXPECT_EQ(files_in(dir / "out" / "data"), std::set<std::string>{"rip.bin"});
    EXPECT_EQ(files_in(dir / "out" / "data" / "rip.bin"), folders);
    EXPECT_EQ(read_bytes(dir / "data" / "rip.bin"), a.bytes);
    EXPECT_EQ(fs::hard_link_count(dir / "data" / "rip.bin"), 1u);
    EXPECT_EQ(last_line(r.out), "# data" + sep + "rip.bin: 3 found: 3 complete, 0 cut short, 0 broken; false starts: "
                                "0; inside complete ones: 0; 3 split, 0 failed");
}

// Many at once, however many run together, give one listing in offset order
// and the same outputs.
struct JobsCase {
    const char* name;
    std::vector<std::string> jobs;  // the -j option, if any
};

void PrintTo(const JobsCase& c, std::ostream* out) { *out << c.name; }

class Jobs : public testing::TestWithParam<JobsCase> {};

TEST_P(Jobs, ListInOffsetOrderAndSplitEach) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    Archive a;
    for (std::uint32_t k = 0; k < 40; ++k) {
        a.random(1 + k * 7 % 50);
        a.add(sample(1 + k % 3, 1 + k % 4, 1 + k % 5));
    }
    TempDir dir;
    write_bytes(dir / "rip.bin", a.bytes);
    std::vector<std::string> args = GetParam().jobs;
    for (const char* arg : {"--split", "out", "rip.bin"}) args.push_back(arg);
    const RunResult r = scan(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const auto& [at, c] : a.containers) {
        want.push_back(split_into(out_rip, at));
        expect_split(dir / "out" / "rip.bin" / hex_of(at), "rip.bin", c);
    }
    EXPECT_EQ(states_of(r.out), want);
}

INSTANTIATE_TEST_SUITE_P(ScanSplit, Jobs,
                         testing::Values(JobsCase{"OneAtATime", {"-j", "1"}}, JobsCase{"Three", {"-j", "3"}},
                                         JobsCase{"AsManyAsAllowed", {"-j", "64"}},
                                         JobsCase{"TheProcessorsByDefault", {}}),
                         [](const testing::TestParamInfo<JobsCase>& info) { return info.param.name; });

// A folder on another file system than the input takes no hard link: the
// container's bytes are copied there and split from their start.
TEST_F(ScanSplit, OnAnotherVolumeTheContainerIsCopied) {
#ifdef _WIN32
    GTEST_SKIP() << "a second volume is sure to be there on Linux alone (/dev/shm)";
#else
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system than " << dir.path();
    const fs::path out = fs::path("/dev/shm") / ("quorvane-split-" + dir.path().filename().string());
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult r = scan(dir.path(), {"--split", out.string(), "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [at, c] : a.containers) expect_split(out / "rip.bin" / hex_of(at), "rip.bin", c);
    EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
    fs::remove_all(out);
#endif
}

// ---- Many inputs -----------------------------------------------------------------------

// Inputs of one base name from different folders, and files that all hold a
// container at 0x0, each split into a folder of its own path.
TEST_F(ScanSplit, InputsOfOneBaseNameFromDifferentFoldersEachGetTheirOwn) {
    const Archive music = three();
    Archive voices;
    voices.add(sample(2, 2));
    voices.random(30);
    for (const char* folder : {"a", "b"}) {
        fs::create_directory(dir / folder);
        write_bytes(dir / folder / "music.bin", music.bytes);
    }
    fs::create_directory(dir / "c");
    write_bytes(dir / "c" / "voices.bin", voices.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "a" + sep + "music.bin", "b" + sep + "music.bin",
                                          "c" + sep + "voices.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const char* folder : {"a", "b"}) {
        for (const auto& [at, c] : music.containers) {
            want.push_back(split_into("out" + sep + folder + sep + "music.bin", at));
            expect_split(dir / "out" / folder / "music.bin" / hex_of(at), "music.bin", c);
        }
    }
    want.push_back(split_into("out" + sep + "c" + sep + "voices.bin", 0));
    expect_split(dir / "out" / "c" / "voices.bin" / "0x0", "voices.bin", voices.containers[0].second);
    EXPECT_EQ(states_of(r.out), want) << r.out;
    EXPECT_EQ(files_in(dir / "out"), (std::set<std::string>{"a", "b", "c"}));
}

// Whatever path names the input, its splits land inside DIR, at a folder that
// no other path gives: ".." as "@up", the root as "@root", a part that starts
// with "@" with another, "." and doubled separators left out; on Windows a
// drive as "@" and its letter.
struct WithinCase {
    const char* name;
    std::string input;               // as given, from the folder "work" of the test's
    std::vector<std::string> under;  // the input's folder under out, a part each
};

void PrintTo(const WithinCase& c, std::ostream* out) { *out << c.name; }

class Within : public testing::TestWithParam<WithinCase> {};

TEST_P(Within, IsAFolderOfItsOwnInsideDIR) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    TempDir dir;
    const Archive a = three();
    for (const char* folder : {"work", "up", "work/@odd", "work/x"}) fs::create_directories(dir / folder);
    for (const char* file : {"up/rip.bin", "work/@odd/rip.bin", "work/x/rip.bin"}) write_bytes(dir / file, a.bytes);
    std::string input = GetParam().input;
    if (input.rfind("ROOT", 0) == 0) input = (dir.path() / input.substr(5)).string();
    std::vector<std::string> under = GetParam().under;
    if (!under.empty() && under[0] == "ROOT") {
        under.erase(under.begin());
        // On Windows the drive first: Z: gives @Z.
        std::vector<std::string> root;
        const std::string drive = dir.path().root_name().string();
        if (!drive.empty()) root.push_back(std::string(1, '@') + drive[0]);
        root.push_back("@root");
        for (const fs::path& part : dir.path().relative_path()) root.push_back(part.string());
        under.insert(under.begin(), root.begin(), root.end());
    }
    const RunResult r = scan(dir / "work", {"--split", "out", input});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path folder = dir / "work" / "out";
    std::string shown = "out";
    for (const std::string& part : under) {
        folder /= part;
        shown += sep + part;
    }
    std::vector<std::string> want;
    for (const auto& [at, c] : a.containers) {
        want.push_back(split_into(shown, at));
        expect_split(folder / hex_of(at), "rip.bin", c);
    }
    EXPECT_EQ(states_of(r.out), want) << r.out;
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"up", "work"}));
    EXPECT_EQ(files_in(dir / "up"), std::set<std::string>{"rip.bin"});
    EXPECT_EQ(files_in(dir / "work"), (std::set<std::string>{"@odd", "out", "x"}));
}

INSTANTIATE_TEST_SUITE_P(
    ScanSplit, Within,
    testing::Values(WithinCase{"Up", ".." + sep + "up" + sep + "rip.bin", {"@up", "up", "rip.bin"}},
                    WithinCase{"AnAtFirst", "@odd" + sep + "rip.bin", {"@@odd", "rip.bin"}},
                    WithinCase{"DotsAndDoubledSeparators", "." + sep + "x" + sep + sep + "." + sep + "rip.bin",
                               {"x", "rip.bin"}},
                    WithinCase{"FromTheRoot", "ROOT/up/rip.bin", {"ROOT", "up", "rip.bin"}}),
    [](const testing::TestParamInfo<WithinCase>& info) { return info.param.name; });

// A batch run again after it was cut short: the splits it finished are
// skipped, said so and counted, and those it had not made are made; a
// .partial folder it left stays. A file given twice is split once.
TEST_F(ScanSplit, ARerunSkipsWhatWasSplitAndMakesTheRest) {
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult first = scan(dir.path(), {"--split", "out", "rip.bin"});
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path kept = dir / "out" / "rip.bin" / hex_of(a.at(0)) / "rip.bin_000";
    const auto written = fs::last_write_time(kept);
    fs::rename(dir / "out" / "rip.bin" / hex_of(a.at(1)), dir / "out" / "rip.bin" / (hex_of(a.at(1)) + ".partial"));
    const RunResult again = scan(dir.path(), {"--split", "out", "rip.bin", "rip.bin"});
    EXPECT_EQ(again.status, 0) << again.err;
    const std::string skipped = "complete, already split into " + out_rip + sep;
    const std::vector<std::string> want{skipped + hex_of(a.at(0)) + sep, split_into(out_rip, a.at(1)),
                                        skipped + hex_of(a.at(2)) + sep, skipped + hex_of(a.at(0)) + sep,
                                        skipped + hex_of(a.at(1)) + sep, skipped + hex_of(a.at(2)) + sep};
    EXPECT_EQ(states_of(again.out), want) << again.out;
    EXPECT_NE(again.out.find("; 3 split, 0 failed\n"), std::string::npos) << again.out;
    for (const auto& [at, c] : a.containers) expect_split(dir / "out" / "rip.bin" / hex_of(at), "rip.bin", c);
    EXPECT_EQ(fs::last_write_time(kept), written);
    EXPECT_TRUE(fs::is_directory(dir / "out" / "rip.bin" / (hex_of(a.at(1)) + ".partial")));
}

// A tree of hundreds of files, many of one base name and each with a
// container at 0x0, split with -r: every one once, the tree kept under DIR,
// nothing left half done.
TEST_F(ScanSplit, ATreeOfHundredsOfFilesSplitsEachOnce) {
    Archive a;
    a.add(sample(2, 1));
    a.random(20);
    a.add(sample(1, 2));
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        char folder[16], base[32];
        std::snprintf(folder, sizeof folder, "f%d", i % 30);
        std::snprintf(base, sizeof base, i < 30 ? "music.bin" : "take%d.bin", i);
        fs::create_directories(dir / "tree" / folder);
        write_bytes(dir / "tree" / folder / base, a.bytes);
        inputs.push_back(folder + sep + base);
    }
    const RunResult r = scan(dir.path(), {"-q", "-j", "8", "-r", "--split", "out", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(states_of(r.out).size(), 2 * inputs.size());
    std::size_t folders = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
        folders += entry.is_directory() && entry.path().filename().string().rfind("0x", 0) == 0;
    }
    EXPECT_EQ(folders, 600u);
    for (const std::string& input : inputs) {
        const fs::path within = dir / "out" / "tree" / input;
        const std::string base = fs::path(input).filename().string();
        for (const auto& [at, c] : a.containers) expect_split(within / hex_of(at), base, c);
    }
}

// DIR inside the tree that -r walks is passed over, noted: a split's outputs
// are never taken for inputs, by that run or by the next.
TEST_F(ScanSplit, DIRInsideTheTreeIsPassedOver) {
    const Archive a = three();
    fs::create_directory(dir / "tree");
    write_bytes(dir / "tree" / "rip.bin", a.bytes);
    const std::string out = "tree" + sep + "out";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const RunResult r = scan(dir.path(), {"-r", "--split", out, "tree"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Quorvane-scan: " + out + ": skipped: the folder of --split\n");
        EXPECT_EQ(states_of(r.out).size(), 3u) << r.out;
        EXPECT_EQ(files_in(dir / "tree" / "out"), std::set<std::string>{"tree"});
        EXPECT_EQ(files_in(dir / "tree" / "out" / "tree"), std::set<std::string>{"rip.bin"});
    }
}

// ---- What is in the way --------------------------------------------------------------

// Whatever is at DIR/<hex> already is left as it is, and that split fails;
// the others go on.
struct InTheWay {
    const char* name;
    void (*plant)(const fs::path& dir, const fs::path& at);  // puts it at `at`; dir is the test's folder
    bool posix_only = false;
};

void PrintTo(const InTheWay& c, std::ostream* out) { *out << c.name; }

class Planted : public testing::TestWithParam<InTheWay> {};

TEST_P(Planted, IsLeftAsItIsAndThatSplitFails) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    if (!case_runs_here(GetParam().name, GetParam().posix_only ? "any user may make symbolic links" : nullptr)) return;
    TempDir dir;
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    fs::create_directory(dir / "elsewhere");
    write_bytes(dir / "elsewhere" / "kept", Bytes{1, 2, 3});
    fs::create_directories(dir / "out" / "rip.bin");
    const fs::path at = dir / "out" / "rip.bin" / hex_of(a.at(1));
    GetParam().plant(dir.path(), at);
    const auto before = fs::symlink_status(at).type();
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> want{split_into(out_rip, a.at(0)),
                                        "complete, split failed: " + out_rip + sep + hex_of(a.at(1)) + " is in the way",
                                        split_into(out_rip, a.at(2))};
    EXPECT_EQ(states_of(r.out), want) << r.out;
    EXPECT_EQ(fs::symlink_status(at).type(), before);
    EXPECT_EQ(files_in(dir / "elsewhere"), std::set<std::string>{"kept"});
    EXPECT_EQ(read_bytes(dir / "elsewhere" / "kept"), (Bytes{1, 2, 3}));
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), (std::set<std::string>{hex_of(a.at(0)), hex_of(a.at(1)), hex_of(a.at(2))}));
    EXPECT_EQ(read_bytes(dir / "rip.bin"), a.bytes);
    EXPECT_EQ(names_of_file_under(dir / "out", dir / "rip.bin"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    ScanSplit, Planted,
    testing::Values(
        InTheWay{"AnEmptyFolder", [](const fs::path&, const fs::path& at) { fs::create_directory(at); }},
        InTheWay{"AFolderWithAFile",
                 [](const fs::path&, const fs::path& at) {
                     fs::create_directory(at);
                     write_bytes(at / "rip.bin", Bytes{9});
                 }},
        InTheWay{"AFile", [](const fs::path&, const fs::path& at) { write_bytes(at, Bytes{9}); }},
        InTheWay{"ALinkToAFolderElsewhere",
                 [](const fs::path& dir, const fs::path& at) { fs::create_directory_symlink(dir / "elsewhere", at); },
                 true},
        InTheWay{"ALinkThatLeadsNowhere",
                 [](const fs::path& dir, const fs::path& at) { fs::create_symlink(dir / "nothing", at); }, true}),
    [](const testing::TestParamInfo<InTheWay>& info) { return info.param.name; });

// A symbolic link where the input's folder under DIR would go (here to a
// folder that holds the input) is never followed: it stays as it was, and
// every split of that input fails.
TEST_F(ScanSplit, ALinkWhereTheInputsFolderWouldGoStays) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets any user make symbolic links";
    const Archive a = three();
    fs::create_directories(dir / "data");
    write_bytes(dir / "data" / "rip.bin", a.bytes);
    fs::create_directories(dir / "out" / "data");
    fs::create_directory_symlink("../../data", dir / "out" / "data" / "rip.bin");
    const RunResult r = scan(dir.path(), {"--split", "out", "data/rip.bin"});
    EXPECT_EQ(r.status, 1);
    const std::string failed = "complete, split failed: out/data/rip.bin is in the way";
    EXPECT_EQ(states_of(r.out), (std::vector<std::string>{failed, failed, failed})) << r.out;
    EXPECT_EQ(fs::read_symlink(dir / "out" / "data" / "rip.bin"), fs::path("../../data"));
    EXPECT_EQ(files_in(dir / "data"), std::set<std::string>{"rip.bin"});
    EXPECT_EQ(read_bytes(dir / "data" / "rip.bin"), a.bytes);
    EXPECT_EQ(fs::hard_link_count(dir / "data" / "rip.bin"), 1u);
}

// A folder of a split cut short before (DIR/<hex>.partial) is never used or
// removed: the split goes to a name of its own beside it.
TEST_F(ScanSplit, APartialFolderFromBeforeIsLeftAlone) {
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const fs::path partial = dir / "out" / "rip.bin" / (hex_of(a.at(0)) + ".partial");
    fs::create_directories(partial);
    write_bytes(partial / "rip.bin_000", Bytes{7});
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_split(dir / "out" / "rip.bin" / hex_of(a.at(0)), "rip.bin", a.containers[0].second);
    EXPECT_EQ(files_in(partial), std::set<std::string>{"rip.bin_000"});
    EXPECT_EQ(read_bytes(partial / "rip.bin_000"), Bytes{7});
    EXPECT_EQ(files_in(dir / "out" / "rip.bin").size(), 4u);
}

// ---- Splits that fail ------------------------------------------------------------------

// The second container's stream 1 is larger than a file may grow: the real
// Quorvane fails there (status 1, with its report), or is killed by the
// signal; the failed split leaves nothing, and the other two are split.
struct Failing {
    const char* name;
    bool ignore_sigxfsz;
    const char* state;  // of the second container
    const char* err;    // pattern of standard error
};

void PrintTo(const Failing& c, std::ostream* out) { *out << c.name; }

class Fails : public testing::TestWithParam<Failing> {};

Archive with_a_big_stream() {
    Archive a;
    a.random(99);
    a.add(sample(2, 2));
    a.random(20);
    a.add(with_pieces(2, {{10, 6000}, {10, 10}}));
    a.random(20);
    a.add(sample(2, 1));
    return a;
}

TEST_P(Fails, TheFailedSplitIsListedAndLeavesNothing) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    if (!posix_host) GTEST_SKIP() << "POSIX alone has a file size limit to set";
    TempDir dir;
    const Archive a = with_a_big_stream();
    write_bytes(dir / "rip.bin", a.bytes);
    Environment env;
    env.file_size_limit = 4096;
    env.ignore_sigxfsz = GetParam().ignore_sigxfsz;
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> states = states_of(r.out);
    ASSERT_EQ(states.size(), 3u) << r.out;
    EXPECT_EQ(states[0], split_into(out_rip, a.at(0)));
    EXPECT_EQ(states[1], GetParam().state);
    EXPECT_EQ(states[2], split_into(out_rip, a.at(2)));
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), (std::set<std::string>{hex_of(a.at(0)), hex_of(a.at(2))}));
    EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
    EXPECT_EQ(last_line(r.out), "# rip.bin: 3 found: 3 complete, 0 cut short, 0 broken; false starts: 0; inside "
                                "complete ones: 0; 2 split, 1 failed");
}

INSTANTIATE_TEST_SUITE_P(
    ScanSplit, Fails,
    testing::Values(Failing{"QuorvaneEndsWithStatus1", true, "complete, split failed: Quorvane ended with status 1",
                            "(Quorvane|util)\\.cpp:[0-9]+:[a-z_]+: ?f(write|close): File too large\n"},
                    Failing{"QuorvaneIsKilledByASignal", false,
                            "complete, split failed: Quorvane killed by signal 25 (File size limit exceeded)", ""}),
    [](const testing::TestParamInfo<Failing>& info) { return info.param.name; });

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With the listing and the reports in one file (>log 2>&1), every report
// comes just before the line of its split, after the header and every line
// before it, wherever the failed split lies.
struct ReportPlace {
    const char* name;
    bool big_first;  // the container that fails is the first, not the second
};

void PrintTo(const ReportPlace& c, std::ostream* out) { *out << c.name; }

class ReportInOneLog : public testing::TestWithParam<ReportPlace> {};

TEST_P(ReportInOneLog, ComesJustBeforeItsSplitsLine) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    if (!posix_host) GTEST_SKIP() << "POSIX alone has a file size limit to set";
    TempDir dir;
    Archive a;
    a.random(99);
    if (GetParam().big_first) a.add(with_pieces(2, {{10, 6000}, {10, 10}}));
    a.add(sample(2, 2));
    a.random(20);
    if (!GetParam().big_first) a.add(with_pieces(2, {{10, 6000}, {10, 10}}));
    a.random(20);
    a.add(sample(2, 1));
    write_bytes(dir / "rip.bin", a.bytes);
    Environment env;
    env.file_size_limit = 4096;
    env.ignore_sigxfsz = true;
    env.stdout_in_dir = "log";
    env.stdout_flags = O_WRONLY | O_CREAT | O_APPEND;
    env.stderr_in_dir = "log";
    env.stderr_flags = O_WRONLY | O_CREAT | O_APPEND;
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    const std::string log = read_text(dir / "log");
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 7u) << log;
    EXPECT_EQ(lines[0], "# rip.bin");
    EXPECT_EQ(lines[1].rfind("#     offset", 0), 0u) << log;
    const std::size_t report = GetParam().big_first ? 2 : 3;
    if (!GetParam().big_first) {
        EXPECT_NE(lines[2].find(split_into(out_rip, a.at(0))), std::string::npos) << log;
    }
    EXPECT_TRUE(std::regex_match(lines[report], std::regex("(Quorvane|util)\\.cpp:[0-9]+:[a-z_]+: ?f(write|close): File too large")))
        << log;
    EXPECT_NE(lines[report + 1].find("split failed: Quorvane ended with status 1"), std::string::npos) << log;
    EXPECT_NE(lines[5].find(split_into(out_rip, a.at(2))), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(ScanSplit, ReportInOneLog,
                         testing::Values(ReportPlace{"TheFirstSplitFails", true},
                                         ReportPlace{"TheSecondSplitFails", false}),
                         [](const testing::TestParamInfo<ReportPlace>& info) { return info.param.name; });

// Many splits at once that end in another order than they were started,
// some of them failing: the listing keeps its offset order, and each failed
// split's report, in Quorvane's own words, comes just before its line, with
// the listing and the reports in one file. The Quorvane here stands in for
// the real one: the earlier a container, the longer it takes, and every
// third one fails.
TEST_F(ScanSplit, SplitsThatEndOutOfOrderAreListedInOrderEachReportBeforeItsLine) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
    Archive a;
    for (std::uint32_t k = 0; k < 24; ++k) {
        a.random(5 + k % 7);
        a.add(sample(1 + k % 3, 1 + k % 2));
    }
    std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncase \"$2\" in\n";
    for (std::size_t k = 0; k < a.containers.size(); ++k) {
        char pause[16];
        std::snprintf(pause, sizeof pause, "0.%03u", unsigned(8 - k % 8) * 30);
        script += hex_of(a.at(k)) + ") sleep " + pause + ";";
        if (k % 3 == 1) script += " echo \"Quorvane: no split at $2\" >&2; exit 1;";
        script += ";\n";
    }
    script += "esac\nexit 0\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    write_bytes(dir / "rip.bin", a.bytes);
    Environment env;
    env.stdout_in_dir = "log";
    env.stdout_flags = O_WRONLY | O_CREAT | O_APPEND;
    env.stderr_in_dir = "log";
    env.stderr_flags = O_WRONLY | O_CREAT | O_APPEND;
    const RunResult r = run_program(scanner, dir.path(), {"-j", "8", "--split", "out", "rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    const std::string log = read_text(dir / "log");
    std::vector<std::string> want = {"# rip.bin"};
    std::set<std::string> made;
    for (std::size_t k = 0; k < a.containers.size(); ++k) {
        if (k % 3 == 1) {
            want.push_back("Quorvane: no split at " + hex_of(a.at(k)));
            want.push_back("complete, split failed: Quorvane ended with status 1");
        } else {
            want.push_back(split_into(out_rip, a.at(k)));
            made.insert(hex_of(a.at(k)));
        }
    }
    want.push_back("# rip.bin: 24 found: 24 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: "
                   "0; 16 split, 8 failed");
    // Each listing line by its state, the header's second line left out.
    std::vector<std::string> got;
    for (const std::string& line : lines_of(log)) {
        if (line.rfind("#     offset", 0) == 0) continue;
        const std::vector<std::string> state = states_of(line);
        got.push_back(line[0] == '#' || line.rfind("Quorvane:", 0) == 0 || state.empty() ? line : state[0]);
    }
    EXPECT_EQ(got, want) << log;
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), made);
    EXPECT_EQ(names_of_file_under(dir / "out", dir / "rip.bin"), std::vector<std::string>{});
}

// The Quorvanes start with the signals the scanner was started with, none
// held, though the threads that start them take none. The stand-in is an
// awk program, as the shell clears the signals held as it starts.
TEST_F(ScanSplit, QuorvaneStartsWithNoSignalHeld) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
    if (!fs::exists("/proc/self/status") || !fs::exists("/usr/bin/awk"))
        GTEST_SKIP() << "no /proc/PID/status here to read the signals held, or no awk to read it";
    const std::string script =
        "#!/usr/bin/awk -f\nBEGIN { if (ARGC < 2) exit 0; while ((getline line < \"/proc/self/status\") > 0) "
        "if (line ~ /^SigBlk:/) print line > \"/dev/stderr\"; exit 1 }\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult r = run_program(scanner, dir.path(), {"-j", "2", "--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    // What the stand-in says started as the scanner is.
    const RunResult alone = run_program((dir / "bin" / splitter_name).string(), dir.path(), {"rip.bin", "0"});
    ASSERT_EQ(alone.err.rfind("SigBlk:\t", 0), 0u) << alone.err;
    EXPECT_EQ(r.err, alone.err + alone.err + alone.err);
}

// A Quorvane that could not run says why, in a report of the scanner's own:
// with too few descriptors for the pipe of its report, or where the system
// could not load it (its loader's status, 127, is not taken for a failed
// split of Quorvane's own; what the loader wrote comes just before the line).
TEST_F(ScanSplit, WithTooFewDescriptorsForItsReportQuorvaneCannotRun) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has a limit on open descriptors to set";
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    // Its standard three, the input and whatever this test hands down: no
    // room for the two ends of a pipe.
    Environment env;
    env.open_files = 4 + inherited_descriptors(64);
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    const std::string why = "complete, split failed: cannot run Quorvane: " + std::string(std::strerror(EMFILE));
    EXPECT_EQ(states_of(r.out), (std::vector<std::string>{why, why, why})) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), std::set<std::string>{});
}

TEST_F(ScanSplit, AQuorvaneTheSystemCouldNotLoadIsSaidToBeSo) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
    const std::string loader = "Quorvane: error while loading shared libraries: libc.so.6: cannot open shared object "
                               "file: Too many open files";
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\nprintf '" + loader + "' >&2\nexit 127\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult r = run_program(scanner, dir.path(), {"-j", "2", "--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    const std::string why = "complete, split failed: cannot run Quorvane: the system could not load it (status 127)";
    EXPECT_EQ(states_of(r.out), (std::vector<std::string>{why, why, why})) << r.out;
    // Each report whole and with its newline, though the loader gave none.
    EXPECT_EQ(r.err, loader + "\n" + loader + "\n" + loader + "\n");
}

// An input named as Quorvane once named its report is split as any other.
TEST_F(ScanSplit, AnInputNamedAsAReportIsSplit) {
    const Archive a = three();
    write_bytes(dir / "Quorvane.report", a.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "Quorvane.report"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [at, c] : a.containers)
        expect_split(dir / "out" / "Quorvane.report" / hex_of(at), "Quorvane.report", c);
}

// A finished split's folder gets what the user's umask gives a new folder,
// not the private access it had while it was made.
TEST_F(ScanSplit, AFinishedFolderGetsTheUsersUmask) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has a umask";
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    for (const unsigned mask : {022u, 027u, 077u}) {
        const std::string out = "out" + std::to_string(mask);
        const auto before = ::umask(static_cast<mode_t>(mask));
        const RunResult r = scan(dir.path(), {"--split", out, "rip.bin"});
        ::umask(before);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(static_cast<unsigned>(fs::status(dir / out / "rip.bin").permissions()), 0777u & ~mask)
            << "umask " << mask;
        for (const auto& [at, c] : a.containers)
            EXPECT_EQ(static_cast<unsigned>(fs::status(dir / out / "rip.bin" / hex_of(at)).permissions()), 0777u & ~mask)
                << "umask " << mask;
    }
}

// An input replaced after its scan (here by the first Quorvane, before it
// runs) is never split from the other file: the later splits are refused,
// whether they link the input or copy from it.
struct Replaced {
    const char* name;
    bool copied;  // DIR on another file system than the input
};

void PrintTo(const Replaced& c, std::ostream* out) { *out << c.name; }

class ReplacedInput : public testing::TestWithParam<Replaced> {};

TEST_P(ReplacedInput, IsRefused) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
#ifdef _WIN32
    GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
#else
    TempDir dir;
    fs::path out = dir / "out";
    if (GetParam().copied) {
        struct stat here {}, there {};
        if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
            GTEST_SKIP() << "/dev/shm is not another file system than " << dir.path();
        out = fs::path("/dev/shm") / ("quorvane-replaced-" + dir.path().filename().string());
    }
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    Bytes other = a.bytes;
    for (std::uint8_t& b : other) b = static_cast<std::uint8_t>(b ^ 0x5a);
    write_bytes(dir / "other", other);
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\n[ -e '" + (dir / "other").string() + "' ] && mv '" +
                               (dir / "other").string() + "' '" + (dir / "rip.bin").string() + "'\nexec '" +
                               QUORVANE_EXE + "' \"$@\"\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    const RunResult r = run_program(scanner, dir.path(), {"-j", "1", "--split", out.string(), "rip.bin"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want{split_into(out.string() + "/rip.bin", a.at(0))};
    for (std::size_t k = 1; k < 3; ++k)
        want.push_back("complete, split failed: " +
                       (GetParam().copied ? "cannot link " + out.string() + "/rip.bin/" + hex_of(a.at(k)) +
                                                ".partial/rip.bin (" + std::strerror(EXDEV) + ") or copy the container there: "
                                          : std::string()) +
                       "the input is no longer the file scanned");
    EXPECT_EQ(states_of(r.out), want) << r.out;
    expect_split(out / "rip.bin" / hex_of(a.at(0)), "rip.bin", a.containers[0].second);
    EXPECT_EQ(files_in(out / "rip.bin"), std::set<std::string>{hex_of(a.at(0))});
    EXPECT_EQ(read_bytes(dir / "rip.bin"), other);
    if (GetParam().copied) fs::remove_all(out);
#endif
}

INSTANTIATE_TEST_SUITE_P(ScanSplit, ReplacedInput,
                         testing::Values(Replaced{"Linked", false}, Replaced{"Copied", true}),
                         [](const testing::TestParamInfo<Replaced>& info) { return info.param.name; });

// A file written in place during its scan, its size the same (here by the
// first Quorvane, before it runs), is said to have changed; one that is not
// written is not.
TEST_F(ScanSplit, AFileWrittenInPlaceDuringItsScanIsSaidToHaveChanged) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
    const Archive a = three();
    for (const bool written : {false, true}) {
        const std::string name = written ? "written.bin" : "kept.bin";
        write_bytes(dir / name, a.bytes);
        // An hour back, so that the write is sure to move the time on.
        fs::last_write_time(dir / name, fs::last_write_time(dir / name) - std::chrono::hours(1));
        const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\n" +
                                   (written ? "[ -e '" + (dir / "once").string() + "' ] || { : > '" + (dir / "once").string() +
                                                  "'; printf 'XYZ' | dd of='" + (dir / name).string() +
                                                  "' bs=1 seek=3 conv=notrunc 2>/dev/null; }\n"
                                            : std::string()) +
                                   "exec '" + QUORVANE_EXE + "' \"$@\"\n";
        const TempDir bin;
        const std::string scanner = scanner_beside(bin, script.c_str());
        const RunResult r = run_program(scanner, dir.path(), {"-j", "1", "--split", "out-" + name, name});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string notice = "# " + name +
                                   ": changed during the scan, its size the same; the listing may match neither its "
                                   "old bytes nor its new ones\n";
        EXPECT_EQ(r.out.find(notice) != std::string::npos, written) << r.out;
        EXPECT_EQ(r.out.find("changed size"), std::string::npos) << r.out;
    }
}

// A link's path of 4,096 bytes, one more than the system takes, is refused
// before anything leads to the input, and the split leaves nothing.
TEST_F(ScanSplit, ALinkPathTooLongIsRefused) {
    if (!posix_host) GTEST_SKIP() << "the path bound of 4,096 bytes is POSIX's";
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    // DIR/rip.bin/<hex>.partial/rip.bin, with DIR as "out" and "/." many
    // times over; the later splits' links, of longer offsets, are longer still.
    const std::string tail = "/rip.bin/" + hex_of(a.at(0)) + ".partial/rip.bin";
    std::string out = "out";
    while (out.size() + tail.size() + 2 <= 4096) out += "/.";
    if (out.size() + tail.size() < 4096) out += "/";
    ASSERT_EQ(out.size() + tail.size(), 4096u);
    const RunResult r = scan(dir.path(), {"-j", "1", "--split", out, "rip.bin"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want;
    for (std::size_t k = 0; k < 3; ++k)
        want.push_back("complete, split failed: cannot link " + out + "/rip.bin/" + hex_of(a.at(k)) +
                       ".partial/rip.bin: " + std::strerror(ENAMETOOLONG));
    EXPECT_EQ(states_of(r.out), want) << r.out;
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), std::set<std::string>{});
    EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
}

#ifdef __linux__
// A finished split's line is written as soon as it and every split before
// it are done, not only at the end of the run: here through a pipe, whose
// reader copies what comes into a file, the second Quorvane waits for the
// first split's line to be there before it splits.
TEST_F(ScanSplit, AFinishedSplitsLineComesAtOnceThroughAPipe) {
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const fs::path seen = dir / "seen";
    std::thread reader([&] {
        const int in = ::open((dir / "fifo").c_str(), O_RDONLY | O_CLOEXEC);
        const int copy = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        char block[4096];
        for (ssize_t got; in != -1 && (got = ::read(in, block, sizeof block)) > 0;)
            if (::write(copy, block, static_cast<std::size_t>(got)) != got) break;
        ::close(copy);
        ::close(in);
    });
    // Ten seconds at most, then the second split fails.
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\nif [ \"$2\" = " + hex_of(a.at(1)) +
                               " ]; then\n  i=0\n  until grep -q 'split into out/rip.bin/" + hex_of(a.at(0)) + "/' '" +
                               seen.string() + "' 2>/dev/null; do\n    i=$((i + 1)); [ $i -gt 200 ] && exit 3\n"
                               "    sleep 0.05\n  done\nfi\nexec '" + QUORVANE_EXE + "' \"$@\"\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    Environment env;
    env.stdout_in_dir = "fifo";
    env.stdout_flags = O_WRONLY;
    const RunResult r = run_program(scanner, dir.path(), {"-j", "2", "--split", "out", "rip.bin"}, env);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(states_of(read_text(seen)), (std::vector<std::string>{split_into(out_rip, a.at(0)), split_into(out_rip, a.at(1)),
                                                                      split_into(out_rip, a.at(2))}));
}

// A disk of its own, of a few pages, for the rest of this test program: the
// test process moves into a mount namespace of its own (it has one thread
// here), where a tmpfs is mounted on a folder for as long as the object
// lives.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size) : at_(at) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no private mount namespace here: ") + std::strerror(errno);
            return;
        }
        fs::create_directory(at_);
        if (::mount("quorvane-test", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            why_ = std::string("cannot mount tmpfs: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // Empty unless the disk could not be had.
    const std::string& why_not() const { return why_; }

    // Fills what is left of the disk with the file name.
    void fill(const std::string& name) const {
        const int fd = ::open((at_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::vector<char> block(4096, 'x');
        while (fd != -1 && ::write(fd, block.data(), block.size()) > 0) {
        }
        for (std::size_t size = 512; fd != -1 && size > 0; size /= 2)
            while (::write(fd, block.data(), size) > 0) {
            }
        ::close(fd);
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// The output folder's disk is full: every split fails with Quorvane's own
// report, whole, with its newline, just before the line of its split, one
// split at a time or eight at once.
class FullDisk : public testing::TestWithParam<const char*> {};

TEST_P(FullDisk, EachSplitsReportComesWholeJustBeforeItsLine) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    TempDir dir;
    const SmallDisk disk(dir / "disk", "256k");
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    Archive a;
    for (std::uint32_t k = 0; k < 12; ++k) {
        a.random(30 + k);
        a.add(with_pieces(2, {{3000 + k, 2000}, {10, 10}}));
    }
    write_bytes(dir / "disk" / "rip.bin", a.bytes);
    disk.fill("filler");
    Environment env;
    env.stdout_in_dir = "log";
    env.stdout_flags = O_WRONLY | O_CREAT | O_APPEND;
    env.stderr_in_dir = "log";
    env.stderr_flags = O_WRONLY | O_CREAT | O_APPEND;
    const RunResult r = scan(dir.path(), {"-j", GetParam(), "--split", "disk/out", "disk/rip.bin"}, env);
    fs::remove(dir / "disk" / "filler");
    EXPECT_EQ(r.status, 1);
    const std::string log = read_text(dir / "log");
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2 + 2 * a.containers.size() + 1) << log;
    const std::regex report("(Quorvane|util)\\.cpp:[0-9]+:[a-z_]+: ?f(write|close)( output [^:]*)?: " +
                            std::string(std::strerror(ENOSPC)));
    for (std::size_t k = 0; k < a.containers.size(); ++k) {
        EXPECT_TRUE(std::regex_match(lines[2 + 2 * k], report)) << log;
        EXPECT_NE(lines[3 + 2 * k].find("complete, split failed: Quorvane ended with status 1"), std::string::npos)
            << log;
    }
    EXPECT_EQ(names_of_file_under(dir / "disk" / "out", dir / "disk" / "rip.bin"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ScanSplit, FullDisk, testing::Values("1", "8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("Jobs") + info.param;
                         });

// Where no hard link can be made (DIR on another file system), the copy of
// the container that fails as it is closed (a full disk) is reported with
// its cause, and no Quorvane runs on what was copied.
TEST(ScanSplitCopy, AFailedCloseOfTheCopyIsReportedWithItsCause) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    TempDir dir;
    const SmallDisk disk(dir / "disk", "64k");
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    fs::create_directory(dir / "disk" / "out");
    disk.fill("filler");
    const RunResult r = scan(dir.path(), {"-j", "1", "--split", "disk/out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want;
    for (std::size_t k = 0; k < 3; ++k)
        want.push_back("complete, split failed: cannot link disk/out/rip.bin/" + hex_of(a.at(k)) + ".partial/rip.bin (" +
                       std::strerror(EXDEV) + ") or copy the container there: " + std::strerror(ENOSPC));
    EXPECT_EQ(states_of(r.out), want) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_in(dir / "disk" / "out" / "rip.bin"), std::set<std::string>{});
}
#endif

// ---- Refusals before anything is made --------------------------------------------------

struct Refusal {
    const char* name;
    const char* quorvane;  // the file beside a copy of the scanner; null: the build's, none: ""
    std::vector<std::string> args;
    const char* err;       // pattern of standard error
    bool posix_only = false;
    int status = 1;        // 2: a usage error
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, BeforeTheFolderIsMade) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    if (!case_runs_here(GetParam().name, GetParam().posix_only ? "a program of any bytes can be marked to run" : nullptr))
        return;
    TempDir dir;
    write_bytes(dir / "rip.bin", three().bytes);
    std::string scanner = QUORVANE_SCAN_EXE;
    if (GetParam().quorvane != nullptr) {
        const std::string text = GetParam().quorvane;
        scanner = scanner_beside(dir, text == "none" ? nullptr : text.c_str());
    }
    const RunResult r = run_program(scanner, dir.path(), GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    ScanSplit, Refused,
    testing::Values(
        Refusal{"NoQuorvaneBeside", "none", {"--split", "out", "rip.bin"},
                "Quorvane-scan: .*Quorvane(\\.exe)?: no Quorvane to split with: No such file or directory\n"},
        Refusal{"AQuorvaneThatIsNoProgram", "\x7f" "ELF, but no more", {"--split", "out", "rip.bin"},
                "Quorvane-scan: .*Quorvane: cannot run Quorvane to split with: Exec format error\n",
                true},
        Refusal{"StandardInput", nullptr, {"--split", "out", "rip.bin", "-"},
                "Quorvane-scan: -: --split cannot read standard input again\n"},
        Refusal{"NoJobs", nullptr, {"-j", "0", "--split", "out", "rip.bin"},
                "usage: .*\nQuorvane-scan: -j takes a number of splits from 1 to 64, not 0; try 'Quorvane-scan --help'\n",
                false, 2},
        Refusal{"TooManyJobs", nullptr, {"--split", "out", "-j", "65", "rip.bin"},
                "usage: .*\nQuorvane-scan: -j takes a number of splits from 1 to 64, not 65; try 'Quorvane-scan --help'\n",
                false, 2},
        Refusal{"JobsThatAreNoNumber", nullptr, {"--split", "out", "-j", "4x", "rip.bin"},
                "usage: .*\nQuorvane-scan: -j takes a number of splits from 1 to 64, not 4x; try 'Quorvane-scan --help'\n",
                false, 2}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(ScanSplit, AFifoIsRefusedBeforeTheFolderIsMade) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    const FifoFeeder feeder(dir / "fifo", three().bytes);
    write_bytes(dir / "rip.bin", three().bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin", "fifo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: fifo: --split cannot read it again\n")))
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The feeder waits for a reader: this one takes its bytes.
    scan(dir.path(), {"fifo"});
}

// ---- Interrupts --------------------------------------------------------------------------

// A signal that ends the scanner while a split runs (here sent by the
// Quorvane beside it, which notes its process number and then sleeps) ends
// it by that signal, and leaves no name that leads to the input: the link is
// removed, the running Quorvane is ended and gone before the scanner is, and
// the split's folder keeps the name that says it is not done. Every signal
// whose default action ends the process is one.
struct Interrupt {
    const char* name;
    int signal;
};

void PrintTo(const Interrupt& c, std::ostream* out) { *out << c.name; }

class Interrupted : public testing::TestWithParam<Interrupt> {};

TEST_P(Interrupted, EndsTheSplitAndLeavesNoLinkToTheInput) {
#ifdef _WIN32
    GTEST_SKIP() << "a console event cannot be sent to a program under test here";
#else
    if (!splits_run()) GTEST_SKIP() << no_splits;
    // The signals that dump core dump none here.
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    const struct rlimit no_core{0, core.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
    TempDir dir;
    const fs::path pid_file = dir / "quorvane.pid";
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 1\necho $$ > '" + pid_file.string() + "'\nkill -" +
                               std::to_string(GetParam().signal) + " $PPID\nexec sleep 20\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    const Archive a = three();
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult r = run_program(scanner, dir.path(), {"-j", "1", "--split", "out", "rip.bin"});
    ::setrlimit(RLIMIT_CORE, &core);
    EXPECT_EQ(r.signal, GetParam().signal) << r.status << " " << r.err;
    // The Quorvane that ran is gone, not even left for another to reap.
    const std::string pid = read_text(pid_file);
    ASSERT_FALSE(pid.empty());
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), 0), -1) << "Quorvane " << pid << " is still there";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
    EXPECT_EQ(names_of_file_under(dir / "out", dir / "rip.bin"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out" / "rip.bin" / hex_of(a.at(0))));
    EXPECT_TRUE(fs::is_directory(dir / "out" / "rip.bin" / (hex_of(a.at(0)) + ".partial")));
    EXPECT_EQ(read_bytes(dir / "rip.bin"), a.bytes);
#endif
}

// The same with four Quorvanes running at once, each started from a thread
// of its own: every one is ended and gone, and no link is left.
TEST_F(ScanSplit, AnInterruptEndsEveryRunningSplit) {
    if (!posix_host) GTEST_SKIP() << "a console event cannot be sent to a program under test here";
#ifndef _WIN32
    const fs::path pid_file = dir / "quorvane.pids";
    // The fourth to start ends the scanner.
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\necho $$ >> '" + pid_file.string() +
                               "'\n[ \"$(wc -l < '" + pid_file.string() + "')\" -ge 4 ] && kill -TERM $PPID\n" +
                               "exec sleep 20\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    Archive a;
    for (std::uint32_t k = 0; k < 8; ++k) {
        a.random(20);
        a.add(sample(2, 1 + k % 3));
    }
    write_bytes(dir / "rip.bin", a.bytes);
    const RunResult r = run_program(scanner, dir.path(), {"-j", "4", "--split", "out", "rip.bin"});
    EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
    const std::vector<std::string> pids = lines_of(read_text(pid_file));
    EXPECT_EQ(pids.size(), 4u);
    for (const std::string& pid : pids) {
        errno = 0;
        EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), 0), -1) << "Quorvane " << pid << " is still there";
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
    EXPECT_EQ(names_of_file_under(dir / "out", dir / "rip.bin"), std::vector<std::string>{});
    std::set<std::string> partial;
    for (std::size_t k = 0; k < 4; ++k) partial.insert(hex_of(a.at(k)) + ".partial");
    EXPECT_EQ(files_in(dir / "out" / "rip.bin"), partial);
    EXPECT_EQ(read_bytes(dir / "rip.bin"), a.bytes);
#endif
}

// A run that ends with a report of its own while a split runs (here out of
// memory, under a limit on the address space found by trying) ends that
// Quorvane and leaves no link to the input. The input is a container, whose
// split starts at once, then lead-ins 100 bytes apart whose first chunks
// claim to run past the input's end, so that the scan holds ever more walks.
TEST_F(ScanSplit, ARunThatEndsWithItsOwnReportEndsItsSplitsAndLeavesNoLink) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone lets a script stand in for Quorvane";
#ifndef _WIN32
    if (std::string(QUORVANE_EMULATOR) != "") GTEST_SKIP() << "the emulator itself needs more address space";
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "a sanitized scanner needs more address space than any limit here";
#endif
    // The stand-in leaves its process number in the folder it runs in, the
    // split's, which each try makes anew.
    const std::string script = "#!/bin/sh\n[ $# -eq 0 ] && exit 0\necho $$ > quorvane.pid\nexec sleep 5\n";
    const std::string scanner = scanner_beside(dir, script.c_str());
    Archive a;
    a.random(50);
    a.add(sample(2, 2));
    Bytes& b = a.bytes;
    constexpr std::uint32_t piece = 1u << 26;
    while (b.size() < (12u << 20)) {
        const std::size_t at = b.size();
        b.resize(at + 100, 'H');
        for (std::size_t k = at + 48; k < at + 84; ++k) b[k] = 0;
        b[at + 51] = 1;  // one stream
        const std::uint32_t fields[] = {12 + piece, 3, 0, piece};  // first chunk size; its type, next size, piece
        for (std::size_t f = 0; f < 4; ++f)
            for (int k = 0; k < 4; ++k)
                b[at + (f == 0 ? 64 : 80 + 4 * f) + k] = static_cast<std::uint8_t>(fields[f] >> (24 - 8 * k));
    }
    write_bytes(dir / "rip.bin", b);
    const fs::path pid_file = dir / "out" / "rip.bin" / (hex_of(a.at(0)) + ".partial") / "quorvane.pid";
    bool ended_so = false;
    for (int mib = 8; mib <= 96 && !ended_so; mib += 2) {
        fs::remove_all(dir / "out");
        const RunResult r = run_program("/bin/sh", dir.path(),
                                        {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec '" + scanner +
                                                   "' --split out rip.bin"});
        if (r.status == 0) break;  // enough memory: nothing ended the run
        // A stand-in ended before it wrote its number whole did not start
        // in time for this try.
        const std::string pid_text = fs::exists(pid_file) ? read_text(pid_file) : "";
        if (pid_text.empty() || pid_text.back() != '\n') continue;
        ended_so = r.err.find("rip.bin: " + std::string(std::strerror(ENOMEM))) != std::string::npos;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        errno = 0;
        const bool gone = ::kill(pid, 0) == -1 && errno == ESRCH;
        if (!gone) ::kill(pid, SIGKILL);
        if (!ended_so) continue;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(gone) << "Quorvane " << pid << " is still there, at a limit of " << mib << " MiB";
        EXPECT_EQ(fs::hard_link_count(dir / "rip.bin"), 1u);
        EXPECT_EQ(names_of_file_under(dir / "out", dir / "rip.bin"), std::vector<std::string>{});
    }
    if (!ended_so) GTEST_SKIP() << "no limit on the address space ended the scan with a split running";
#endif
}

#ifndef _WIN32
const Interrupt interrupts[] = {
    {"Terminate", SIGTERM},     {"Interrupt", SIGINT},        {"HangUp", SIGHUP},
    {"BrokenPipe", SIGPIPE},    {"Quit", SIGQUIT},            {"User1", SIGUSR1},
    {"User2", SIGUSR2},         {"Alarm", SIGALRM},           {"CpuTimeLimit", SIGXCPU},
    {"FileSizeLimit", SIGXFSZ}, {"VirtualAlarm", SIGVTALRM},  {"ProfilingTimer", SIGPROF},
    {"Abort", SIGABRT},         {"Io", SIGIO},                {"PowerFailure", SIGPWR},
    {"BadSystemCall", SIGSYS},  {"SegmentationFault", SIGSEGV}, {"BusError", SIGBUS},
    {"FloatingPoint", SIGFPE},  {"Trap", SIGTRAP},            {"StackFault", SIGSTKFLT},
    {"IllegalInstruction", SIGILL}, {"RealTimeFirst", SIGRTMIN}, {"RealTimeLast", SIGRTMAX}};
#else
const Interrupt interrupts[] = {{"ConsoleEvent", 0}};
#endif

INSTANTIATE_TEST_SUITE_P(ScanSplit, Interrupted, testing::ValuesIn(interrupts),
                         [](const testing::TestParamInfo<Interrupt>& info) { return info.param.name; });

}  // namespace
