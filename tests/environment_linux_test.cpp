// The hostile environment that Linux alone makes: inode flags (chattr),
// sealed memfds, mount namespaces without /dev, two file systems that share an
// inode number, a terminal as the input. Not built for Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "container.h"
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

// A memfd sealed against shrinking opens for writing but cannot be cut: the
// run names it and the cause, and empties no output, not even one before it.
TEST(RefusedRun, AnOutputThatCannotBeEmptiedIsReportedBeforeAnyIsEmptied) {
    const int sealed = ::memfd_create("sealed", MFD_ALLOW_SEALING);  // handed down to the run
    if (sealed == -1) GTEST_SKIP() << "no memfd here: " << std::strerror(errno);
    ASSERT_EQ(::write(sealed, old_bytes.data(), old_bytes.size()), static_cast<ssize_t>(old_bytes.size()));
    ASSERT_EQ(::fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const Container c = with_pieces(3, {{5, 3000, 0}});
    TempDir dir;
    write_file(c, (dir / "c.bin").string());
    write_bytes(dir / "c.bin_000", old_bytes);
    write_bytes(dir / "c.bin_002", old_bytes);
    fs::create_symlink("/proc/self/fd/" + std::to_string(sealed), dir / "c.bin_001");
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, listing("c.bin", 3));
    EXPECT_TRUE(matches(r.err, main_site + ":truncate output c\\.bin_001: " + std::strerror(EPERM) + "\n"))
        << "stderr was: " << r.err;
    EXPECT_EQ(read_bytes(dir / "c.bin_000"), old_bytes);
    EXPECT_EQ(read_bytes(dir / "c.bin_002"), old_bytes);
    Bytes held(old_bytes.size() + 1);
    EXPECT_EQ(::pread(sealed, held.data(), held.size(), 0), static_cast<ssize_t>(old_bytes.size()));
    held.resize(old_bytes.size());
    EXPECT_EQ(held, old_bytes);
    ::close(sealed);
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

}  // namespace
