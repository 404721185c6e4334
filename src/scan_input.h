// Where the scan's bytes come from: the input, read once, forward, in
// blocks into the scan's window, and the lead-ins the window holds. A file
// that can be read at any offset is read and searched ahead of the scan by
// threads of its own, a stream read in order by a reader of its own; the
// window then moves through the segments they read, and the lead-ins come
// from their lists. Behind these few calls the three are one. Past the
// memory bound, a chain is read ahead at any offset of a file (read_at).
// Private to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "scan_rules.h"

namespace scan {

struct Finds;

// The file is read in blocks that stay in the processor's second-level
// cache while they are searched; larger blocks measured no faster. A build
// for the tests sets a smaller one (a page at least), so that a few
// kilobytes meet many block boundaries.
#ifndef QUORVANE_SCAN_BLOCK_SIZE
#define QUORVANE_SCAN_BLOCK_SIZE (256 * 1024)
#endif
constexpr std::size_t block_size = QUORVANE_SCAN_BLOCK_SIZE;

// A file smaller than this is scanned alone sooner than with threads, and
// gets none: neither searchers nor the listing's writer. Starting and
// ending seven threads, and the wakes between them, cost about half a
// millisecond of a file; measured on many files of each size
// (docs/benchmark.md), threads paid from between 4 and 8 MiB on. A stream,
// whose size is not known, gets the writer.
constexpr std::uint64_t threads_from = 32 * block_size;

// The scanner's threads (the searchers, the stream's reader, the listing's
// formatters) call a few functions deep, with a line's bytes on the stack
// at most.
constexpr std::size_t thread_stack_size = 512 * 1024;

// The bytes of the file at [base, base + length), read forward a block at a
// time; the last bytes of a block stay for the candidates that reach into
// the next.
struct Window {
    std::uint8_t* bytes;
    std::uint64_t base;
    std::size_t length;
    bool at_end;  // holds the file's last byte

    // Past the last byte it holds.
    std::uint64_t end() const { return base + length; }
};

// The search ahead of the window, and how it ends (scan_input.cpp).
struct SearchAhead;
struct EndSearch {
    void operator()(SearchAhead* a) const;
};

// One input as the scan reads it. The scan's thread alone touches these
// fields; the search ahead shares its own state with its threads.
struct Input {
    const char* path;
    std::FILE* in;
    std::uint64_t known;  // the input's size where known (it can be read again), else unknown_size
    bool again;           // the input can be read again at any offset

    Window window{};
    // The input could not be read (or sought, to read a chain ahead): the
    // scan ends there, and the finds it had not settled are not listed.
    bool unreadable = false;
    // The window's own buffer, and the segment searched ahead whose buffer
    // the window lies in instead, if it does (unknown_size if not).
    std::uint8_t* own = nullptr;
    std::uint64_t window_segment = unknown_size;
    // The bytes last read ahead of the scan, [ahead_base, ahead_base +
    // ahead_length) of the input.
    std::vector<std::uint8_t> ahead_bytes{};
    std::uint64_t ahead_base = 0;
    std::size_t ahead_length = 0;
    bool moved = false;  // read_at moved the input from where the scan reads next
    // The search ahead of the window, where there is one.
    std::unique_ptr<SearchAhead, EndSearch> search{};
};

// The window's bytes, for the chains' steps.
inline View window_view(const Input& s) { return View{s.window.bytes, s.window.base, s.window.end(), s.known}; }

// Whether the input is worth threads beside the scan's own (the searchers
// ahead, a stream's reader, the listing's formatters): where the process may
// run on more than one processor, and the input streams or is a file of
// threads_from bytes or more. Otherwise the scan alone reads, searches and
// lists it.
bool threads_pay(const Input& s);

// The window's own buffer, empty at the input's start.
void open_window(Input& s);
// Starts the search ahead of the window where the input streams, or can be
// read at any offset, and threads can be had; otherwise the scan reads and
// searches its window.
void start_search(Input& s);
// Ends the search ahead and frees the window.
void close_window(Input& s);

// Reads the next block after the window's bytes from keep on, which stay:
// sets unreadable where it cannot (noted on standard error), and at_end
// where the block is the input's last.
void refill(Input& s, std::size_t keep);

// Gives the finds the lead-ins at the window's offsets from next on, found
// ahead or here, as far as the block takes them (runs_before, from
// block_runs_before); returns the first offset not tried.
std::size_t take_lead_ins(Input& s, Finds& f, std::size_t next, std::size_t runs_before);

enum class Read : std::uint8_t { whole, ended, failed };

// Copies count bytes at offset of an input that can be read again into to:
// whole; or ended, where the input holds fewer bytes than when its scan
// began; or failed, which is noted on standard error.
Read read_at(Input& s, std::uint64_t offset, std::uint8_t* to,
             std::size_t count);

// After read_at: the input stands again where the scan reads next; false,
// noted on standard error, where it cannot.
bool back_to_window(Input& s);

}  // namespace scan
