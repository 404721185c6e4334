// The hostile environment that Linux alone makes: inode flags (chattr),
// sealed memfds, mount namespaces without /dev, two file systems that share an
// inode number, a terminal as the input, FIFOs as outputs, the umask, a link
// swapped while the run is stopped under ptrace. Not built for Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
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

std::string out_name(std::uint32_t i) { return "c.bin_" + index3(i); }

const Bytes old_bytes = {'o', 'l', 'd', '\n'};

// Sets an inode flag as chattr does, and clears it again when it goes, so
// that the folder can be removed.
class InodeFlag {
public:
    InodeFlag(fs::path path, int flag) : path_(std::move(path)), flag_(flag) { set_ = change(true); }
    ~InodeFlag() {
        if (set_) change(false);
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;
    bool set() const { return set_; }

private:
    bool change(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd == -1) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | flag_ : flags & ~flag_;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    fs::path path_;
    int flag_;
    bool set_ = false;
};

// An output that cannot be written as a whole is refused as it is opened,
// before any output is emptied: the outputs before it keep their data.
TEST(RefusedRun, AnAppendOnlyOrImmutableOutputLeavesEveryOutputAsItWas) {
    const Container c = with_pieces(3, {{5, 3000, 0}, {7, 1, 9}});
    const struct {
        const char* what;
        int flag;
    } cases[] = {{"append-only", FS_APPEND_FL}, {"immutable", FS_IMMUTABLE_FL}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        write_file(c, (dir / "c.bin").string());
        for (std::uint32_t i = 0; i < 3; ++i) write_bytes(dir / out_name(i), old_bytes);
        const InodeFlag flag(dir / out_name(2), k.flag);
        if (!flag.set()) GTEST_SKIP() << "cannot set the " << k.what << " attribute here (needs root and ext4 or alike)";
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, listing("c.bin", 2));
        EXPECT_TRUE(matches(r.err, main_site + ":fopen output c\\.bin_002: " + std::strerror(EPERM) + "\n"))
            << "stderr was: " << r.err;
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(dir / out_name(i)), old_bytes) << i;
    }
}

// A memfd handed down to the run, and named to it as /proc/self/fd/N, is an
// output that can be sealed. One sealed against shrinking or against writing
// opens for writing but can be neither cut nor written: the run names it and
// the cause, and empties no output, not even one before it. An empty one
// sealed against shrinking needs no cut, and takes its stream.
TEST(RefusedRun, AnOutputThatCannotBeEmptiedIsReportedBeforeAnyIsEmptied) {
    const Container c = with_pieces(3, {{5, 3000, 0}});
    const struct {
        const char* what;
        int seals;
        Bytes held;  // what the memfd holds before the run
        bool taken;  // the run completes, the memfd holding stream 1
    } cases[] = {
        {"sealed against shrinking", F_SEAL_SHRINK, old_bytes, false},
        {"sealed against writing", F_SEAL_WRITE, old_bytes, false},
        {"empty, sealed against shrinking", F_SEAL_SHRINK, {}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int sealed = ::memfd_create("sealed", MFD_ALLOW_SEALING);  // handed down to the run
        if (sealed == -1) GTEST_SKIP() << "no memfd here: " << std::strerror(errno);
        if (!k.held.empty()) {
            ASSERT_EQ(::write(sealed, k.held.data(), k.held.size()), static_cast<ssize_t>(k.held.size()));
        }
        ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, k.seals), 0);
        TempDir dir;
        write_file(c, (dir / "c.bin").string());
        write_bytes(dir / "c.bin_000", old_bytes);
        write_bytes(dir / "c.bin_002", old_bytes);
        fs::create_symlink("/proc/self/fd/" + std::to_string(sealed), dir / "c.bin_001");
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        const Bytes memfd_after = k.taken ? stream_data(c, 1) : k.held;
        if (k.taken) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, listing("c.bin", 3) + "Done!\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_bytes(dir / "c.bin_000"), stream_data(c, 0));
            EXPECT_EQ(read_bytes(dir / "c.bin_002"), stream_data(c, 2));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, listing("c.bin", 3));
            EXPECT_TRUE(matches(r.err, main_site + ":truncate output c\\.bin_001: " + std::strerror(EPERM) + "\n"))
                << "stderr was: " << r.err;
            EXPECT_EQ(read_bytes(dir / "c.bin_000"), old_bytes);
            EXPECT_EQ(read_bytes(dir / "c.bin_002"), old_bytes);
        }
        Bytes held(memfd_after.size() + 1);
        const ssize_t n = ::pread(sealed, held.data(), held.size(), 0);
        held.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        EXPECT_EQ(held, memfd_after);
        ::close(sealed);
    }
}

