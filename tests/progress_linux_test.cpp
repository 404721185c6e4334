// The progress line as a user at a terminal sees it: the splitter runs on a
// pseudo-terminal, reading a FIFO that the test feeds one chunk at a time
// until the line shows, then the chain's end or a fault, so that the line
// must be gone before "Done!" or the report; the scanner on a FIFO fed one
// container at a time, whose line counts the finds and is gone before each
// line of the listing; and the same long run with standard error on a file
// or a pipe, which must stay empty. Linux alone (forkpty); not built for
// Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "run.h"
#include "util.h"

#ifndef QUORVANE_EXE
#error "QUORVANE_EXE must name the splitter under test"
#endif
#ifndef QUORVANE_SCAN_EXE
#error "QUORVANE_SCAN_EXE must name the scanner under test"
#endif
#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the splitter, or be empty"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t streams = 2;
constexpr std::uint32_t piece_size = 1000;
constexpr std::uint32_t chunk_size = 8 + 4 * streams + streams * piece_size;

void append_32_be(Bytes& bytes, std::uint32_t value) {
    std::uint8_t word[4];
    buf_put_32_be(value, word);
    bytes.insert(bytes.end(), word, word + 4);
}

// The header block and the lead-in, the first chunk announced at chunk_size.
Bytes lead_in() {
    Bytes bytes(64, 'H');
    buf_put_32_be(streams, bytes.data() + 48);
    append_32_be(bytes, chunk_size);
    for (int word = 0; word < 4; ++word) append_32_be(bytes, 0);
    return bytes;
}

// Chunk k, of the given type, announcing next; its pieces are piece_size
// bytes each.
Bytes chunk(std::uint32_t type, std::uint32_t next, std::uint32_t k) {
    Bytes bytes;
    append_32_be(bytes, type);
    append_32_be(bytes, next);
    for (std::uint32_t i = 0; i < streams; ++i) append_32_be(bytes, piece_size);
    for (std::uint32_t i = 0; i < streams; ++i) {
        const Bytes p = piece(i, k, piece_size);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    return bytes;
}

// The program's command line (the splitter's by default), its options
// before the input: through the emulator on a cross build.
std::vector<std::string> command(const std::string& input, const char* program = QUORVANE_EXE,
                                 const std::vector<std::string>& options = {}) {
    std::vector<std::string> words;
    std::istringstream line(QUORVANE_EMULATOR);
    for (std::string word; line >> word;) words.push_back(word);
    words.push_back(program);
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(input);
    return words;
}

// In a child that is about to run the splitter (or program, with options):
// its folder, then the program on the FIFO "in".
[[noreturn]] void exec_splitter(const fs::path& dir, const char* program = QUORVANE_EXE,
                                const std::vector<std::string>& options = {}) {
    std::signal(SIGPIPE, SIG_DFL);  // as a shell starts it; the test ignores it
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<std::string> words = command("in", program, options);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Reads what the descriptor has within wait_ms into text; false once it
// has reached its end (a pseudo-terminal's master gives EIO when the last
// of the child's descriptors on it closes). Without a descriptor (-1) it
// only waits.
bool drain(int fd, std::string& text, int wait_ms) {
    if (fd == -1) {
        ::poll(nullptr, 0, wait_ms);
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, wait_ms) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        wait_ms = 0;
    }
    return true;
}

int exit_status(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a terminal shows once the bytes have been written to it: a carriage
// return goes back to the start of the row, a newline to the next row, and
// any other character takes the place under the cursor. Blanks at the end of
// a row do not show.
std::string screen(const std::string& written) {
    std::vector<std::string> rows(1);
    std::size_t column = 0;
    for (const char c : written) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (row.size() <= column) row.resize(column + 1, ' ');
            row[column++] = c;
        }
    }
    std::string shown;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string row = rows[i];
        row.erase(row.find_last_not_of(' ') + 1);
        if (i + 1 < rows.size() || !row.empty()) shown += row + "\n";
    }
    return shown;
}

