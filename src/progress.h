// A progress line for long work, on standard error when it is a terminal.
//
// A program starts a meter with the bytes its work will take (unknown_total
// when it cannot tell, as for a pipe), tells it the bytes done as it goes,
// and with them, if it counts any, the finds so far; it erases the line
// before it prints a line of its own on standard output, and finishes the
// meter when the work is done. Where standard error is no terminal (a file,
// a pipe, the null device) the meter never draws and its calls write
// nothing, so that what a program prints there is the same bytes as without
// it.
//
// The line is drawn once the work has gone on for the delay (a second) and
// redrawn at most once per interval (a quarter of a second): bytes done and
// of how many, the share done, the rate and the time left; for an unknown
// total the bytes so far and the rate. update costs one comparison: the
// clock is read only at the counts that the meter asks for, spaced so that it
// is read some thirty times a second whatever the rate.
//
// Reports need no help from here. Each time the line is drawn, the bytes
// that erase it (a carriage return, blanks over the line, a carriage return)
// go into standard error's buffer and wait there: whatever is written to
// standard error next, a report of the library or a program's own line, is
// written out behind them, and so is exit processing's last flush. So no
// report can come out over the line, and the library keeps no state for it.
// For this standard error takes a buffer of its own, line-buffered, so that a
// line written to it goes out at its newline as it did unbuffered; this is
// done the first time a meter starts on a terminal, which must come before
// anything is written to standard error (or from the start of main, through
// hold_standard_error).
//
// Private to the build: never installed, never included by util.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace progress {

// The total of work whose size is not known, and finds not counted.
inline constexpr std::uint64_t unknown_total = UINT64_MAX;
inline constexpr std::uint64_t no_finds = UINT64_MAX;

struct Timing {
    std::chrono::nanoseconds delay = std::chrono::seconds(1);             // from the start to the first draw
    std::chrono::nanoseconds interval = std::chrono::milliseconds(250);   // the least time between two draws
};

// Times are nanoseconds of the platform's clock (platform.h).
struct Meter {
    std::FILE* terminal;  // where the line is drawn; null: never drawn
    std::size_t width;    // the longest line that fits the terminal's row
    std::uint64_t total;
    std::uint64_t first;  // bytes done when the meter started
    Timing timing;
    std::uint64_t started;
    std::uint64_t drawn;        // when the line was last drawn
    std::uint64_t looked;       // when the clock was last read
    std::uint64_t next_look;    // the count of bytes done at which the clock is read next
    std::uint64_t stride;       // bytes between two readings of the clock
    std::size_t shown;          // length of the line on the terminal, its erase held in the buffer; 0: none
    bool has_drawn;             // whether the line has been drawn yet
};

// A meter on standard error if it is a terminal (a console on Windows);
// otherwise one that never draws. total is the bytes the work will take, or
// unknown_total; done, those done already (a place in a file to start from),
// which the rate leaves out.
Meter start(std::uint64_t total, std::uint64_t done = 0, const Timing& timing = {});

// A meter that draws on terminal, a buffered stream whose rows hold columns
// characters (0: not known, taken as 80); null draws nothing. For start, and
// for tests, which hand it a scratch stream.
Meter start_on(std::FILE* terminal, std::size_t columns, std::uint64_t total, std::uint64_t done,
               const Timing& timing);

// Gives standard error, if it is a terminal, the buffer that holds a line's
// erase: for a program that writes to standard error before its first meter
// starts, as the first step of main. Once done, later calls do nothing.
void hold_standard_error();

// Reads the clock and draws the line if it is due; update's slow path.
void look(Meter& meter, std::uint64_t done, std::uint64_t finds);

// done bytes of the work are done (and finds found, where the program counts
// them). Cheap enough for every chunk of a walk: it reads the clock only once
// done reaches meter.next_look, which a walk that runs on its own for long
// can also stop at. done never goes down.
inline void update(Meter& meter, std::uint64_t done, std::uint64_t finds = no_finds) {
    if (done >= meter.next_look) [[unlikely]]
        look(meter, done, finds);
}

// Takes the line off the terminal, if it is shown, before the program prints
// a line of its own; the next update that is due draws it again.
void erase(Meter& meter);

// Takes the line off the terminal for good: the work is done.
void finish(Meter& meter);

// The line's text for done bytes of total (or unknown_total) and finds (or
// no_finds) at rate bytes a second, into line (size bytes, at least 1), cut
// to size - 1 characters; returns its length. Without a rate (0) there is no
// rate and no time left.
std::size_t format_line(char* line, std::size_t size, std::uint64_t done, std::uint64_t total, std::uint64_t finds,
                        double rate);

}  // namespace progress