// Whether this process may have mount namespaces of its own.
bool private_mounts_allowed() {
    return std::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
}

// A closed standard descriptor is held by /dev/null; in a private mount
// namespace with an empty /dev there is none, and the run must refuse
// rather than let the input take standard output's place.
TEST(ClosedStandardDescriptors, WithoutDevNullTheRunIsRefused) {
    if (!private_mounts_allowed()) GTEST_SKIP() << "no private mount namespace here (unshare --mount needs root)";
    TempDir dir;
    write_file(with_pieces(3, {{5, 3000, 0}}), (dir / "c.bin").string());
    const std::vector<std::string> empty_dev = {
        "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs none /dev && exec \"$0\" \"$@\" >&-"};
    std::vector<std::string> wrapper{"/usr/bin/env"};
    wrapper.insert(wrapper.end(), empty_dev.begin(), empty_dev.end());
    const RunResult r = run_quorvane_under(wrapper, dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(matches(r.err, main_site + ":open /dev/null: " + std::strerror(ENOENT) + "\n"))
        << "stderr was: " << r.err;
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"c.bin"});
}

// Mounts a fresh tmpfs on a folder for as long as the object lives.
class Tmpfs {
public:
    explicit Tmpfs(fs::path at) : at_(std::move(at)) {
        fs::create_directory(at_);
        mounted_ = ::mount("quorvane-test", at_.c_str(), "tmpfs", 0, nullptr) == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Two files are one only if volume and index both agree: on two fresh tmpfs
// mounts the first files made share an inode number, and an output linked to
// the other one is no input.
TEST(OutputChecks, FilesOnTwoFileSystemsThatShareAnInodeNumberAreTwoFiles) {
    // The test process moves into a mount namespace of its own (it has one
    // thread here), so that the mounts are seen by it and its runs alone.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    TempDir dir;
    const Tmpfs here(dir / "here"), there(dir / "there");
    if (!here.mounted() || !there.mounted()) GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(errno);
    const Container c = with_pieces(2, {{5, 3000}, {7, 1}});
    write_file(c, (dir / "here" / "c.bin").string());
    struct stat input {}, target {};
    ASSERT_EQ(::stat((dir / "here" / "c.bin").c_str(), &input), 0);
    for (int n = 0; n < 100 && target.st_ino != input.st_ino; ++n) {
        write_bytes(dir / "there" / "t", old_bytes);
        ASSERT_EQ(::stat((dir / "there" / "t").c_str(), &target), 0);
        const std::string kept = "kept" + std::to_string(n);
        if (target.st_ino != input.st_ino) fs::rename(dir / "there" / "t", dir / "there" / kept);
    }
    if (target.st_ino != input.st_ino) GTEST_SKIP() << "no file on the second tmpfs shares the input's inode number";
    ASSERT_NE(target.st_dev, input.st_dev);
    fs::create_symlink(dir / "there" / "t", dir / "here" / "c.bin_000");
    const RunResult r = run_quorvane(dir / "here", {"c.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing("c.bin", 2) + "Done!\n");
    EXPECT_EQ(read_bytes(dir / "there" / "t"), stream_data(c, 0));
    EXPECT_EQ(read_bytes(dir / "here" / "c.bin_001"), stream_data(c, 1));
}

// An input that is a character device (a terminal here, in raw mode, fed the
// container) is still the input when an output is linked to it: the device
// exemption is for outputs among themselves only.
TEST(OutputChecks, AnInputThatIsACharacterDeviceLinkedAsAnOutputIsRefused) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no terminals here";
    const std::string terminal = ::ptsname(master);
    const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    const Bytes input = to_bytes(with_pieces(2, {{3, 4}}));
    ASSERT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    TempDir dir;
    fs::create_symlink(terminal, dir / "c.bin");
    fs::create_symlink(terminal, dir / "c.bin_000");
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_TRUE(matches(r.err, main_site + ": output c\\.bin_000 is the input\n")) << "stderr was: " << r.err;
    ::close(slave);
    ::close(master);
}

// ---- Names through which a file cannot be written -----------------------------

// A second name of a file through which it cannot be written, even by root:
// a read-only bind mount of it, in the test process's own mount namespace,
// for as long as the object lives. The file is the same (device and inode)
// through either name.
class ReadOnlyName {
public:
    ReadOnlyName(const fs::path& file, fs::path name) : name_(std::move(name)) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("no private mount namespace here: ") + std::strerror(errno);
            return;
        }
        write_bytes(name_, Bytes{});
        if (::mount(file.c_str(), name_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("cannot bind-mount a file: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, name_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            why_ = std::string("cannot make a bind mount read-only: ") + std::strerror(errno);
    }
    ~ReadOnlyName() {
        if (mounted_) ::umount2(name_.c_str(), MNT_DETACH);
    }
    ReadOnlyName(const ReadOnlyName&) = delete;
    ReadOnlyName& operator=(const ReadOnlyName&) = delete;
    // Empty unless the name could not be made.
    const std::string& why_not() const { return why_; }

private:
    fs::path name_;
    bool mounted_ = false;
    std::string why_;
};

// An output name that leads to the input, or to standard output's file,
// through a name that cannot be opened for writing (as for a user who may
// not write the file) is refused as that file, not as a failed open: the
// check of the output's identity by its name. Where standard output is
// appended to that file, nothing of the run lands there.
struct SealedCase {
    const char* name;
    const char* target;  // the file that output 1 leads to: "c.bin" or "log"
    const char* err;     // pattern of standard error after the site
};

void PrintTo(const SealedCase& c, std::ostream* out) { *out << c.name; }

class SealedOutput : public testing::TestWithParam<SealedCase> {};

TEST_P(SealedOutput, IsRefusedAsTheFileItLeadsTo) {
    TempDir dir;
    const Container c = with_pieces(3, {{5, 3000, 0}, {7, 1, 9}});
    write_file(c, (dir / "c.bin").string());
    const Bytes input = read_bytes(dir / "c.bin");
    write_bytes(dir / "log", old_bytes);
    const ReadOnlyName sealed(dir / GetParam().target, dir / "sealed");
    if (!sealed.why_not().empty()) GTEST_SKIP() << sealed.why_not();
    ASSERT_EQ(::open((dir / "sealed").c_str(), O_WRONLY | O_CLOEXEC), -1);
    ASSERT_EQ(errno, EROFS);
    fs::create_symlink("sealed", dir / out_name(1));
    Environment env;
    if (std::string(GetParam().target) == "log") {
        env.stdout_in_dir = "log";
        env.stdout_flags = O_WRONLY | O_APPEND;
    }
    const RunResult r = run_quorvane_in(env, dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(matches(r.err, main_site + GetParam().err)) << "stderr was: " << r.err;
    EXPECT_EQ(read_bytes(dir / "log"), old_bytes) << "standard output's file was written";
    EXPECT_EQ(read_bytes(dir / "c.bin"), input);
}

INSTANTIATE_TEST_SUITE_P(
    OutputChecks, SealedOutput,
    testing::Values(SealedCase{"TheInput", "c.bin", ": output c\\.bin_001 is the input\n"},
                    SealedCase{"StandardOutputsFile", "log", ": standard output is output c\\.bin_001\n"}),
    [](const testing::TestParamInfo<SealedCase>& info) { return info.param.name; });

// ---- A close that fails ---------------------------------------------------------

// strace, which can make one system call of a run fail: where it is.
const char* const strace_path = "/usr/bin/strace";

// The number, counted from 1, of the close() call of the traced run that
// closes the file opened by the name `name` (its first close after the open).
std::size_t close_of(const std::string& trace, const std::string& name) {
    std::istringstream lines(trace);
    std::size_t closes = 0;
    std::string fd;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("openat(", 0) == 0 && line.find("\"" + name + "\"") != std::string::npos) {
            fd = line.substr(line.rfind("= ") + 2);
        } else if (line.rfind("close(", 0) == 0) {
            ++closes;
            if (!fd.empty() && line.rfind("close(" + fd + ")", 0) == 0) return closes;
        }
    }
    return 0;
}

// A close() of an output that fails (EIO, as NFS gives when the data cannot
// be written back) is a write that never landed: the run reports it and
// fails, and never says "Done!".
TEST(FailedClose, OfAnOutputIsReportedAndFailsTheRun) {
    if (!std::string(QUORVANE_EMULATOR).empty())
        GTEST_SKIP() << "the splitter runs under an emulator, whose system calls are not the splitter's own";
    if (::access(strace_path, X_OK) != 0) GTEST_SKIP() << "no strace here to make a close fail";
    // LeakSanitizer's check at exit cannot run under ptrace, as strace runs
    // the splitter: it would end the run there.
#ifdef QUORVANE_SANITIZED
    const char* const asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan != nullptr ? asan : "";
    set_environment("ASAN_OPTIONS", (asan_before.empty() ? "" : asan_before + ":").append("detect_leaks=0").c_str());
#endif
    TempDir dir;
    const Container c = with_pieces(3, {{5, 3000, 0}, {7, 1, 9}});
    write_file(c, (dir / "c.bin").string());
    const RunResult traced =
        run_program(strace_path, dir.path(), {"-o", (dir / "trace").string(), "-e", "trace=openat,close", QUORVANE_EXE, "c.bin"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    for (const std::uint32_t i : {0u, 2u}) {
        const std::size_t call = close_of(read_text(dir / "trace"), out_name(i));
        ASSERT_NE(call, 0u) << read_text(dir / "trace");
        const RunResult r = run_program(strace_path, dir.path(),
                                        {"-o", "/dev/null", "-e", "trace=close", "-e",
                                         "inject=close:error=EIO:when=" + std::to_string(call), QUORVANE_EXE, "c.bin"});
        EXPECT_EQ(r.status, 1) << "output " << i;
        EXPECT_EQ(r.out, listing("c.bin", 3)) << "output " << i;
        EXPECT_TRUE(matches(r.err, main_site + ":fclose: " + std::strerror(EIO) + "\n"))
            << "output " << i << ": stderr was: " << r.err;
    }
#ifdef QUORVANE_SANITIZED
    set_environment("ASAN_OPTIONS", asan != nullptr ? asan_before.c_str() : nullptr);
#endif
}

// ---- What the splitter links ----------------------------------------------------

// The splitter needs the C library alone: not the C++ library, whose loading
// and start-up cost more than a small split (the dynamic loader lists what
// it would load, as ldd has it do).
TEST(Linking, TheSplitterLoadsTheCLibraryAlone) {
    if (!std::string(QUORVANE_EMULATOR).empty()) GTEST_SKIP() << "the splitter runs under an emulator";
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtimes bring the C++ library";
#else
    TempDir dir;
    set_environment("LD_TRACE_LOADED_OBJECTS", "1");
    const RunResult r = run_quorvane(dir.path(), {});
    set_environment("LD_TRACE_LOADED_OBJECTS", nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    for (const char* library : {"libstdc++", "libgcc_s", "libm.so"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " is loaded:\n" << r.out;
#endif
}

// ---- Modes and FIFOs ----------------------------------------------------------

// A new output is made read and write for all, less the umask, as a shell's >
// makes a file; an output that existed keeps its mode.
TEST(OutputModes, NewOutputsAreReadAndWriteForAllLessTheUmaskAndOldOnesKeepTheirs) {
    const Container c = with_pieces(2, {{5, 7}});
    const struct {
        mode_t umask;
        mode_t made;  // the mode of the new output c.bin_000
    } cases[] = {{022, 0644}, {0, 0666}, {027, 0640}, {077, 0600}};
    const auto mode_of = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("umask " + std::to_string(k.umask));
        TempDir dir;
        write_file(c, (dir / "c.bin").string());
        write_bytes(dir / "c.bin_001", old_bytes);
        ASSERT_EQ(::chmod((dir / "c.bin_001").c_str(), 0604), 0);
        const mode_t saved = ::umask(k.umask);  // handed down to the run
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        ::umask(saved);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(dir / "c.bin_000"), k.made);
        EXPECT_EQ(mode_of(dir / "c.bin_001"), mode_t{0604});
        EXPECT_EQ(read_bytes(dir / "c.bin_001"), stream_data(c, 1));
    }
}

// A FIFO is no device: two outputs linked to one FIFO would mix two streams in
// whatever reads it, and are refused as two outputs on one file are, before
// anything is written to it. One output linked to a FIFO takes its stream.
TEST(OutputChecks, OneOutputMayBeAFifoButTwoOutputsOnOneFifoAreRefused) {
    const Container c = with_pieces(3, {{5, 3000, 2}, {7, 1, 9}});
    const struct {
        const char* what;
        std::vector<std::uint32_t> linked;  // the outputs linked to the FIFO
        bool refused;
    } cases[] = {
        {"one output linked to a FIFO", {0}, false},
        {"two outputs linked to one FIFO", {0, 2}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        write_file(c, (dir / "c.bin").string());
        ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
        // Held open by the test, for reading and writing as Linux allows on a
        // FIFO, so that the run's opens for writing find a reader at once.
        const int held = ::open((dir / "pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_NE(held, -1) << std::strerror(errno);
        for (const std::uint32_t i : k.linked) fs::create_symlink("pipe", dir / out_name(i));
        const RunResult r = run_quorvane(dir.path(), {"c.bin"});
        Bytes through(4096);
        const ssize_t n = ::read(held, through.data(), through.size());
        through.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        ::close(held);
        if (k.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, listing("c.bin", 2));
            EXPECT_TRUE(matches(r.err, main_site + ": outputs c\\.bin_000 and c\\.bin_002 are one file\n"))
                << "stderr was: " << r.err;
            EXPECT_EQ(through, Bytes{}) << "the FIFO was written";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, listing("c.bin", 3) + "Done!\n");
            EXPECT_EQ(through, stream_data(c, 0));
            EXPECT_EQ(read_bytes(dir / "c.bin_001"), stream_data(c, 1));
        }
    }
}

// ---- A link swapped under the run ----------------------------------------------

// The name at a place in a stopped process's memory, up to its first 4095
// bytes.
std::string name_in(pid_t pid, std::uint64_t address) {
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory == -1) return {};
    std::string text(4096, '\0');
    const ssize_t n = ::pread(memory, text.data(), text.size() - 1, static_cast<off_t>(address));
    ::close(memory);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text.substr(0, text.find('\0'));
}

// Whether the system call that a tracee is entering opens a file by name.
bool opens_by_name(std::uint64_t call) {
#ifdef SYS_open
    if (call == SYS_open) return true;
#endif
    return call == SYS_openat;
}

// Runs the splitter in dir with args under ptrace, its standard output on
// out_path and its standard error appended to the file err_name of dir; as
// it enters its first open of the name `name`, before the kernel looks the
// name up, at_open runs. seen tells whether it did. Gives the status (-1 if
// the run did not exit), or throws where the run cannot be traced.
int run_stopped_at_open(const fs::path& dir, const std::vector<std::string>& args, const fs::path& out_path,
                        const std::string& err_name, const std::string& name, const std::function<void()>& at_open,
                        bool& seen) {
    std::vector<std::string> words{QUORVANE_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // LeakSanitizer's check at exit stops the process's threads through
    // ptrace, which a process traced already does not allow: it ends the run
    // there, before standard output is written out.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
#ifdef QUORVANE_SANITIZED
    std::erase_if(environment, [](const std::string& v) { return v.rfind("ASAN_OPTIONS=", 0) == 0; });
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string dir_text = dir.string(), out_text = out_path.string();
    const pid_t pid = ::fork();
    if (pid == -1) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(out_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::chdir(dir_text.c_str()) != 0 || out == -1 || ::dup2(out, 1) != 1) ::_exit(126);
        const int err = ::open(err_name.c_str(), O_WRONLY | O_APPEND);
        if (err == -1 || ::dup2(err, 2) != 2) ::_exit(126);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) throw std::runtime_error("ptrace is not allowed here");
    if (!WIFSTOPPED(status)) throw std::runtime_error("the child did not stop");
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    seen = false;
    long signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) throw std::runtime_error("PTRACE_SYSCALL failed");
        signal = 0;
        if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return -1;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
                throw std::runtime_error("PTRACE_GET_SYSCALL_INFO failed");
            if (!seen && info.op == PTRACE_SYSCALL_INFO_ENTRY && opens_by_name(info.entry.nr) &&
                name_in(pid, info.entry.args[info.entry.nr == SYS_openat ? 1 : 0]) == name) {
                seen = true;
                at_open();
            }
        } else if (stop != SIGTRAP) {
            signal = stop;  // the run's own signal, passed on
        }
    }
}

// The input as opened is checked against standard output and error again,
// whatever its name said a moment before: here the name is a link to another
// file when the run looks at it, and becomes a link to the file that
// standard error is appended to just as the run opens it. The run refuses
// the input as opened, and writes nothing into that file.
TEST(InputChecks, AnInputLinkSwappedForStandardErrorsFileAfterItsNameWasCheckedIsRefused) {
    if (!std::string(QUORVANE_EMULATOR).empty())
        GTEST_SKIP() << "the splitter runs under an emulator, whose system calls are not the splitter's own";
    const Container c = with_pieces(3, {{5, 3000, 0}, {7, 1, 9}});
    Bytes cut = to_bytes(c);
    cut.resize(cut.size() - 5);  // inside stream 2's last piece: a run on it fails
    TempDir dir, capture;
    write_bytes(dir / "decoy", cut);
    write_bytes(dir / "log", cut);
    fs::create_symlink("decoy", dir / "c.bin");
    const auto swap = [&] {
        fs::create_symlink("log", dir / "swapped");
        fs::rename(dir / "swapped", dir / "c.bin");
    };
    bool seen = false;
    int status = -1;
    try {
        status = run_stopped_at_open(dir.path(), {"c.bin"}, capture / "stdout", "log", "c.bin", swap, seen);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "the run cannot be traced here: " << e.what();
    }
    ASSERT_TRUE(seen) << "the run never opened c.bin";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_text(capture / "stdout"), banner);
    EXPECT_EQ(read_bytes(dir / "log"), cut) << "standard error's file, the input as opened, was written";
    EXPECT_EQ(read_bytes(dir / "decoy"), cut);
    EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"c.bin", "decoy", "log"}));
}

}  // namespace