// How long a run that must draw no line is watched: past the line's delay
// (a second) by two of its redraw intervals, so that a line drawn when the
// delay is up would have shown.
constexpr auto past_the_delay = std::chrono::milliseconds(1500);

// A progress line as drawn for a pipe's input: bytes so far and the rate.
const std::regex drawn_line(R"(\r[0-9.]+ (B|KiB|MiB|GiB), [0-9.]+ (B|KiB|MiB|GiB)/s)");

// How a case ends the chain once the line has shown: the bytes after the
// last whole chunk fed, and what the run prints from there on (its first
// bytes, and a pattern for all the rows after the listing).
struct Ending {
    const char* what;
    Bytes (*tail)(std::uint32_t k);
    const char* first;
    std::string last_rows;
    int status;
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.what; }

const Ending endings[] = {
    {"the chain's end", [](std::uint32_t k) { return chunk(3, 0, k); }, "Done!", "Done!\n", 0},
    {"a chunk of the wrong type", [](std::uint32_t k) { return chunk(4, chunk_size, k); }, "Quorvane", main_site + ": expected 0x03 chunk\n", 1},
    {"a chunk of another size than announced",
     [](std::uint32_t k) {
         Bytes bytes = chunk(3, chunk_size + 1, k);
         const Bytes next = chunk(3, 0, k + 1);
         bytes.insert(bytes.end(), next.begin(), next.end());
         return bytes;
     },
     "offset = ", "offset = [0-9a-f]+ size \\(from previous\\) = [0-9a-f]+\n" + main_site + ": size doesn't match calculated\n", 1},
    {"an input cut inside a piece",
     [](std::uint32_t k) {
         Bytes bytes = chunk(3, chunk_size, k);
         bytes.resize(bytes.size() - piece_size / 2);
         return bytes;
     },
     "util", util_site + "dump_here:fread: unexpected EOF\n", 1},
};

// Feeds chunks of the chain into fifo, a chunk and then a look at out (the
// run's terminal or its standard error; -1: none, a short wait instead) at a
// time, until stop says so from what out has given; then the ending's tail.
// Returns all that out gave.
template <typename Stop>
std::string feed(int fifo, int out, const Ending& ending, Stop stop) {
    std::string text;
    const Bytes start = lead_in();
    bool open = ::write(fifo, start.data(), start.size()) == static_cast<ssize_t>(start.size());
    std::uint32_t k = 0;
    for (; open && !stop(text); ++k) {
        const Bytes next = chunk(3, chunk_size, k);
        open = ::write(fifo, next.data(), next.size()) == static_cast<ssize_t>(next.size());
        open = drain(out, text, 1) && open;
    }
    const Bytes tail = ending.tail(k);
    if (open && ::write(fifo, tail.data(), tail.size()) != static_cast<ssize_t>(tail.size())) ADD_FAILURE();
    ::close(fifo);
    if (out != -1)
        while (drain(out, text, 100)) {
        }
    return text;
}

// The run's input, the FIFO dir/in, made before the run starts.
void make_fifo(const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0600), 0); }

// The FIFO opened for writing once the run has opened it for reading; -1 if
// no run has within ten seconds.
int open_fifo(const fs::path& dir) {
    for (int tries = 0; tries < 1000; ++tries) {
        const int fd = ::open((dir / "in").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd != -1) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        ::poll(nullptr, 0, 10);
    }
    return -1;
}

// Runs the program (the splitter by default) in dir with its standard
// streams on a new pseudo-terminal of 24 rows of columns characters, whose
// master end is *master; the child's pid, or -1 if no pseudo-terminal can be
// had.
pid_t start_on_terminal(int* master, unsigned short columns, const fs::path& dir,
                        const char* program = QUORVANE_EXE, const std::vector<std::string>& options = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t child = ::forkpty(master, nullptr, nullptr, &size);
    if (child == 0) exec_splitter(dir, program, options);
    return child;
}

class TerminalProgress : public ::testing::TestWithParam<Ending> {};

