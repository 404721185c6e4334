// The scanner where Linux alone can make the input fail: a pseudo-terminal's
// master end, whose other end has closed, gives EIO once its bytes are read;
// and a stream that stays open, whose settled finds must be listed before
// it ends. Not built for Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "run.h"

#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the programs, or be empty"
#endif

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A file that fails while it is read is reported; its scan ends there, says
// so in the listing, and lists nothing it had not settled (the bytes of the
// block that failed are not taken as the input's end); the next file is
// still scanned, and the status is 1.
TEST(ReadError, AnInputThatFailsMidwayIsReportedAndTheNextFileIsStillScanned) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no terminals here";
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    // A whole container, cut short by the failure if the bytes read were
    // taken as all there is.
    const Bytes sent = to_bytes(with_pieces(2, {{300, 200}, {100, 50}}));
    ASSERT_EQ(::write(slave, sent.data(), sent.size() - 40), static_cast<ssize_t>(sent.size() - 40));
    ::close(slave);

    TempDir dir;
    write_file(with_pieces(3, {{5, 6, 7}}), (dir / "c.bin").string());
    Environment env;
    env.stdin_descriptor = master;
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), {"-", "c.bin"}, env);
    ::close(master);

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: -: Input/output error\n")))
        << r.err;
    const std::string failed =
        "# -: could not be read past byte 0: the scan ended there, and the finds it had not settled are not listed\n"
        "# -: 0 found: 0 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0\n"
        "# c.bin\n";
    EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cut short by the end"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +0 +0x0 +3 +1 +18 +[0-9]+  complete\n# c\\.bin: 1 found: 1 complete")))
        << r.out;
}

// A stream that has sent a whole container and two blocks more, and stays
// open: the container's line is written before the stream ends, as the
// blocks after it are read (whoever formats and writes the lines).
TEST(Streams, ASettledFindIsListedWhileTheStreamStaysOpen) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::vector<std::string> words;
    std::istringstream emulator(QUORVANE_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    words.push_back(QUORVANE_SCAN_EXE);
    words.push_back("-");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclose(&actions, in[1]);
    ::posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(started, 0);
    ::close(in[0]);
    ::close(out[1]);

    Bytes sent = to_bytes(with_pieces(2, {{300, 200}, {100, 50}}));
    std::mt19937 random(7);
    while (sent.size() < 700 * 1024) sent.push_back(static_cast<std::uint8_t>(random() | 1));
    std::size_t put = 0;
    while (put < sent.size()) {
        const ssize_t n = ::write(in[1], sent.data() + put, sent.size() - put);
        ASSERT_GT(n, 0);
        put += static_cast<std::size_t>(n);
    }
    // The stream stays open while the listing is read, for 20 s at most.
    std::string listed;
    const std::regex line("\n +0 +0x0 +2 +2 +650 +[0-9]+  complete\n");
    for (int waits = 0; waits < 200 && !std::regex_search(listed, line); ++waits) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) continue;
        char bytes[4096];
        const ssize_t n = ::read(out[0], bytes, sizeof bytes);
        if (n <= 0) break;
        listed.append(bytes, static_cast<std::size_t>(n));
    }
    const bool seen = std::regex_search(listed, line);
    ::close(in[1]);
    char rest[4096];
    while (::read(out[0], rest, sizeof rest) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(seen) << listed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The 84 bytes of a lead-in for one stream and a first chunk of size
// first_size, then the first chunk's head: its type and the size of the next.
void add_lead_in(Bytes& b, std::uint32_t first_size, std::uint32_t type) {
    const auto be = [&b](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    b.insert(b.end(), 48, 0x11);
    be(1);
    b.insert(b.end(), 12, 0x11);
    be(first_size);
    b.insert(b.end(), 16, 0);
    be(type);
    be(0);
}

// Out of address space (ulimit -v, lowered until the scan fails), a scan
// that holds many finds ends with its one-line report and status 1, not
// with an uncaught exception: a find at 0 that claims 2 GiB, then 10 MB of
// false starts held behind it.
TEST(Memory, RunningOutOfItEndsWithTheReport) {
    if (!std::string(QUORVANE_EMULATOR).empty()) GTEST_SKIP() << "the limit would be the emulator's";
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here leaves";
#endif
    Bytes b;
    add_lead_in(b, 12 + 0x7ffffff0u, 3);
    b.insert(b.end(), {0x7f, 0xff, 0xff, 0xf0});
    while (b.size() < 100 * 100000) add_lead_in(b, 12, 4);
    TempDir dir;
    write_bytes(dir / "held.bin", b);
    const std::regex report("Quorvane-scan: [^\n]*Cannot allocate memory\n");
    bool failed = false;
    for (int mib = 64; mib >= 4 && !failed; mib -= 2) {
        SCOPED_TRACE(mib);
        const std::string limit = "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" held.bin";
        const RunResult r = run_program("/bin/sh", dir.path(), {"-c", limit, QUORVANE_SCAN_EXE});
        if (r.status == 0) {
            EXPECT_NE(r.out.find("# held.bin: 1 found: 0 complete, 1 cut short, 0 broken; false starts: "),
                      std::string::npos)
                << r.out;
            continue;
        }
        failed = true;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, report)) << r.err;
    }
    EXPECT_TRUE(failed) << "the scan never ran out of address space";
}

}  // namespace
