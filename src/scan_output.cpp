// Where the scanner's listing goes (see scan_output.h).
#include "scan_output.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "arch.h"
#include "platform.h"
#include "scan_input.h"
#include "scan_split.h"

// ---- The listing's buffer ---------------------------------------------------------
//
// A find can come every 100 bytes of input, and a write call per line cost
// more than the line's formatting: the lines are gathered here and given to
// standard output in pieces of up to this size. The scan's thread alone
// uses it (the formatters write straight to standard output).
namespace {

constexpr std::size_t listing_size = 128 * 1024;

struct Listing {
    char bytes[listing_size];
    std::size_t used = 0;
    bool started = false;         // line_at_a_time is known, and the exit writes the rest
    bool line_at_a_time = false;  // standard output is a terminal
};

// Zero-initialized before the program starts: a line every 100 bytes of
// input asks for it, and a function's own static would be checked each time.
Listing the_listing;

void write_listing(Listing& l) {
    if (l.used != 0) std::fwrite(l.bytes, 1, l.used, stdout);
    l.used = 0;
}

void write_listing_at_exit();

// The listing's buffer; its first use registers the exit hook that writes
// what it still holds. The scan uses it (flush_listing) before it starts
// any formatter, so this hook is registered before the formatters' own
// (start_writer) and, as atexit runs them in reverse, runs after it.
// Either order writes the lines in order: while the formatters run, no
// line goes into the buffer, which was emptied before they started.
Listing& buffer() {
    Listing& l = the_listing;
    if (!l.started) {
        l.started = true;
        l.line_at_a_time = is_terminal(1);
        std::atexit(write_listing_at_exit);
    }
    return l;
}

void write_listing_at_exit() { write_listing(buffer()); }

}  // namespace

void flush_listing() { write_listing(buffer()); }

void put_line(const char* line, std::size_t size) {
    Listing& l = buffer();
    if (listing_size - l.used < size + 1) {
        write_listing(l);
        if (size + 1 > listing_size) {
            std::fwrite(line, 1, size, stdout);
            std::putc('\n', stdout);
            return;
        }
    }
    std::memcpy(l.bytes + l.used, line, size);
    list_line_there(size);
}

char* line_room(const Splitting& split, std::size_t size) {
    if (lines_held_back(split) || size + 1 > listing_size) return nullptr;
    Listing& l = buffer();
    if (listing_size - l.used < size + 1) write_listing(l);
    return l.bytes + l.used;
}

void list_line_there(std::size_t length) {
    Listing& l = buffer();
    l.used += length;
    l.bytes[l.used++] = '\n';
    if (l.line_at_a_time) write_listing(l);
}