// With standard output and error on a terminal, a run that goes on for more
// than a second shows a line of bytes and rate, and leaves the terminal
// showing what it shows without one: the banner, the listing and "Done!" or
// the report, each row whole.
TEST_P(TerminalProgress, ShowsALineThatIsGoneBeforeWhatTheRunPrintsLast) {
    const Ending& ending = GetParam();
    TempDir dir;
    make_fifo(dir.path());
    int master = -1;
    const pid_t child = start_on_terminal(&master, 80, dir.path());
    if (child == -1) GTEST_SKIP() << "no pseudo-terminals here";
    // The run opens its input once the lead-in's banner and listing are out;
    // it is fed until its line shows, then gets the ending, so that the line
    // must have shown before what the run prints last.
    const int fifo = open_fifo(dir.path());
    ASSERT_NE(fifo, -1);
    const std::string written =
        feed(fifo, master, ending, [](const std::string& text) { return std::regex_search(text, drawn_line); });
    ::close(master);
    EXPECT_EQ(exit_status(child), ending.status);

    EXPECT_TRUE(std::regex_search(written, drawn_line)) << written;
    // The line's erase comes right before what the run prints last.
    EXPECT_TRUE(std::regex_search(written, std::regex(std::string("\r +\r") + ending.first)))
        << written.substr(written.size() > 400 ? written.size() - 400 : 0);
    const std::string shown = screen(written);
    const std::string listed = listing("in", streams);
    ASSERT_EQ(shown.substr(0, listed.size()), listed) << shown;
    EXPECT_TRUE(std::regex_match(shown.substr(listed.size()), std::regex(ending.last_rows))) << shown;
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalProgress, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// The scanner's options for its line, and whether it draws one then.
struct ScannerCase {
    const char* what;
    std::vector<std::string> options;
    bool draws;
};

void PrintTo(const ScannerCase& c, std::ostream* os) { *os << c.what; }

const ScannerCase scanner_cases[] = {
    {"by default", {}, true},
    {"with --progress", {"--progress"}, true},
    {"with -q", {"-q"}, false},
    {"with --no-progress", {"--no-progress"}, false},
    {"with -q then --progress", {"-q", "--progress"}, true},
    {"with --progress then --no-progress", {"--progress", "--no-progress"}, false},
};

class ScannerTerminalProgress : public ::testing::TestWithParam<ScannerCase> {};

// The scanner at a terminal: fed one whole container at a time until its
// line shows with the finds so far, then a few more (or, where it draws
// none, for past_the_delay). The line must have been
// taken off before each find's line, so that the terminal shows the listing
// alone, each row whole: the header, one row per container, the summary.
TEST_P(ScannerTerminalProgress, CountsTheFindsAndIsGoneBeforeEachLineOfTheListing) {
    const ScannerCase& c = GetParam();
    TempDir dir;
    make_fifo(dir.path());
    int master = -1;
    const pid_t child = start_on_terminal(&master, 200, dir.path(), QUORVANE_SCAN_EXE, c.options);
    if (child == -1) GTEST_SKIP() << "no pseudo-terminals here";
    const int fifo = open_fifo(dir.path());
    ASSERT_NE(fifo, -1);
    Bytes container = lead_in();
    const Bytes last = chunk(3, 0, 0);
    container.insert(container.end(), last.begin(), last.end());
    const std::regex line_with_finds(R"(\r[0-9.]+ (B|KiB|MiB|GiB), [0-9.]+ (B|KiB|MiB|GiB)/s, [0-9]+ found)");
    std::string written;
    std::size_t fed = 0;
    bool open = true;
    // Until the line shows, then three more: a find is listed once the bytes
    // after it show that nothing overlaps it, so those after the line are
    // listed while it is up.
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t more = 3; open && more > 0; ++fed) {
        open = ::write(fifo, container.data(), container.size()) == static_cast<ssize_t>(container.size());
        open = drain(master, written, 5) && open;
        if (c.draws ? std::regex_search(written, line_with_finds)
                    : std::chrono::steady_clock::now() - started > past_the_delay)
            --more;
    }
    ::close(fifo);
    while (drain(master, written, 100)) {
    }
    ::close(master);
    EXPECT_EQ(exit_status(child), 0);

    EXPECT_EQ(std::regex_search(written, line_with_finds), c.draws) << written.substr(0, 2000);
    // A find's line comes right after the line's erase.
    if (c.draws) {
        EXPECT_TRUE(std::regex_search(written, std::regex(R"(\r +\r +[0-9]+ +0x[0-9a-f]+ )")))
            << written.substr(0, 2000);
    }
    const std::string shown = screen(written);
    std::istringstream rows(shown);
    std::vector<std::string> lines;
    for (std::string row; std::getline(rows, row);) lines.push_back(row);
    ASSERT_EQ(lines.size(), fed + 3) << shown;
    EXPECT_EQ(lines[0], "# in");
    EXPECT_EQ(lines[1].rfind("#     offset", 0), 0u) << lines[1];
    for (std::size_t i = 0; i < fed; ++i) {
        const std::string offset = std::to_string(i * container.size());
        EXPECT_TRUE(std::regex_match(lines[2 + i], std::regex(" *" + offset + " +0x[0-9a-f]+ .* complete")))
            << lines[2 + i];
    }
    EXPECT_EQ(lines.back().rfind("# in: " + std::to_string(fed) + " found: " + std::to_string(fed) + " complete", 0), 0u)
        << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Options, ScannerTerminalProgress, ::testing::ValuesIn(scanner_cases),
                         [](const ::testing::TestParamInfo<ScannerCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Standard error on a regular file or a pipe gets nothing from a run that
// goes on well past the line's second, on a terminal or not for standard
// output; the run ends as it would anyway. Each case waits out the delay,
// so each is a test of its own, which ctest runs beside the others.
struct NoTerminalCase {
    const char* what;
    bool pipe;
};

void PrintTo(const NoTerminalCase& c, std::ostream* os) { *os << c.what; }

class NoTerminalProgress : public ::testing::TestWithParam<NoTerminalCase> {};

TEST_P(NoTerminalProgress, StandardErrorOnAFileOrAPipeStaysEmptyThroughALongRun) {
    std::signal(SIGPIPE, SIG_IGN);
    const NoTerminalCase& k = GetParam();
    TempDir dir;
    make_fifo(dir.path());
    TempDir capture;
    int err[2] = {-1, -1};
    if (k.pipe) {
        ASSERT_EQ(::pipe(err), 0);
    } else {
        err[0] = ::open((capture / "stderr").c_str(), O_RDONLY | O_CREAT, 0600);
        err[1] = ::open((capture / "stderr").c_str(), O_WRONLY);
    }
    ASSERT_NE(err[0], -1);
    ASSERT_NE(err[1], -1);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null == -1 || ::dup2(null, 1) == -1 || ::dup2(err[1], 2) == -1) ::_exit(127);
        exec_splitter(dir.path());
    }
    ::close(err[1]);
    const int fifo = open_fifo(dir.path());
    ASSERT_NE(fifo, -1);
    // Fed for past_the_delay: long enough for the line to have shown on a
    // terminal.
    const auto started = std::chrono::steady_clock::now();
    std::string written = feed(fifo, k.pipe ? err[0] : -1, endings[0], [started](const std::string&) {
        return std::chrono::steady_clock::now() - started > past_the_delay;
    });
    EXPECT_EQ(exit_status(child), 0);
    if (!k.pipe) written = read_text(capture / "stderr");
    ::close(err[0]);
    EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(StandardError, NoTerminalProgress,
                         ::testing::Values(NoTerminalCase{"a regular file", false}, NoTerminalCase{"a pipe", true}),
                         [](const ::testing::TestParamInfo<NoTerminalCase>& info) {
                             return std::string(info.param.pipe ? "OnAPipe" : "OnAFile");
                         });

}  // namespace
