#include "progress.h"

#include <cinttypes>
#include <cstring>

#include "platform.h"

namespace progress {

namespace {

// The clock is read at counts of bytes spaced by a stride that doubles while
// readings come closer than a sixtieth of a second apart and halves while
// they come further than a thirtieth, within these bounds: at a few GB/s a
// reading every 16 MiB costs a few microseconds a second, and on a slow pipe
// the line still moves at every 16 KiB.
constexpr std::uint64_t least_stride = 16 * 1024;
constexpr std::uint64_t most_stride = 16 * 1024 * 1024;
constexpr std::uint64_t close_readings = 1'000'000'000 / 60;  // nanoseconds
constexpr std::uint64_t far_readings = 1'000'000'000 / 30;

// The longest line drawn, whatever the terminal's width; the erase that
// follows it is as long again, and both fit the buffer of standard error.
constexpr std::size_t line_max = 100;
constexpr std::size_t default_columns = 80;

// bytes as a number of three or four figures and a binary unit: "512 B",
// "1.21 GiB", "12.3 MiB", "812 KiB".
void format_bytes(char* text, std::size_t size, double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024;
        ++unit;
    }
    const int decimals = unit == 0 || bytes >= 100 ? 0 : bytes >= 10 ? 1 : 2;
    std::snprintf(text, size, "%.*f %s", decimals, bytes, units[unit]);
}

// seconds, rounded up, as "M:SS" or "H:MM:SS".
void format_time(char* text, std::size_t size, double seconds) {
    const double capped = seconds < 1e9 ? seconds : 1e9;
    auto whole = static_cast<std::uint64_t>(capped);
    if (static_cast<double>(whole) < capped) ++whole;
    const std::uint64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours == 0)
        std::snprintf(text, size, "%" PRIu64 ":%02" PRIu64, minutes, rest);
    else
        std::snprintf(text, size, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, rest);
}

// Writes the line over the one shown, then holds its erase in the stream's
// buffer. A terminal that fails a write only loses the line.
void draw(Meter& meter, std::uint64_t done, std::uint64_t finds, std::uint64_t now) {
    char line[line_max + 1];
    const double seconds = static_cast<double>(now - meter.started) / 1e9;
    const double rate = seconds > 0 && done > meter.first ? static_cast<double>(done - meter.first) / seconds : 0;
    const std::size_t length = format_line(line, meter.width + 1, done, meter.total, finds, rate);
    std::fputc('\r', meter.terminal);
    std::fwrite(line, 1, length, meter.terminal);
    std::fflush(meter.terminal);
    std::memset(line, ' ', length);
    std::fputc('\r', meter.terminal);
    std::fwrite(line, 1, length, meter.terminal);
    std::fputc('\r', meter.terminal);
    meter.shown = length;
    meter.drawn = now;
    meter.has_drawn = true;
}

// Whether standard error is a terminal and holds the buffer for the erase:
// found out once, the first time it is asked. The buffer lives until exit
// processing has written it out.
bool standard_error_held() {
    static char buffer[4 * (line_max + 2)];
    static enum { unknown, held, not_held } state = unknown;
    if (state == unknown)
        state = is_terminal(2) && std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer) == 0 ? held : not_held;
    return state == held;
}

// How long a timing's span is, in nanoseconds; a negative one is none.
std::uint64_t span(std::chrono::nanoseconds duration) {
    return duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
}

}  // namespace

std::size_t format_line(char* line, std::size_t size, std::uint64_t done, std::uint64_t total, std::uint64_t finds,
                        double rate) {
    char done_text[32], total_text[32], rate_text[32], left_text[32], finds_text[32];
    format_bytes(done_text, sizeof done_text, static_cast<double>(done));
    const bool timed = rate > 0;
    if (timed) format_bytes(rate_text, sizeof rate_text, rate);
    finds_text[0] = '\0';
    if (finds != no_finds) std::snprintf(finds_text, sizeof finds_text, ", %" PRIu64 " found", finds);
    int length = 0;
    if (total == unknown_total) {
        length = timed ? std::snprintf(line, size, "%s, %s/s%s", done_text, rate_text, finds_text)
                       : std::snprintf(line, size, "%s%s", done_text, finds_text);
    } else {
        format_bytes(total_text, sizeof total_text, static_cast<double>(total));
        // The share is 100% only once every byte is done.
        const std::uint64_t left = done < total ? total - done : 0;
        const double share = static_cast<double>(done) * 100 / static_cast<double>(total);
        const unsigned percent = left == 0 ? 100 : share < 99 ? static_cast<unsigned>(share) : 99;
        if (timed) {
            format_time(left_text, sizeof left_text, static_cast<double>(left) / rate);
            length = std::snprintf(line, size, "%s of %s (%u%%), %s/s, %s left%s", done_text, total_text, percent,
                                   rate_text, left_text, finds_text);
        } else {
            length = std::snprintf(line, size, "%s of %s (%u%%)%s", done_text, total_text, percent, finds_text);
        }
    }
    if (length < 0) length = 0;
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}

void hold_standard_error() { standard_error_held(); }

Meter start(std::uint64_t total, std::uint64_t done, const Timing& timing) {
    std::FILE* const terminal = standard_error_held() ? stderr : nullptr;
    return start_on(terminal, terminal != nullptr ? terminal_columns(2) : 0, total, done, timing);
}

Meter start_on(std::FILE* terminal, std::size_t columns, std::uint64_t total, std::uint64_t done,
               const Timing& timing) {
    const std::uint64_t now = clock_nanoseconds();
    if (columns == 0) columns = default_columns;
    const std::size_t width = columns - 1 < line_max ? columns - 1 : line_max;
    return Meter{terminal, width, total, done, timing, now, now, now, terminal != nullptr ? done : UINT64_MAX,
                 least_stride, 0, false};
}

void look(Meter& meter, std::uint64_t done, std::uint64_t finds) {
    const std::uint64_t now = clock_nanoseconds();
    const std::uint64_t since = now - meter.looked;
    if (since < close_readings && meter.stride < most_stride) meter.stride *= 2;
    if (since > far_readings && meter.stride > least_stride) meter.stride /= 2;
    meter.looked = now;
    meter.next_look = done + meter.stride;
    if (now - meter.started < span(meter.timing.delay)) return;
    if (meter.has_drawn && now - meter.drawn < span(meter.timing.interval)) return;
    draw(meter, done, finds, now);
}

void erase(Meter& meter) {
    if (meter.shown == 0) return;
    std::fflush(meter.terminal);
    meter.shown = 0;
}

void finish(Meter& meter) {
    erase(meter);
    meter.terminal = nullptr;
    meter.next_look = UINT64_MAX;
}

}  // namespace progress