namespace scan {

namespace {

// ---- The listing's writer -------------------------------------------------------
//
// A find can come every 100 bytes of input, and its line takes about as long
// to format as the scan takes to find it. So where the listing goes to a
// file or a pipe (not a terminal), nothing is split and a block has held
// many finds (writer_from_lines), the lines after that block are
// formatted and written by three threads of their own: the scan hands each
// find over in batches, one at each block's end at least, and goes on. Each
// formatter takes the next batch handed over, formats it into its own
// buffer, and writes it out when every batch before it is written, so the
// lines keep their order; a batch longer than the buffer is written out in
// parts, the first when its turn comes. For an input that streams, each
// batch is flushed as it is written, so that what is settled is seen at
// once. Before the scan writes anything itself, and at exit, it waits until
// everything it handed over is written. At most three batches wait.
//
// A batch's item: the find, and the offset of the one it overlaps, or 0
// (a find listed after another is never at 0), as eight words: the offset,
// chunks, data and end; the rule; the stream count and the state; the
// offset overlapped; and one unused. Every byte of it moves from the scan's
// processor to a formatter's: it takes one cache line, stored past the
// scan's cache (store_line).
struct alignas(64) Listed {
    std::uint64_t words[8];
};
static_assert(sizeof(Listed) == 64, "a batch's item is one cache line");

void store_listed(Listed* to, const Found& f, std::uint64_t overlapped) {
    store_line(to->words, f.offset, f.chunks, f.data, f.end, static_cast<std::uint64_t>(f.rule),
               f.streams | (std::uint64_t{static_cast<std::uint8_t>(f.state)} << 32), overlapped, 0);
}

Found found_listed(const Listed& l) {
    return Found{l.words[0],
                 l.words[1],
                 l.words[2],
                 l.words[3],
                 static_cast<Rule>(l.words[4]),
                 static_cast<std::uint32_t>(l.words[5]),
                 static_cast<State>(l.words[5] >> 32)};
}

constexpr std::size_t batch_max = 4096;
constexpr std::size_t batches_held = 3;
constexpr unsigned formatters_max = 3;
// A batch's lines fit in a formatter's buffer, but for the longest ones.
constexpr std::size_t text_size = 512 * 1024;

// The formatters start after a block whose lines were at least this many.
// Each block that holds a find then costs a hand-over, a formatter's wake
// and its switch, about what the scan takes to format a few dozen lines
// itself: a file of a few finds a block (300 in 1 GiB of random bytes) is
// listed sooner by the scan alone, and starts no thread for it.
#ifndef QUORVANE_SCAN_WRITER_FROM_LINES
#define QUORVANE_SCAN_WRITER_FROM_LINES 64
#endif
constexpr std::size_t writer_from_lines = QUORVANE_SCAN_WRITER_FROM_LINES;
}  // namespace

// The scan and its formatters. Each field says who writes it and what
// guards it; "lock" is this writer's lock.
//
// Batch b lies in the slot b % batches_held. The scan fills its own batch
// (filling) and hand_over swaps it into slot handed_count % batches_held
// once fewer than batches_held batches wait unwritten: the batch that used
// that slot before, handed_count - batches_held, is written then, and its
// formatter, which counts it written only after its last read of the slot,
// reads it no more. So the buffer the scan gets back from the swap is no
// formatter's. The formatter that takes batch b (taken_count, under lock)
// reads its slot and count, published by the lock at the hand-over, until
// it counts b written; the scan does not touch the slot again before that.
struct ListingWriter {
    std::mutex lock;                  // guards the fields marked so
    std::condition_variable handed;   // a batch to format, or the end
    std::condition_variable written;  // a batch written
    // The slots: swapped in by the scan under lock, read by the formatter
    // that took the batch (see above).
    std::unique_ptr<Listed[]> batches[batches_held];
    std::size_t counts[batches_held] = {};  // under lock: the finds of each
    std::uint64_t handed_count = 0;   // under lock, the scan's: batches [0, handed_count) were handed over,
    std::uint64_t taken_count = 0;    // under lock, the formatters': [0, taken_count) taken by a formatter,
    std::uint64_t written_count = 0;  // under lock, the formatters': and [0, written_count) written, in order
    bool flush_each = false;          // set before the formatters start: the input streams
    const Format* format = nullptr;   // set before the formatters start; each formats with it
    std::size_t line_max = 0;         // set before the formatters start: format's line_max
    bool ending = false;              // under lock, the scan's
    std::unique_ptr<char[]> texts[formatters_max];  // formatter i's own buffer, set before it starts
    std::vector<std::thread> formatters;            // the scan's

    // Writes what was handed over and ends the formatters, also when the
    // scan ends by an exception.
    ~ListingWriter();
    // The scan's own, on a cache line that the formatters never store to:
    // its batch, not yet handed over, and how many finds it holds.
    alignas(64) std::unique_ptr<Listed[]> filling;
    std::size_t filled = 0;
};

namespace {

// The writer of the scan now running, for the exit to wait for.
ListingWriter* active_writer = nullptr;

// Waits until every batch before batch is written.
void wait_for_turn(ListingWriter* w, std::unique_lock<std::mutex>& hold, std::uint64_t batch) {
    w->written.wait(hold, [w, batch] { return w->written_count == batch; });
}

void write_lines(ListingWriter* w, char* text) {
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->handed.wait(hold, [w] { return w->ending || w->taken_count < w->handed_count; });
        if (w->taken_count == w->handed_count) return;
        const std::uint64_t batch = w->taken_count++;
        hold.unlock();
        std::size_t used = 0;
        bool turn = false;
        const Listed* const items = w->batches[batch % batches_held].get();
        const std::size_t count = w->counts[batch % batches_held];
        for (std::size_t i = 0; i < count; ++i) {
            const Listed& l = items[i];
            if (text_size - used < w->line_max + 1) {
                if (!turn) {
                    hold.lock();
                    wait_for_turn(w, hold, batch);
                    hold.unlock();
                    turn = true;
                }
                std::fwrite(text, 1, used, stdout);
                used = 0;
            }
            used += w->format->found(text + used, found_listed(l), l.words[6] != 0 ? &l.words[6] : nullptr);
            text[used++] = '\n';
        }
        if (!turn) {
            hold.lock();
            wait_for_turn(w, hold, batch);
            hold.unlock();
        }
        if (used != 0) std::fwrite(text, 1, used, stdout);
        if (w->flush_each) std::fflush(stdout);
        hold.lock();
        ++w->written_count;
        w->written.notify_all();
    }
}

// Hands the scan's batch over, waiting while three wait.
void hand_over(ListingWriter& w) {
    if (w.filled == 0) return;
    lines_stored();
    std::unique_lock<std::mutex> hold(w.lock);
    w.written.wait(hold, [&w] { return w.handed_count - w.written_count < batches_held; });
    const std::size_t slot = w.handed_count % batches_held;
    w.batches[slot].swap(w.filling);
    w.counts[slot] = w.filled;
    w.filled = 0;
    ++w.handed_count;
    w.handed.notify_one();
}

// Waits until every line handed over is written to standard output.
void wait_for_writer(ListingWriter& w) {
    hand_over(w);
    std::unique_lock<std::mutex> hold(w.lock);
    w.written.wait(hold, [&w] { return w.written_count == w.handed_count; });
}

}  // namespace

