// The progress line: its text, and how a meter draws it on a terminal (a
// scratch stream stands in for one, so that what reached the file is what
// the terminal would have been sent) and holds its erase in the stream's
// buffer until whatever is written next.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "container.h"
#include "held_chunks.h"
#include "host.h"
#include "progress.h"

namespace {

using namespace std::chrono_literals;
using progress::no_finds;
using progress::unknown_total;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

struct LineCase {
    const char* what;
    std::uint64_t done;
    std::uint64_t total;
    std::uint64_t finds;
    double rate;
    const char* line;
};

const LineCase line_cases[] = {
    {"nothing done yet of an unknown total, before any rate", 0, unknown_total, no_finds, 0, "0 B"},
    {"bytes so far and the rate for an unknown total", 512, unknown_total, no_finds, 512, "512 B, 512 B/s"},
    {"two decimals below ten of a unit", 1536, unknown_total, no_finds, 1536, "1.50 KiB, 1.50 KiB/s"},
    {"one decimal below a hundred, none above", 12 * MiB + 307 * KiB, unknown_total, no_finds, 812.0 * MiB,
     "12.3 MiB, 812 MiB/s"},
    {"one decimal from ten of a unit on, none from a hundred on", 10 * MiB, unknown_total, no_finds, 100.0 * KiB,
     "10.0 MiB, 100 KiB/s"},
    {"the share and the time left of a known total", GiB, 4 * GiB, no_finds, 512.0 * MiB,
     "1.00 GiB of 4.00 GiB (25%), 512 MiB/s, 0:06 left"},
    {"the time left rounded up to a whole second", 0, 1000, no_finds, 300, "0 B of 1000 B (0%), 300 B/s, 0:04 left"},
    {"hours in the time left", 0, 3723000, no_finds, 1000, "0 B of 3.55 MiB (0%), 1000 B/s, 1:02:03 left"},
    {"99% while a byte is left", 999, 1000, no_finds, 1000, "999 B of 1000 B (99%), 1000 B/s, 0:01 left"},
    {"100% once every byte is done", 1000, 1000, no_finds, 1000, "1000 B of 1000 B (100%), 1000 B/s, 0:00 left"},
    {"more done than the total said", 2000, 1000, no_finds, 1000, "1.95 KiB of 1000 B (100%), 1000 B/s, 0:00 left"},
    {"an empty total", 0, 0, no_finds, 0, "0 B of 0 B (100%)"},
    {"a known total before any rate", 0, KiB, no_finds, 0, "0 B of 1.00 KiB (0%)"},
    {"the finds after the rate", MiB, unknown_total, 3, 1.0 * MiB, "1.00 MiB, 1.00 MiB/s, 3 found"},
    {"the finds after the time left", GiB, 4 * GiB, 0, 512.0 * MiB,
     "1.00 GiB of 4.00 GiB (25%), 512 MiB/s, 0:06 left, 0 found"},
    {"the largest unit", 5 * (GiB * GiB), unknown_total, no_finds, 0, "5.00 EiB"},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, SaysTheBytesTheShareTheRateTheTimeLeftAndTheFinds) {
    const LineCase& c = GetParam();
    char line[128];
    const std::size_t length = progress::format_line(line, sizeof line, c.done, c.total, c.finds, c.rate);
    EXPECT_EQ(std::string(line, length), c.line);
    EXPECT_EQ(line[length], '\0');
}

std::string case_name(const char* what) {
    std::string name;
    for (const char* p = what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Line, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return case_name(info.param.what); });

TEST(Line, IsCutToTheRoomItIsGiven) {
    const struct {
        std::size_t size;
        const char* line;
    } cases[] = {{1, ""}, {2, "1"}, {11, "1.00 GiB o"}, {200, "1.00 GiB of 4.00 GiB (25%), 512 MiB/s, 0:06 left"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        char line[200];
        const std::size_t length = progress::format_line(line, k.size, GiB, 4 * GiB, no_finds, 512.0 * MiB);
        EXPECT_EQ(std::string(line, length), k.line);
        EXPECT_EQ(line[length], '\0');
    }
}

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

Stream scratch() {
    Stream s(open_scratch_stream(), &std::fclose);
    if (!s) ADD_FAILURE() << "no scratch stream";
    return s;
}

// What has reached the terminal's file.
std::string sent(std::FILE* terminal) { return bytes_at_start(terminal, 1 << 16); }

// What a draw of line sends, and the erase that follows it when whatever
// comes next is written out.
std::string draw_of(const std::string& line) { return "\r" + line; }
std::string erase_of(const std::string& line) {
    std::string erase(line.size() + 2, ' ');
    erase.front() = erase.back() = '\r';
    return erase;
}

// The line of the one draw that text starts with.
std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\r', 1);
    return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

constexpr progress::Timing at_once{0s, 0s};

// The line goes out as it is drawn; its erase waits in the buffer, and goes
// out ahead of whatever is written to the stream next, a report say, or at
// erase.
TEST(Meter, DrawsTheLineAndSendsItsEraseAheadOfWhatIsWrittenNext) {
    const struct {
        const char* what;
        void (*next)(progress::Meter& meter, std::FILE* terminal);
        const char* after;
    } cases[] = {
        {"a report",
         [](progress::Meter&, std::FILE* t) {
             std::fputs("report\n", t);
             std::fflush(t);
         },
         "report\n"},
        {"erase", [](progress::Meter& m, std::FILE*) { progress::erase(m); }, ""},
        {"finish", [](progress::Meter& m, std::FILE*) { progress::finish(m); }, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Stream terminal = scratch();
        progress::Meter meter = progress::start_on(terminal.get(), 80, 4 * MiB, 0, at_once);
        progress::update(meter, MiB);
        const std::string drawn = sent(terminal.get());
        const std::string line = first_line(drawn);
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(1\.00 MiB of 4\.00 MiB \(25%\)(, .* left)?)"))) << line;
        EXPECT_EQ(drawn, draw_of(line));
        k.next(meter, terminal.get());
        EXPECT_EQ(sent(terminal.get()), draw_of(line) + erase_of(line) + k.after);
    }
}

TEST(Meter, AfterAnEraseDrawsAgainAndAfterFinishNever) {
    const Stream terminal = scratch();
    progress::Meter meter = progress::start_on(terminal.get(), 80, unknown_total, 0, at_once);
    progress::update(meter, MiB, 7);
    progress::erase(meter);
    const std::string first = first_line(sent(terminal.get()));
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(1\.00 MiB(, .*/s)?, 7 found)"))) << first;
    progress::erase(meter);
    progress::update(meter, 2 * MiB, 8);
    progress::finish(meter);
    const std::string both = sent(terminal.get());
    const std::string second = first_line(both.substr(draw_of(first).size() + erase_of(first).size()));
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(2\.00 MiB(, .*/s)?, 8 found)"))) << second;
    EXPECT_EQ(both, draw_of(first) + erase_of(first) + draw_of(second) + erase_of(second));
    progress::update(meter, 4 * MiB, 9);
    progress::erase(meter);
    std::fflush(terminal.get());
    EXPECT_EQ(sent(terminal.get()), both);
}

// The counts between two readings of the clock cost only the comparison: a
// count just past the one that drew does not draw again, even with no time
// to wait between draws.
TEST(Meter, ReadsTheClockOnlyAtTheCountsItAsksFor) {
    const Stream terminal = scratch();
    progress::Meter meter = progress::start_on(terminal.get(), 80, unknown_total, 0, at_once);
    progress::update(meter, MiB);
    EXPECT_GT(meter.next_look, MiB);
    const std::string drawn = sent(terminal.get());
    for (std::uint64_t done = MiB; done < meter.next_look; done += KiB) progress::update(meter, done);
    std::fflush(terminal.get());
    EXPECT_EQ(sent(terminal.get()), drawn + erase_of(first_line(drawn)));
}

// Nothing is drawn before the delay has passed, nor twice within the
// interval, however much is done.
TEST(Meter, WaitsTheDelayBeforeTheFirstDrawAndTheIntervalBetweenTwo) {
    const struct {
        const char* what;
        progress::Timing timing;
        int draws;
    } cases[] = {{"an hour's delay", {1h, 0s}, 0}, {"an hour's interval", {0s, 1h}, 1}, {"neither", {0s, 0s}, 3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const Stream terminal = scratch();
        progress::Meter meter = progress::start_on(terminal.get(), 80, unknown_total, 0, k.timing);
        for (std::uint64_t done : {GiB, 2 * GiB, 3 * GiB}) {
            progress::update(meter, done);
            progress::erase(meter);
        }
        // A draw starts with a carriage return and a digit, an erase with a
        // carriage return and a blank.
        const std::string text = sent(terminal.get());
        const std::regex draw("\r[0-9]");
        const auto draws = std::distance(std::sregex_iterator(text.begin(), text.end(), draw), std::sregex_iterator());
        EXPECT_EQ(draws, k.draws) << text;
    }
}

// The line fits a row of the terminal, with the last column left free so
// that the terminal does not wrap it; a terminal of unknown width is taken
// as 80 columns wide.
TEST(Meter, CutsTheLineToTheTerminalsWidth) {
    const struct {
        std::size_t columns;
        std::size_t longest;
        bool cut;  // whether the line is longer than that
    } cases[] = {{20, 19, true}, {40, 39, true}, {0, 79, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.columns);
        const Stream terminal = scratch();
        progress::Meter meter = progress::start_on(terminal.get(), k.columns, 999 * GiB, GiB, at_once);
        progress::update(meter, 500 * GiB, 123456789);
        const std::string line = first_line(sent(terminal.get()));
        if (k.cut)
            EXPECT_EQ(line.size(), k.longest) << line;
        else
            EXPECT_LE(line.size(), k.longest) << line;
        EXPECT_EQ(line.substr(0, 19), std::string("500 GiB of 999 GiB (50%), ").substr(0, 19));
        EXPECT_EQ(line.size() < 26 || line.substr(0, 26) == "500 GiB of 999 GiB (50%), ", true) << line;
    }
}

// A walk that starts at an offset skipped the bytes before it: the rate
// counts the bytes done since the start alone. 1000 bytes in 5 ms or more
// are at most 200 kB/s; counting the terabyte skipped would make it TiB/s.
TEST(Meter, TheRateCountsTheBytesDoneSinceTheStartNotTheOffsetSkipped) {
    const Stream terminal = scratch();
    progress::Meter meter = progress::start_on(terminal.get(), 80, unknown_total, 1024 * GiB, at_once);
    std::this_thread::sleep_for(5ms);
    progress::update(meter, 1024 * GiB + 1000);
    const std::string line = first_line(sent(terminal.get()));
    EXPECT_EQ(line.substr(0, 10), "1.00 TiB, ") << line;
    const std::string rate = line.substr(line.find(", ") + 2);
    EXPECT_TRUE(rate.size() > 4 && (rate.substr(rate.size() - 4) == " B/s" || rate.substr(rate.size() - 6) == " KiB/s"))
        << line;
}

// Without a terminal the meter never reads the clock, and its calls do
// nothing.
TEST(Meter, WithoutATerminalNeverLooks) {
    progress::Meter meter = progress::start_on(nullptr, 80, GiB, 0, at_once);
    EXPECT_EQ(meter.next_look, UINT64_MAX);
    progress::update(meter, GiB);
    progress::erase(meter);
    progress::finish(meter);
    EXPECT_EQ(meter.shown, 0u);
}

// The splitter's held walk, which copies on across refills for as long as the
// chunks' fields and tables come into the input's buffer, returns after the
// first chunk that ends at or past where the meter looks next, so that main
// can update the meter. Here every piece has no room in its output's
// 4 KiB buffer and goes through dump_each; the input's 64 KiB buffer holds
// six chunks at a time. Without the C library's buffer pointers the walk
// returns at once, at the first chunk.
TEST(HeldWalk, ReturnsAfterTheFirstChunkThatEndsAtOrPastTheStop) {
    const Container c = with_pieces(2, std::vector<std::vector<std::size_t>>(20, {5000, 5000}));
    constexpr std::uint64_t chain = 84;
    constexpr std::uint64_t chunk = 8 + 2 * 4 + 2 * 5000;
    const struct {
        const char* what;
        std::uint64_t stop_at;
        std::uint64_t chunks;  // walked before the stop
    } cases[] = {
        {"a stop at the chain's start", 0, 1},
        {"a stop at the end of the second chunk", chain + 2 * chunk, 2},
        {"a stop a byte past it", chain + 2 * chunk + 1, 3},
        {"a stop at the eleventh chunk, past a refill", chain + 10 * chunk + 5, 11},
    };
    const Bytes input = to_bytes(c);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Stream in(open_scratch_stream(), &std::fclose);
        std::vector<char> in_buffer(65536);
        ASSERT_TRUE(in);
        ASSERT_EQ(std::setvbuf(in.get(), in_buffer.data(), _IOFBF, in_buffer.size()), 0);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), in.get()), input.size());
        std::rewind(in.get());
        std::vector<Stream> outs;
        std::vector<std::vector<char>> out_buffers(2, std::vector<char>(4096));
        std::vector<std::FILE*> outputs;
        for (std::vector<char>& buffer : out_buffers) {
            outs.emplace_back(open_scratch_stream(), &std::fclose);
            ASSERT_TRUE(outs.back());
            ASSERT_EQ(std::setvbuf(outs.back().get(), buffer.data(), _IOFBF, buffer.size()), 0);
            outputs.push_back(outs.back().get());
        }
        outputs.push_back(outputs.back());
        Bytes lead_in(chain);
        ASSERT_EQ(std::fread(lead_in.data(), 1, lead_in.size(), in.get()), lead_in.size());
        std::uint32_t sizes[2];
        held_chunks::Walk walk{announced_size(c, c.chunks.front()), chain, k.stop_at};
        held_chunks::copy(in.get(), outputs.data(), sizes, 2, walk);
#ifdef QUORVANE_HAVE_BUFFER_POINTERS
        const std::uint64_t walked = k.chunks;
#else
        const std::uint64_t walked = 0;
#endif
        EXPECT_EQ(walk.position, chain + walked * chunk);
        EXPECT_EQ(std::ftell(in.get()), static_cast<long>(walk.position));
        for (std::FILE* out : outputs) EXPECT_EQ(std::ftell(out), static_cast<long>(walked * 5000));
    }
}

}  // namespace
