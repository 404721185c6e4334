// The scanner where Linux alone can make the input fail: a pseudo-terminal's
// master end, whose other end has closed, gives EIO once its bytes are read;
// and a stream that stays open, whose settled finds must be listed before
// it ends. Not built for Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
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

// The scanner started on standard input, its standard input and output
// on pipes: its process, and the ends to write its input to and to read its
// listing from. False where it could not be started.
struct Piped {
    pid_t pid = 0;
    int in = -1;
    int out = -1;
};

bool scan_a_pipe(Piped* p) {
    int in[2], out[2];
    if (::pipe(in) != 0) return false;
    if (::pipe(out) != 0) return false;
    std::vector<std::string> words;
    std::istringstream emulator(QUORVANE_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    words.push_back(QUORVANE_SCAN_EXE);
    words.push_back("-");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclose(&actions, in[1]);
    ::posix_spawn_file_actions_addclose(&actions, out[0]);
    const int started = ::posix_spawnp(&p->pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    p->in = in[1];
    p->out = out[0];
    return started == 0;
}

// Sends a whole container and two blocks more, and keeps the stream open
// while the listing is read, for 20 s at most: true once the container's
// line is read.
bool listed_while_open(const Piped& p, std::string* listed) {
    Bytes sent = to_bytes(with_pieces(2, {{300, 200}, {100, 50}}));
    std::mt19937 random(7);
    while (sent.size() < 700 * 1024) sent.push_back(static_cast<std::uint8_t>(random() | 1));
    std::size_t put = 0;
    while (put < sent.size()) {
        const ssize_t n = ::write(p.in, sent.data() + put, sent.size() - put);
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    const std::regex line("\n +0 +0x0 +2 +2 +650 +[0-9]+  complete\n");
    for (int waits = 0; waits < 200 && !std::regex_search(*listed, line); ++waits) {
        pollfd ready{p.out, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1) continue;
        char bytes[4096];
        const ssize_t n = ::read(p.out, bytes, sizeof bytes);
        if (n <= 0) break;
        listed->append(bytes, static_cast<std::size_t>(n));
    }
    return std::regex_search(*listed, line);
}

// Ends the stream, reads the listing to its end and waits for the scanner:
// its status.
int end_scan(const Piped& p) {
    ::close(p.in);
    char rest[4096];
    while (::read(p.out, rest, sizeof rest) > 0) {
    }
    ::close(p.out);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    return status;
}

// A stream that has sent a whole container and two blocks more, and stays
// open: the container's line is written before the stream ends, as the
// blocks after it are read (whoever formats and writes the lines).
TEST(Streams, ASettledFindIsListedWhileTheStreamStaysOpen) {
    Piped p;
    ASSERT_TRUE(scan_a_pipe(&p));
    std::string listed;
    const bool seen = listed_while_open(p, &listed);
    const int status = end_scan(p);
    EXPECT_TRUE(seen) << listed;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The scanner's threads count the processors it may run on (its affinity
// mask, as taskset sets it), not the machine's. A stream gets a reader and
// the listing's formatters where it may run on two or more; pinned to one
// processor the scan runs alone, on its own thread, and lists the same.
// The threads are counted in /proc while the stream stays open.
TEST(Threads, OnOneProcessorTheScanStartsNone) {
    if (!std::string(QUORVANE_EMULATOR).empty()) GTEST_SKIP() << "the threads would be the emulator's";
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> processors;
    for (int i = 0; i < CPU_SETSIZE && processors.size() < 2; ++i)
        if (CPU_ISSET(i, &mine)) processors.push_back(i);
    if (processors.size() < 2) GTEST_SKIP() << "this test may run on one processor alone";
    const struct {
        std::size_t processors;
        bool helpers;  // threads beside the scan's own
    } cases[] = {{1, false}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (std::size_t i = 0; i < c.processors; ++i) CPU_SET(processors[i], &pinned);
        // The scanner takes the mask it starts with.
        ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
        Piped p;
        const bool started = scan_a_pipe(&p);
        ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
        ASSERT_TRUE(started);
        std::string listed;
        const bool seen = listed_while_open(p, &listed);
        std::size_t threads = 0;
        for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/task"))
            ++threads;
        const int status = end_scan(p);
        EXPECT_TRUE(seen) << listed;
        EXPECT_EQ(threads > 1, c.helpers) << threads << " threads";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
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