ListingWriter::~ListingWriter() {
    if (!formatters.empty()) {
        wait_for_writer(*this);
        {
            const std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        handed.notify_all();
        for (std::thread& formatter : formatters) formatter.join();
    }
    if (active_writer == this) active_writer = nullptr;
}

namespace {

void wait_for_writer_at_exit() {
    if (active_writer != nullptr) wait_for_writer(*active_writer);
}

}  // namespace

void EndWriter::operator()(ListingWriter* w) const { delete w; }

void start_writer(Output& out, bool streams) {
    // A line longer than a quarter of a formatter's buffer (a name of many
    // thousand bytes) is formatted by the scan itself.
    out.writer_may_start = out.split->dir == nullptr && !is_terminal(1) && out.format->line_max() <= text_size / 4;
    out.streams = streams;
    out.block_lines = 0;
}

namespace {

// Starts the formatters, once the listing's buffer is written out: from
// here on no line goes into it. The writer's exit hook is registered at its
// first start, after the listing's buffer's (see buffer()).
void start_formatters(Output& out) {
    static bool exit_waits = false;
    out.writer_may_start = false;
    flush_listing();
    const bool streams = out.streams;
    std::unique_ptr<ListingWriter, EndWriter> w(new (std::nothrow) ListingWriter);
    if (w == nullptr) return;
    const unsigned processors = allowed_processors();
    const unsigned formatters = processors > 2 ? formatters_max : 1;
    for (unsigned i = 0; i < formatters; ++i) {
        w->texts[i].reset(new (std::nothrow) char[text_size]);
        if (w->texts[i] == nullptr) return;
    }
    for (std::unique_ptr<Listed[]>& batch : w->batches) {
        batch.reset(new (std::nothrow) Listed[batch_max]);
        if (batch == nullptr) return;
    }
    w->filling.reset(new (std::nothrow) Listed[batch_max]);
    if (w->filling == nullptr) return;
    w->flush_each = streams;
    w->format = out.format;
    w->line_max = out.format->line_max();
    if (!exit_waits) {
        exit_waits = true;
        std::atexit(wait_for_writer_at_exit);
    }
    // They take signals as the scan does: a write into a pipe that nobody
    // reads any more ends the run there and then.
    small_thread_stacks(thread_stack_size);
    try {
        for (unsigned i = 0; i < formatters; ++i) w->formatters.emplace_back(write_lines, w.get(), w->texts[i].get());
    } catch (const std::exception&) {
        // As many formatters as could be started.
    }
    if (w->formatters.empty()) return;
    active_writer = w.get();
    out.writer = std::move(w);
}

// Lists a find through the writer.
void hand_line(ListingWriter& w, const Found& f, const std::uint64_t* overlapped) {
    store_listed(&w.filling[w.filled], f, overlapped != nullptr ? *overlapped : 0);
    if (++w.filled == batch_max) hand_over(w);
}

}  // namespace

void make_line_room(Output& out) { out.line.resize(out.format->line_max()); }

void list_found(Output& out, const Found& f, const std::uint64_t* overlapped) {
    const bool split_it = f.state == State::complete && out.split->dir != nullptr;
    progress::erase(out.meter);
    const std::size_t room = out.line.size();
    if (out.writer != nullptr) {
        hand_line(*out.writer, f, overlapped);
        return;
    }
    ++out.block_lines;
    if (char* const there = split_it ? nullptr : line_room(*out.split, room); there != nullptr) {
        list_line_there(out.format->found(there, f, overlapped));
    } else {
        char* const line = out.line.data();
        const std::size_t length = out.format->found(line, f, overlapped);
        if (split_it) {
            list_and_split(*out.split, std::string(line, length), f.offset, f.end, f.streams);
        } else {
            list_line(*out.split, line, length);
        }
    }
}

void end_block(Output& out, bool streams) {
    if (out.writer != nullptr) {
        hand_over(*out.writer);
        return;
    }
    if (streams) std::fflush(stdout);
    if (out.writer_may_start && out.block_lines >= writer_from_lines) start_formatters(out);
    out.block_lines = 0;
}

void end_writer(Output& out) { out.writer.reset(); }

}  // namespace scan
