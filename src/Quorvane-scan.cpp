// Quorvane-scan: finds every container inside larger files and lists them;
// with --split, has Quorvane split each complete one into a folder of its own.
//
//   Quorvane-scan [--split DIR] FILE...
//
// A container starts at offset o when the layout's rules hold from o: a
// stream count from 1 to 999, a first chunk size that is not 0, four zero
// words after it, and a chunk chain that the splitter would walk: type 3,
// every announced size equal to the computed one (in wrapping 32-bit
// arithmetic), chunks back to back. So the first chunk size, not all zero
// bytes, is followed by 16 zero bytes, and the stream count starts with two:
// which bytes are 0 says where a container can start.
//
// The input is read once, forward, in large blocks: a file, a pipe and a
// device are read alike. The offsets are tried 64 at a time, through a mask
// of the zero bytes that gives without a branch the few where a lead-in can
// start; those are checked in the block, and a lead-in whose first chunk
// breaks a rule is settled there and then. A file that can be read at any
// offset is searched so ahead of the scan, on threads of its own, and the
// scan takes the lead-ins they list. The chains of the
// others are walked as the bytes stream past: every walk waits for the chunk
// it stands before, and the walks are taken in the order of those chunks.
// A walk stands at a chunk with the size it expects and its stream count, and
// from there on its course depends on nothing else; so two walks that come to
// one chunk with one size and one count go on as one, and each chunk is
// walked once for each such key, however many lead-ins lead to it. A find's
// chunks and data are its own until the walks met, and the shared walk's
// after.
//
// Finds are listed in offset order as soon as every find before them is
// settled, so the memory held is that of the finds still open and those
// behind them; at most held_max of them are kept. Past that the oldest open
// find's chain is read ahead where the input can be read again (the only
// seeks), and in a stream it is listed as not settled and the scan goes on.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "arch.h"
#include "layout.h"
#include "listing_numbers.h"
#include "platform.h"
#include "progress.h"
#include "scan_split.h"
#include "standard_descriptors.h"
#include "standard_output.h"
#include "util.h"
#include "util_inline.h"

namespace fs = std::filesystem;

namespace {

// ---- Finding candidates -------------------------------------------------------
//
// A container at o has a stream count from 1 to 999 at o + 48 (so its first
// two bytes are 0, and not all four), a first chunk size that is not 0 at
// [o + 64, o + 68) and its padding, 16 zero bytes, at [o + 68, o + 84). The
// search takes the offsets 64 at a time, by where their padding ends: the
// mask of the zero bytes, one 64-bit word per 64 bytes made once, gives
// without a branch the offsets where all of this holds, and only those are
// checked byte by byte.
constexpr std::size_t padding_at = first_chunk_size_at + 4;  // 68
constexpr std::size_t group = 64;                            // offsets tried at once
// The last padding byte of the lead-in at o.
constexpr std::size_t padding_end = lead_in_size - 1;  // 83
// A zero run that starts 19 bytes or more before the block's end holds its
// lead-ins' padding whole: they are taken with that block.
constexpr std::size_t run_margin = lead_in_size - (padding_at - 3);  // 19

// The file is read in blocks that stay in the processor's second-level
// cache while they are searched; larger blocks measured no faster.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t page_size = 4096;
// A block and what is kept of the last: the bytes of the offsets still to
// be tried and of the chunks that the walks stand before (a size table is
// at most 8 + 4 * 999 bytes), less than two pages.
constexpr std::size_t window_size = block_size + 3 * page_size;
// What a window keeps of its bytes when it reads the next block (the few
// after the last offset tried and the size tables still to come) fits here.
constexpr std::size_t window_room = window_size - block_size;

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

// A 64-bit word of the mask stands for the 64 bytes from some position b on
// (bit i for the byte at b + i); the word of the 64 bytes before them is
// carried along. Shifting the pair up by k gives bit i the byte at b + i - k.
constexpr std::uint64_t up(std::uint64_t word, std::uint64_t before, unsigned k) {
    return (word << k) | (before >> (64 - k));
}

// The lead-ins whose padding ends in the 64 bytes from b, as a mask: bit i
// for the lead-in at b + i - 83, whose last padding byte is at b + i. zeros
// is the zero mask of those 64 bytes, before that of the 64 bytes before
// them. At e = b + i: the bytes [e - 15, e] are 0 (the padding), not all of
// [e - 19, e - 16] (the first chunk size), and e - 35, e - 34 are, but not
// both of e - 33, e - 32 (the stream count). The runs of 2, 4, 8 and 16 zero
// bytes that end at each byte come from halvings; those of the 64 bytes
// before need no byte before them, as only their top bits are used.
constexpr std::uint64_t lead_ins_ending(std::uint64_t zeros, std::uint64_t before) {
    const std::uint64_t run2 = zeros & up(zeros, before, 1), run2_before = before & (before << 1);
    const std::uint64_t run2_back = up(run2, run2_before, 2), run2_back_before = run2_before << 2;
    const std::uint64_t run4 = run2 & run2_back, run4_before = run2_before & run2_back_before;
    const std::uint64_t run8 = run4 & up(run4, run4_before, 4), run8_before = run4_before & (run4_before << 4);
    const std::uint64_t run16 = run8 & up(run8, run8_before, 8);
    // Where 2 zero bytes end 2 bytes before, but not 2 more: a stream
    // count's last two bytes.
    const std::uint64_t count = run2_back & ~run2, count_before = run2_back_before & ~run2_before;
    constexpr unsigned size_back = lead_in_size - first_chunk_size_at - 4;  // 16: from e to the size's last byte
    constexpr unsigned count_back = lead_in_size - stream_count_at - 4;     // 32: to the count's last byte
    return run16 & ~up(run4, run4_before, size_back) & up(count, count_before, count_back);
}

// Whether a lead-in's padding can end in the 64 bytes whose zero mask is
// zeros, before that of the 64 bytes before them. The 16 zero bytes of a
// padding that ends there hold 8 whose bits are a whole byte of the mask:
// one of zeros, or the top byte of before. And not all of the 128 bytes are
// 0, as a lead-in's size is not.
constexpr bool padding_can_end(std::uint64_t zeros, std::uint64_t before) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    // A byte of ~zeros is 0 where one of zeros is all ones: the word test for
    // a zero byte, which misses none.
    const bool eight = (((~zeros - ones) & zeros & highs) != 0) || (before >> 56) == 0xff;
    return eight && (zeros & before) != ~std::uint64_t{0};
}

// ---- Checking a candidate -------------------------------------------------------

// The stream count and first chunk size at lead_in if the lead-in's rules
// hold there; false otherwise.
inline bool lead_in_holds(const std::uint8_t* lead_in, std::uint32_t* streams, std::uint32_t* first_size) {
    *streams = inlined::decode_32_be(lead_in + stream_count_at);
    *first_size = inlined::decode_32_be(lead_in + first_chunk_size_at);
    if (*streams == 0 || *streams > max_streams || *first_size == 0) return false;
    std::uint64_t padding[padding_words / 2];
    std::memcpy(padding, lead_in + padding_at, sizeof padding);
    return (padding[0] | padding[1]) == 0;
}

std::size_t table_bytes(std::uint32_t streams) { return chunk_fixed_size + 4 * std::size_t{streams}; }

// The sum of the piece sizes in the size table at table, in full.
std::uint64_t payload_of(const std::uint8_t* table, std::uint32_t streams) {
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < streams; ++i) payload += inlined::decode_32_be(table + chunk_fixed_size + 4 * i);
    return payload;
}

// Whether the first chunk of a lead-in, which the window holds up to
// available, already breaks a rule: then the lead-in is a false start.
bool first_chunk_breaks(const std::uint8_t* chunk, std::size_t available, std::uint32_t streams,
                        std::uint32_t first_size) {
    if (available < chunk_fixed_size) return false;
    if (!chunk_type_holds(inlined::decode_32_be(chunk))) return true;
    const std::size_t table = table_bytes(streams);
    return available >= table && !announced_size_holds(table, payload_of(chunk, streams), first_size);
}

// ---- Walks --------------------------------------------------------------------------

enum class State : std::uint8_t { open, complete, cut, broken, unsettled };

constexpr std::uint32_t no_id = UINT32_MAX;
constexpr std::uint64_t unknown_size = UINT64_MAX;

// Where a walk along a chain stands, and what it passed since it began.
struct Course {
    std::uint64_t position;  // of the chunk it stands before; once settled, the find's end
    std::uint32_t expected;  // the size announced for that chunk
    std::uint32_t streams;
    std::uint64_t chunks;
    std::uint64_t data;
};

// The bytes a step along a chain can read: the input's [base, end), at
// bytes, of an input whose size is known (or unknown_size). The scan's
// window is one; a segment searched ahead, another.
struct View {
    const std::uint8_t* bytes;
    std::uint64_t base;
    std::uint64_t end;
    std::uint64_t known;
};

// The rules a step finds broken, in the splitter's words, by their number
// (0: none), which a lead-in searched ahead keeps in a byte.
constexpr const char* rule_texts[] = {nullptr, "expected 0x03 chunk", "size doesn't match calculated"};

std::uint8_t rule_number(const char* rule) { return rule == rule_texts[1] ? 1 : rule == rule_texts[2] ? 2 : 0; }

// A walk along one chain, shared by the finds whose walks met on it. chunks
// and data count what it passed since it began; a member's own count is its
// base plus these, in wrapping arithmetic.
struct Walk : Course {
    State state;
    const char* rule;                    // the rule a broken one breaks, in the splitter's words
    std::vector<std::uint32_t> members;  // candidates
    std::uint32_t waiting;               // members not yet listed or counted
    std::uint32_t waits_at;              // while open: where OpenWalks keeps it in its queue or heap
    std::uint32_t table_at;              // while open: its slot in OpenWalks' table
};

// A lead-in whose first chunk passed or is still to be checked.
struct Candidate {
    std::uint64_t offset;
    std::uint64_t base_chunks;
    std::uint64_t base_data;
    std::uint32_t walk;
    bool released;  // listed or counted: only its walk's list still names it
};

// A find as the listing gives it (48 bytes: its fields by their sizes).
struct Found {
    std::uint64_t offset;
    std::uint64_t chunks;  // chunks whose checks passed
    std::uint64_t data;    // bytes of stream data the file holds for them
    std::uint64_t end;     // past the last chunk; the file's end if cut; the broken chunk; where it stood
    const char* rule;
    std::uint32_t streams;
    State state;
};

// The candidate of an entry whose find settled when its lead-in was found:
// the entry holds it.
constexpr std::uint32_t at_once = no_id - 1;

// One lead-in in offset order: a candidate, a find settled at once, or
// (no_id) a false start settled at once.
struct Entry {
    std::uint64_t offset;
    std::uint32_t candidate;
    // A find settled at once: what found_of gives for a candidate (a stream
    // count is at most 999).
    std::uint16_t streams = 0;
    State state = State::open;
    std::uint64_t chunks = 0;
    std::uint64_t data = 0;
    std::uint64_t end = 0;
    const char* rule = nullptr;
};

// A walk's key: the chunk it stands before, the size it expects and its
// stream count. From there on its course depends on nothing else.
using Key = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>;

// What a walk read ahead found from its key on: the chunks and data it
// passed, where it ended, and how.
struct Ahead {
    std::uint64_t chunks;
    std::uint64_t data;
    std::uint64_t end;
    State state;
    const char* rule;
};

// At most this many keys' outcomes are kept.
constexpr std::size_t ahead_max = 4096;

// At most this many lead-ins are held, whatever the input: with their walks,
// the open walks' table, queue and heap and the order, well under 16 MiB.
constexpr std::size_t held_max = 60000;

// ---- The listing ----------------------------------------------------------------------

// A name as it is printed: every control character written as an escape
// (\n, \t, \x1b, ...), so that no name breaks a line of the listing.
std::string printable(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        const char* const letters = "abtnvfr";
        if (c >= 7 && c <= 13) {
            out += '\\';
            out += letters[c - 7];
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned{c});
            out += hex;
        }
    }
    return out;
}

// A label and a path in one report text, which lives until the report ends
// the process or the next one is made.
const char* naming(const char* label, const char* path) {
    static std::string text;
    text = std::string(label) + " " + printable(path);
    return text.c_str();
}

struct Tally {
    std::uint64_t complete = 0, cut = 0, broken = 0, unsettled = 0, split = 0, split_failed = 0;
    std::uint64_t false_starts = 0;  // lead-ins whose first chunk breaks a rule
    std::uint64_t inside = 0;        // finds inside a listed complete container
};

void print_header(const char* path) {
    std::printf("# %s\n", printable(path).c_str());
    std::printf("%-12s %14s %7s %8s %14s %14s  %s\n", "#     offset", "hex", "streams", "chunks", "data", "end",
                "state");
}

char* put_text(char* at, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    return at + n;
}

// A text known when compiled: a copy of its fixed size.
template <std::size_t size>
char* put_literal(char* at, const char (&text)[size]) {
    std::memcpy(at, text, size - 1);
    return at + (size - 1);
}

// The room a find's line needs at most: nine numbers, the longest state
// and rule, with room for the bytes put_decimal and put_hex write past them.
constexpr std::size_t max_line = 9 * listing::number_room + 128;

// The find's line, without its newline, into line; returns its length. A
// find that overlaps the one listed after it says at which offset that one
// starts (overlapped, if not null). What a split said follows it, from the
// split's side.
std::size_t format_found(char* line, const Found& f, const std::uint64_t* overlapped) {
    using listing::put_decimal;
    using listing::put_hex;
    char* at = put_decimal(line, f.offset, 12);
    *at++ = ' ';
    at = put_hex(at, f.offset, 14);
    *at++ = ' ';
    at = put_decimal(at, f.streams, 7);
    *at++ = ' ';
    at = put_decimal(at, f.chunks, 8);
    *at++ = ' ';
    at = put_decimal(at, f.data, 14);
    *at++ = ' ';
    // The end's digits are kept for "broken at", which writes them again
    // from the words rather than reading back the bytes just stored.
    const listing::DecimalDigits end_digits = listing::decimal_words(f.end);
    at = listing::put_digits(at, end_digits, 14);
    *at++ = ' ';
    *at++ = ' ';
    if (f.state == State::complete) {
        at = put_literal(at, "complete");
    } else if (f.state == State::cut) {
        at = put_literal(at, "cut short by the end of the file");
    } else if (f.state == State::broken) {
        at = put_literal(at, "broken at ");
        at = listing::put_digits(at, end_digits, 0);
        at = put_literal(at, " (");
        at = put_hex(at, f.end, 0);
        at = put_literal(at, "): ");
        at = put_text(at, f.rule);
    } else {
        at = put_literal(at, "not settled within the memory bound");
    }
    if (overlapped != nullptr) {
        at = put_literal(at, ", overlaps ");
        at = put_hex(at, *overlapped, 0);
    }
    return static_cast<std::size_t>(at - line);
}

// ---- The listing's writer -------------------------------------------------------
//
// A find can come every 100 bytes of input, and its line takes about as long
// to format as the scan takes to find it. So where the listing goes to a
// file or a pipe (not a terminal) and nothing is split, the lines are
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
    store_line(to->words, f.offset, f.chunks, f.data, f.end, reinterpret_cast<std::uintptr_t>(f.rule),
               f.streams | (std::uint64_t{static_cast<std::uint8_t>(f.state)} << 32), overlapped, 0);
}

Found found_listed(const Listed& l) {
    return Found{l.words[0],
                 l.words[1],
                 l.words[2],
                 l.words[3],
                 reinterpret_cast<const char*>(static_cast<std::uintptr_t>(l.words[4])),
                 static_cast<std::uint32_t>(l.words[5]),
                 static_cast<State>(l.words[5] >> 32)};
}

constexpr std::size_t batch_max = 4096;
constexpr std::size_t batches_held = 3;
constexpr unsigned formatters_max = 3;
// A batch's lines fit in a formatter's buffer, but for the longest ones.
constexpr std::size_t text_size = 512 * 1024;
// The scanner's threads call a few functions deep, with a line's bytes on
// the stack at most.
constexpr std::size_t thread_stack_size = 512 * 1024;

struct ListingWriter {
    std::mutex lock;
    std::condition_variable handed;   // a batch to format, or the end
    std::condition_variable written;  // a batch written
    std::unique_ptr<Listed[]> batches[batches_held];
    std::size_t counts[batches_held] = {};  // the finds of each
    std::uint64_t handed_count = 0;   // batches [0, handed_count) were handed over,
    std::uint64_t taken_count = 0;    // [0, taken_count) taken by a formatter,
    std::uint64_t written_count = 0;  // and [0, written_count) written, in order
    bool flush_each = false;          // the input streams
    bool ending = false;
    std::unique_ptr<char[]> texts[formatters_max];  // each formatter's buffer
    std::vector<std::thread> formatters;

    // Writes what was handed over and ends the formatters, also when the
    // scan ends by an exception.
    ~ListingWriter();
    // The scan's own, on a cache line that the formatters never store to:
    // its batch, not yet handed over, and how many finds it holds.
    alignas(64) std::unique_ptr<Listed[]> filling;
    std::size_t filled = 0;
};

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
            if (text_size - used < max_line + 1) {
                if (!turn) {
                    hold.lock();
                    wait_for_turn(w, hold, batch);
                    hold.unlock();
                    turn = true;
                }
                std::fwrite(text, 1, used, stdout);
                used = 0;
            }
            used += format_found(text + used, found_listed(l), l.words[6] != 0 ? &l.words[6] : nullptr);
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

void wait_for_writer_at_exit() {
    if (active_writer != nullptr) wait_for_writer(*active_writer);
}

// Starts the writer where standard output is not a terminal and nothing
// is split; otherwise the scan formats and writes each line itself.
std::unique_ptr<ListingWriter> start_writer(bool splitting, bool streams) {
    static bool exit_waits = false;
    if (splitting || is_terminal(1)) return nullptr;
    std::unique_ptr<ListingWriter> w(new (std::nothrow) ListingWriter);
    if (w == nullptr) return nullptr;
    const unsigned processors = std::thread::hardware_concurrency();
    const unsigned formatters = processors > 2 ? formatters_max : 1;
    for (unsigned i = 0; i < formatters; ++i) {
        w->texts[i].reset(new (std::nothrow) char[text_size]);
        if (w->texts[i] == nullptr) return nullptr;
    }
    for (std::unique_ptr<Listed[]>& batch : w->batches) {
        batch.reset(new (std::nothrow) Listed[batch_max]);
        if (batch == nullptr) return nullptr;
    }
    w->filling.reset(new (std::nothrow) Listed[batch_max]);
    if (w->filling == nullptr) return nullptr;
    w->flush_each = streams;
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
    if (w->formatters.empty()) return nullptr;
    active_writer = w.get();
    return w;
}

// Lists a find through the writer.
void hand_line(ListingWriter& w, const Found& f, const std::uint64_t* overlapped) {
    store_listed(&w.filling[w.filled], f, overlapped != nullptr ? *overlapped : 0);
    if (++w.filled == batch_max) hand_over(w);
}

void print_summary(const char* path, const Tally& t, bool splitting) {
    std::printf("# %s: %llu found: %llu complete, %llu cut short, %llu broken", printable(path).c_str(),
                static_cast<unsigned long long>(t.complete + t.cut + t.broken + t.unsettled),
                static_cast<unsigned long long>(t.complete), static_cast<unsigned long long>(t.cut),
                static_cast<unsigned long long>(t.broken));
    if (t.unsettled != 0) std::printf(", %llu not settled", static_cast<unsigned long long>(t.unsettled));
    std::printf("; false starts: %llu; inside complete ones: %llu", static_cast<unsigned long long>(t.false_starts),
                static_cast<unsigned long long>(t.inside));
    if (splitting)
        std::printf("; %llu split, %llu failed", static_cast<unsigned long long>(t.split),
                    static_cast<unsigned long long>(t.split_failed));
    std::putchar('\n');
}

// ---- Scanning one input ------------------------------------------------------------------

// The walks still open, each under its key: the chunk it stands before, the
// size it expects and its stream count; the walk with the smallest key takes
// the next step. A hash table finds the walk of a key, which one that comes
// to the same key joins; the walks wait in a queue and a binary heap. Keys
// mostly come in increasing order (a block's lead-ins are found from its
// start on): a key no smaller than the queue's last goes to its back, and
// is taken from its front, both at constant cost; any other goes into the
// heap, at O(log n). A walk taken out of the queue before its turn leaves
// a gap there, passed over at the front; once the gaps outnumber the walks
// the queue is packed. Each walk knows where it waits, so that any can be
// taken out. The table's hash is keyed by seeds drawn when the scan starts,
// so that no file can be laid out to make its keys collide; it is at most
// half full. All three hold a number of items bounded by twice the open walks.
class OpenWalks {
public:
    struct Item {
        std::uint64_t position;
        std::uint64_t rest;  // the expected size in the high half, the stream count in the low
        std::uint32_t walk;  // no_id: a gap in the queue
    };
    // A slot of the table: the walk, whose key is its own, and the low half
    // of the key's hash.
    struct Slot {
        std::uint32_t hash;
        std::uint32_t walk;  // no_id: empty
    };

    OpenWalks() {
        std::random_device random;
        for (std::uint64_t& seed : seeds_) seed = (std::uint64_t{random()} << 32) ^ random();
        table_.assign(64, Slot{0, no_id});
        queue_.assign(1024, Item{0, 0, no_id});
    }

    bool empty() const { return count_ == 0; }

    // Whether the key is below that of every open walk; not empty.
    bool below_first(std::uint64_t position, std::uint32_t expected, std::uint32_t streams) const {
        return less(Item{position, rest_of(expected, streams), no_id}, first());
    }

    // The walk with the smallest key, and the key; not empty.
    const Item& first() const {
        // The queue's front is never a gap.
        if (queued_ == 0) return heap_.front();
        const Item& q = queue_[head_];
        if (heap_.empty() || less(q, heap_.front())) return q;
        return heap_.front();
    }

    // Puts walk id under its key, unless a walk is there already: returns
    // that walk, or no_id once id is in.
    std::uint32_t insert(std::vector<Walk>& walks, std::uint32_t id) {
        const Walk& w = walks[id];
        const std::uint64_t rest = rest_of(w);
        const std::uint32_t hash = hash_of(w.position, rest);
        std::size_t slot = find(walks, w.position, rest, hash);
        if (table_[slot].walk != no_id) return table_[slot].walk;
        if (2 * (count_ + 1) > table_.size()) {
            grow_table(walks);
            slot = find(walks, w.position, rest, hash);
        }
        table_[slot] = Slot{hash, id};
        walks[id].table_at = static_cast<std::uint32_t>(slot);
        ++count_;
        const Item item{w.position, rest, id};
        if (queued_ == 0 || !less(item, queue_[(head_ + queued_ - 1) & (queue_.size() - 1)])) {
            if (queued_ == queue_.size()) repack(walks, 2 * queue_.size());
            const std::size_t at = (head_ + queued_) & (queue_.size() - 1);
            queue_[at] = item;
            ++queued_;
            walks[id].waits_at = in_queue | static_cast<std::uint32_t>(at);
            return no_id;
        }
        heap_.push_back(item);
        sift_up(walks, heap_.size() - 1);
        return no_id;
    }

    // The open walk under the key, or no_id.
    std::uint32_t walk_at(const std::vector<Walk>& walks, std::uint64_t position, std::uint32_t expected,
                          std::uint32_t streams) const {
        const std::uint64_t rest = rest_of(expected, streams);
        return table_[find(walks, position, rest, hash_of(position, rest))].walk;
    }

    // The key of open walk from is now that of walk into, which takes its place.
    void rename(std::vector<Walk>& walks, std::uint32_t from, std::uint32_t into) {
        const Walk& w = walks[from];
        table_[w.table_at].walk = into;
        walks[into].table_at = w.table_at;
        walks[into].waits_at = w.waits_at;
        item_at(w.waits_at).walk = into;
    }

    // Takes open walk id out.
    void erase(std::vector<Walk>& walks, std::uint32_t id) {
        const Walk& w = walks[id];
        erase_slot(walks, w.table_at);
        if ((w.waits_at & in_queue) != 0) {
            queue_[w.waits_at & ~in_queue].walk = no_id;
            ++gaps_;
            while (queued_ > 0 && queue_[head_].walk == no_id) pop_gap();
            if (gaps_ > 64 && 2 * gaps_ > queued_) repack(walks, queue_.size());
            return;
        }
        const std::size_t at = w.waits_at;
        const std::size_t last = heap_.size() - 1;
        if (at != last) {
            heap_[at] = heap_[last];
            walks[heap_[at].walk].waits_at = static_cast<std::uint32_t>(at);
        }
        heap_.pop_back();
        if (at == last) return;
        if (at > 0 && less(heap_[at], heap_[(at - 1) / 2])) {
            sift_up(walks, at);
        } else {
            sift_down(walks, at);
        }
    }

private:
    static constexpr std::uint32_t in_queue = 0x80000000U;

public:
    // An item's rest of the key, and back.
    static std::uint64_t rest_of(std::uint32_t expected, std::uint32_t streams) {
        return (std::uint64_t{expected} << 32) | streams;
    }
    static std::uint32_t expected_of(std::uint64_t rest) { return static_cast<std::uint32_t>(rest >> 32); }
    static std::uint32_t streams_of(std::uint64_t rest) { return static_cast<std::uint32_t>(rest); }

private:
    static std::uint64_t rest_of(const Walk& w) { return rest_of(w.expected, w.streams); }

    static bool less(const Item& a, const Item& b) {
        return a.position < b.position || (a.position == b.position && a.rest < b.rest);
    }

    Item& item_at(std::uint32_t waits_at) {
        return (waits_at & in_queue) != 0 ? queue_[waits_at & ~in_queue] : heap_[waits_at];
    }

    // A 64-bit finalizer (every input bit reaches every output bit), applied
    // to each half of the key with its own seed.
    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

    std::uint32_t hash_of(std::uint64_t position, std::uint64_t rest) const {
        return static_cast<std::uint32_t>(mix(mix(position ^ seeds_[0]) ^ (rest + seeds_[1])));
    }

    // The slot of the key, or the empty slot where it would go.
    std::size_t find(const std::vector<Walk>& walks, std::uint64_t position, std::uint64_t rest,
                     std::uint32_t hash) const {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Slot& at = table_[slot];
            if (at.walk == no_id) return slot;
            if (at.hash != hash) continue;
            const Walk& w = walks[at.walk];
            if (w.position == position && rest_of(w) == rest) return slot;
        }
    }

    void grow_table(std::vector<Walk>& walks) {
        std::vector<Slot> old(table_.size() * 2, Slot{0, no_id});
        old.swap(table_);
        const std::size_t mask = table_.size() - 1;
        for (const Slot& item : old) {
            if (item.walk == no_id) continue;
            std::size_t slot = item.hash & mask;
            while (table_[slot].walk != no_id) slot = (slot + 1) & mask;
            table_[slot] = item;
            walks[item.walk].table_at = static_cast<std::uint32_t>(slot);
        }
    }

    // Empties the slot, moving back the items after it that would no longer
    // be found past the gap.
    void erase_slot(std::vector<Walk>& walks, std::size_t gap) {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t next = (gap + 1) & mask; table_[next].walk != no_id; next = (next + 1) & mask) {
            const std::size_t home = table_[next].hash & mask;
            // The item stays where its home lies cyclically in (gap, next].
            const bool stays = gap < next ? (home > gap && home <= next) : (home > gap || home <= next);
            if (stays) continue;
            table_[gap] = table_[next];
            walks[table_[gap].walk].table_at = static_cast<std::uint32_t>(gap);
            gap = next;
        }
        table_[gap].walk = no_id;
        --count_;
    }

    void pop_gap() {
        head_ = (head_ + 1) & (queue_.size() - 1);
        --queued_;
        --gaps_;
    }

    // The queue's walks, gaps left out, from the start of a queue of size slots.
    void repack(std::vector<Walk>& walks, std::size_t size) {
        std::vector<Item> packed(size, Item{0, 0, no_id});
        std::size_t n = 0;
        for (std::size_t i = 0; i < queued_; ++i) {
            const Item& item = queue_[(head_ + i) & (queue_.size() - 1)];
            if (item.walk == no_id) continue;
            walks[item.walk].waits_at = in_queue | static_cast<std::uint32_t>(n);
            packed[n++] = item;
        }
        queue_.swap(packed);
        head_ = 0;
        queued_ = n;
        gaps_ = 0;
    }

    void place_at(std::vector<Walk>& walks, std::size_t at, const Item& item) {
        heap_[at] = item;
        walks[item.walk].waits_at = static_cast<std::uint32_t>(at);
    }

    void sift_up(std::vector<Walk>& walks, std::size_t at) {
        const Item item = heap_[at];
        while (at > 0 && less(item, heap_[(at - 1) / 2])) {
            place_at(walks, at, heap_[(at - 1) / 2]);
            at = (at - 1) / 2;
        }
        place_at(walks, at, item);
    }

    void sift_down(std::vector<Walk>& walks, std::size_t at) {
        const Item item = heap_[at];
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= n) break;
            if (child + 1 < n && less(heap_[child + 1], heap_[child])) ++child;
            if (!less(heap_[child], item)) break;
            place_at(walks, at, heap_[child]);
            at = child;
        }
        place_at(walks, at, item);
    }

    std::vector<Slot> table_;  // a power of two of slots
    std::size_t count_ = 0;    // walks in the table, and so in the queue and the heap
    std::vector<Item> queue_;  // a ring of a power of two of slots
    std::size_t head_ = 0;
    std::size_t queued_ = 0;   // slots in use, gaps among them
    std::size_t gaps_ = 0;
    std::vector<Item> heap_;
    std::uint64_t seeds_[2] = {};
};

// The lead-ins in offset order, in a ring of slots that doubles when full:
// pushed at the back, taken from the front.
class Order {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Entry& operator[](std::size_t i) const { return ring_[(head_ + i) & mask_]; }
    const Entry& front() const { return ring_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) & mask_;
        --size_;
    }
    void push_back(const Entry& e) { push_back() = e; }
    // A new last entry, to fill in place: a find settled at once is the
    // most common, and a copy of one built apart would wait on its stores.
    Entry& push_back() {
        if (size_ == capacity_) grow();
        return ring_[(head_ + size_++) & mask_];
    }

private:
    void grow() {
        std::vector<Entry> bigger(capacity_ == 0 ? 1024 : 2 * capacity_);
        for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
        ring_.swap(bigger);
        head_ = 0;
        capacity_ = ring_.size();
        mask_ = capacity_ - 1;
    }

    // The ring's size, a power of two, kept beside it: the vector would
    // divide its length in bytes by an entry's 48 at each use.
    std::vector<Entry> ring_;
    std::size_t capacity_ = 0;
    std::size_t mask_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// ---- Searching ahead ------------------------------------------------------------
//
// A file that can be read at any offset is read and searched ahead of the
// scan by up to four threads of their own. Each takes the next segment of
// the file (a block's size), reads it and the 147 bytes after it into the
// segment's buffer, and lists the offsets of its lead-ins with the window's
// search. The scan's window moves into the buffer of the segment that holds
// its next block, for the walks, and the scan takes its lead-ins from those
// lists instead of searching the window: the reading and the search run on
// other processors, beside the scan. For the first lead-ins of each segment, the
// searcher also checks the first chunk and takes the first two steps, in
// the bytes the window holds when the scan takes them (a function of those
// bytes alone): the scan takes what it found and does not look at the lead-in
// itself. Each other lead-in taken is checked again in the window. A segment
// that could not be read whole is read by the scan and searched in the
// window instead. Eight segments at most are held: a searcher waits for the
// scan to give the oldest back.
//
// A stream (a pipe, a FIFO, a device, standard input) is read the same way,
// in order, by one thread of its own: the reader reads each segment and the
// 147 bytes after it, which start the next segment, and up to three more
// threads list the lead-ins of the segments it read. The scan never reads
// the stream itself then; its window moves through the segments, and it
// learns from them where the stream ends, or the error that ended its
// reading.
constexpr std::size_t segment_size = block_size;
// A file smaller than this is scanned in less time than its threads would
// take to start and end (about 0.2 ms each), and gets none: neither
// searchers nor the listing's writer. A stream, whose size is not known,
// gets the writer.
constexpr std::uint64_t threads_from = 4 * segment_size;
constexpr std::size_t segment_read = segment_size + padding_end + group;  // its bytes and those its last group needs
constexpr std::size_t segments_held = 8;
// A searcher that found every list held waits until half of them are given
// back, so that the scan wakes the searchers once in four segments.
constexpr std::size_t segments_wake = segments_held / 2;
constexpr unsigned searchers_max = 4;
constexpr unsigned stream_listers_max = 3;
// A lead-in's padding lies in a zero run of 16 bytes or more that starts in
// the 4 bytes after its size's first byte, and after a byte that is not 0:
// at most 4 lead-ins for each run, and the runs start 17 bytes apart or more.
constexpr std::size_t segment_lead_ins_max = 4 * (segment_size / 17 + 2);
// The lead-ins of a segment whose first steps its searcher takes: a lead-in
// every 100 bytes has its steps taken for it, denser ones only for the first
// of them.
constexpr std::size_t segment_stepped_max = 3072;

// A step a searcher took: the course after it, and how it settled.
struct Stepped {
    std::uint64_t position;
    std::uint64_t data;
    std::uint32_t expected;
    std::uint8_t chunks;
    State state;
    std::uint8_t rule;  // of rule_texts
};

// What a searcher found for a lead-in whose first chunk passed its check:
// its stream count and first chunk size, and the steps it took.
struct SteppedLeadIn {
    std::uint32_t first_size;
    std::uint16_t streams;
    std::uint8_t steps;  // 0 to first_steps
    Stepped after[2];
};

// A segment's offsets of lead-ins lie below 2^18; a searcher that checked
// the lead-in marks its offset with these.
constexpr std::uint32_t offset_stepped = 1u << 31;  // checked, and stepped if it did not break
constexpr std::uint32_t offset_breaks = 1u << 30;   // its first chunk breaks a rule
constexpr std::uint32_t offset_bits = offset_breaks - 1;
static_assert(segment_read <= offset_bits, "a segment's offsets leave room for the marks");

// A segment's bytes, as a searcher read them, and its list of lead-ins, by
// their offsets from its start.
struct Segment {
    // Read: a stream's segment read, for a searcher to list. Searched: its
    // bytes and its list. Unlisted: its bytes, whose lead-ins were too many
    // to list (the scan searches them in its window). Unread: a file's
    // segment not read whole, which the scan reads. Failed: the stream could
    // not be read there (error holds errno). Past: the stream ended before
    // it (no such segment).
    enum class Is : std::uint8_t { waiting, read, searched, unlisted, unread, failed, past };
    // Room for the bytes a window keeps when it moves into the segment
    // (window_room), then the segment's own bytes, from data on.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint8_t* data = nullptr;
    std::unique_ptr<std::uint32_t[]> offsets;
    std::size_t count = 0;
    // The first lead-ins' checks and steps, taken as in the window that ends
    // at the segment's end in an input of size known.
    std::unique_ptr<SteppedLeadIn[]> stepped;
    std::size_t stepped_count = 0;
    std::uint64_t known = 0;
    std::size_t length = 0;   // the input's bytes from its start, at most segment_size
    std::size_t got = 0;      // and those read with them, at most segment_read (a stream's)
    std::uint64_t index = 0;  // which segment of the file it lists
    int error = 0;
    Is is = Is::waiting;
};

struct SearchAhead {
    OffsetReader reader{};
    std::FILE* stream = nullptr;  // a stream, read in order by one reader; or a file
    std::uint64_t size = 0;       // the file's size as its scan began
    // How many segments hold offsets to try: of a stream, unknown_size until
    // its reader meets the end.
    std::atomic<std::uint64_t> segments{0};
    bool read_all = false;  // the stream's reader has read its last segment
    // A stream's segments are listed by searchers beside its reader, where
    // any could be started: the next to list, in order.
    unsigned listers = 0;
    std::uint64_t listed_next = 0;
    std::condition_variable filled;  // a stream's segment was read
    std::mutex lock;
    std::condition_variable searched;  // a segment's list is ready
    std::condition_variable freed;     // the scan gave a list back, or the search ends
    Segment held[segments_held];
    std::uint64_t taken = 0;       // segments [0, taken) are taken by a searcher
    std::uint64_t given_back = 0;  // segments [0, given_back) are used up by the scan
    bool ending = false;
    std::uint64_t wakes = 0;  // how many times the scan woke the searchers
    std::vector<std::thread> searchers;
    std::size_t at = 0;          // the scan's place in the list of segment given_back
    std::size_t stepped_at = 0;  // and in its steps
};

// Ends the searchers, also when the scan ends by an exception. A stream's
// reader that has not read its last segment may wait on the stream for
// ever: it is left to end with the process, its state with it (only an
// exception that ends the run leaves a stream unread).
struct EndSearch {
    void operator()(SearchAhead* a) const {
        bool reading = false;
        {
            const std::lock_guard<std::mutex> hold(a->lock);
            a->ending = true;
            reading = a->stream != nullptr && !a->read_all && !a->searchers.empty();
        }
        a->freed.notify_all();
        a->filled.notify_all();
        if (reading) {
            for (std::thread& searcher : a->searchers) searcher.detach();
            return;
        }
        for (std::thread& searcher : a->searchers) searcher.join();
        delete a;
    }
};

// Everything one input's scan holds: the window, the walks and lead-ins, the
// order of the lead-ins and what the listing has said so far.
struct Scan {
    const char* path;
    const Splitting* split;
    std::FILE* in;
    std::uint64_t known;  // the input's size where known (it can be read again), else unknown_size
    bool again;           // the input can be read again at any offset

    Window window;
    std::uint64_t found_to = 0;  // every lead-in before this offset is found

    std::vector<Walk> walks;
    std::vector<std::uint32_t> free_walks;
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> free_candidates;
    std::size_t held = 0;  // candidates in use
    OpenWalks open{};
    // Where each walk read ahead began, and what it found from there: a walk
    // that comes to one of those keys later takes the outcome at once.
    std::map<Key, Ahead> ahead;

    Order order{};
    std::size_t looked = 0;           // order[1, looked) has no listed find before the front's end
    std::size_t settled_front = 0;    // order[0, settled_front) holds no open walk
    std::uint64_t hidden_until = 0;   // end of the last listed complete container
    std::uint64_t reach = 0;          // furthest end of a listed find that is not complete
    Tally tally{};
    // The progress line on a terminal, taken off it before each line of the
    // listing and each split.
    progress::Meter meter{};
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
    // The search ahead of the window, where there is one.
    std::unique_ptr<SearchAhead, EndSearch> search{};
    // The listing's own thread, where there is one.
    std::unique_ptr<ListingWriter> writer{};
};

// The id of a slot of items to use: one given back before, or a new one.
template <typename T>
std::uint32_t take_slot(std::vector<T>& items, std::vector<std::uint32_t>& free) {
    if (!free.empty()) {
        const std::uint32_t id = free.back();
        free.pop_back();
        return id;
    }
    items.emplace_back();
    return static_cast<std::uint32_t>(items.size() - 1);
}

std::uint32_t new_walk(Scan& s) { return take_slot(s.walks, s.free_walks); }

// A walk's list of members keeps its room for the next walk in its place.
void free_walk(Scan& s, std::uint32_t id) {
    s.walks[id].members.clear();
    s.free_walks.push_back(id);
}

std::uint32_t new_candidate(Scan& s) {
    ++s.held;
    return take_slot(s.candidates, s.free_candidates);
}

void free_candidate(Scan& s, std::uint32_t id) {
    --s.held;
    s.free_candidates.push_back(id);
}

Found found_of(const Scan& s, std::uint32_t id) {
    const Candidate& c = s.candidates[id];
    const Walk& w = s.walks[c.walk];
    return Found{c.offset, c.base_chunks + w.chunks, c.base_data + w.data, w.position, w.rule, w.streams, w.state};
}

// A settled walk's members that are listed already go with it.
void settle(Scan& s, std::uint32_t id, State state, const char* rule) {
    Walk& w = s.walks[id];
    w.state = state;
    w.rule = rule;
    std::size_t kept = 0;
    for (const std::uint32_t m : w.members) {
        if (s.candidates[m].released) {
            free_candidate(s, m);
        } else {
            w.members[kept++] = m;
        }
    }
    w.members.resize(kept);
    if (w.waiting == 0) free_walk(s, id);
}

// The candidate is listed or counted. A walk that no member waits for any
// more is dropped, open or not.
void release(Scan& s, std::uint32_t id) {
    Candidate& c = s.candidates[id];
    c.released = true;
    const std::uint32_t walk_id = c.walk;
    Walk& w = s.walks[walk_id];
    --w.waiting;
    if (w.state != State::open) {
        free_candidate(s, id);
        if (w.waiting == 0) free_walk(s, walk_id);
        return;
    }
    if (w.waiting != 0) return;
    s.open.erase(s.walks, walk_id);
    for (const std::uint32_t m : w.members) free_candidate(s, m);
    free_walk(s, walk_id);
}

// What a walk read ahead from the key found, if one did.
const Ahead* ahead_from(const Scan& s, std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
    const auto known = s.ahead.find(Key{position, expected, streams});
    return known == s.ahead.end() ? nullptr : &known->second;
}

// Where a walk read ahead began at the course's key, what it found from
// there on is added to the course: true then, with how the find settles.
// Inline, so that a course kept in registers stays there.
inline bool take_ahead(const Scan& s, Course& w, State* state, const char** rule) {
    if (s.ahead.empty()) return false;
    const Ahead* const known = ahead_from(s, w.position, w.expected, w.streams);
    if (known == nullptr) return false;
    w.chunks += known->chunks;
    w.data += known->data;
    w.position = known->end;
    *state = known->state;
    *rule = known->rule;
    return true;
}

// Puts the open walk where it now stands; on a walk already there, the
// smaller one's members join the larger.
void place(Scan& s, std::uint32_t id) {
    State state = State::open;
    const char* rule = nullptr;
    if (take_ahead(s, s.walks[id], &state, &rule)) return settle(s, id, state, rule);
    const std::uint32_t there = s.open.insert(s.walks, id);
    if (there == no_id) return;
    std::uint32_t into = there, from = id;
    if (s.walks[from].members.size() > s.walks[into].members.size()) std::swap(into, from);
    Walk& a = s.walks[from];
    Walk& b = s.walks[into];
    for (const std::uint32_t m : a.members) {
        Candidate& c = s.candidates[m];
        c.base_chunks += a.chunks - b.chunks;
        c.base_data += a.data - b.data;
        c.walk = into;
        b.members.push_back(m);
    }
    b.waiting += a.waiting;
    if (into != there) s.open.rename(s.walks, there, into);
    free_walk(s, from);
}

// One step along a chain: the chunk the course stands before, with the
// splitter's checks in the splitter's order, which the window holds unless
// the input ends first. Returns how the find settles there (and the rule a
// broken one breaks), or open: it goes on, at its next chunk. A chain that
// has ended waits at the end of the last chunk until the input is known to
// hold the last piece whole.
inline State advance(const View& v, Course& w, const char** rule) {
    const std::uint64_t at = w.position;
    const std::uint64_t known = v.known;
    if (at > known) {  // the last chunk's pieces run past the end
        w.data -= at - known;
        w.position = known;
        return State::cut;
    }
    if (chain_ends(w.expected)) return State::complete;
    if (at + chunk_fixed_size > known) {
        w.position = known;
        return State::cut;
    }
    const std::uint8_t* const chunk = v.bytes + (at - v.base);
    if (!chunk_type_holds(inlined::decode_32_be(chunk))) {
        *rule = rule_texts[1];
        return State::broken;
    }
    const std::size_t table = table_bytes(w.streams);
    if (at + table > known) {
        w.position = known;
        return State::cut;
    }
    const std::uint64_t payload = payload_of(chunk, w.streams);
    if (!announced_size_holds(table, payload, w.expected)) {
        *rule = rule_texts[2];
        return State::broken;
    }
    ++w.chunks;
    w.data += payload;
    w.position = at + table + payload;
    w.expected = inlined::decode_32_be(chunk + 4);
    if (w.position > known) {
        w.data -= w.position - known;
        w.position = known;
        return State::cut;
    }
    if (chain_ends(w.expected)) return w.position <= v.end ? State::complete : State::open;
    if (w.position + chunk_fixed_size > known) {
        w.position = known;
        return State::cut;
    }
    return State::open;
}

inline View window_view(const Scan& s) { return View{s.window.bytes, s.window.base, s.window.end(), s.known}; }

inline State advance(const Scan& s, Course& w, const char** rule) { return advance(window_view(s), w, rule); }

// One step of an open walk, taken out of the open ones. Settles the walk, or
// returns true: it stays open, at its next chunk.
bool step(Scan& s, std::uint32_t id) {
    const char* rule = nullptr;
    const State state = advance(s, s.walks[id], &rule);
    if (state == State::open) return true;
    settle(s, id, state, rule);
    return false;
}

// Whether the window holds what the walk's next step reads: the chunk's
// size table, or for a chain that has ended the end of the last chunk; or
// the input's end.
bool holds_step(const View& v, std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
    const std::size_t needed = chain_ends(expected) ? 0 : table_bytes(streams);
    return position + needed <= v.end || v.end >= v.known;
}

bool window_holds_step(const Scan& s, std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
    return holds_step(window_view(s), position, expected, streams);
}

bool window_holds_step(const Scan& s, const Course& w) { return window_holds_step(s, w.position, w.expected, w.streams); }

// A new find's chain is walked up to this many steps at once, where the
// window holds its chunks, before it waits among the open walks: most
// chains that pass their first chunk break or end within the next, and
// their finds settle in their entries, with no walk. A walk that goes on
// alone may pass a chunk that a lead-in found later would have joined it
// at; each lead-in walks at most these few chunks twice, so the scan stays
// linear.
constexpr std::size_t first_steps = 2;
static_assert(max_streams <= UINT16_MAX, "an entry holds a find's stream count");
static_assert(sizeof(SteppedLeadIn::after) / sizeof(Stepped) == first_steps, "a searcher takes the first steps");

// A new find whose walk took its first steps and stands at course, settled
// there (state, rule) or open: settled at once, or a member of the walk
// that stands there, or a walk of its own.
[[gnu::always_inline]] inline void add_walked(Scan& s, std::uint64_t offset, std::uint32_t streams, Course course,
                                              State state, const char* rule) {
    if (state != State::open || take_ahead(s, course, &state, &rule)) {
        Entry& e = s.order.push_back();
        e.offset = offset;
        e.candidate = at_once;
        e.streams = static_cast<std::uint16_t>(streams);
        e.state = state;
        e.chunks = course.chunks;
        e.data = course.data;
        e.end = course.position;
        e.rule = rule;
        return;
    }
    // A walk that stands where this one does takes it as a member.
    if (const std::uint32_t there = s.open.walk_at(s.walks, course.position, course.expected, streams);
        there != no_id) {
        const std::uint32_t c = new_candidate(s);
        Walk& b = s.walks[there];
        s.candidates[c] = Candidate{offset, course.chunks - b.chunks, course.data - b.data, there, false};
        b.members.push_back(c);
        ++b.waiting;
        s.order.push_back(Entry{offset, c});
        return;
    }
    const std::uint32_t c = new_candidate(s);
    const std::uint32_t w = new_walk(s);
    s.candidates[c] = Candidate{offset, 0, 0, w, false};
    Walk& walk = s.walks[w];
    static_cast<Course&>(walk) = course;
    walk.state = State::open;
    walk.rule = nullptr;
    walk.members.assign(1, c);
    walk.waiting = 1;
    s.order.push_back(Entry{offset, c});
    s.open.insert(s.walks, w);  // no walk stands there, and none read ahead began there
}

// A lead-in at offset whose first chunk breaks a rule: with no find waiting
// before it, it is counted at once.
void add_false_start(Scan& s, std::uint64_t offset) {
    if (!s.order.empty()) {
        s.order.push_back(Entry{offset, no_id});
    } else if (offset >= s.hidden_until) {
        ++s.tally.false_starts;
    }
}

// A lead-in at offset whose first chunk passed its check: a find.
void add_find(Scan& s, std::uint64_t offset, std::uint32_t streams, std::uint32_t first_size) {
    Course course{offset + lead_in_size, first_size, streams, 0, 0};
    const char* rule = nullptr;
    State state = State::open;
    // The first chunk, and more while no walk has been read ahead: past the
    // chunk where one began, the outcome it found is taken instead.
    for (std::size_t k = 0;
         k < first_steps && state == State::open && (k == 0 || s.ahead.empty()) && window_holds_step(s, course); ++k)
        state = advance(s, course, &rule);
    add_walked(s, offset, streams, course, state, rule);
}

// The course and state after a step a searcher took.
void take_step(const Stepped& step, Course* course, State* state, const char** rule) {
    course->position = step.position;
    course->data = step.data;
    course->expected = step.expected;
    course->chunks = step.chunks;
    *state = step.state;
    *rule = rule_texts[step.rule];
}

// The steps a searcher took, in the bytes and at the input's size that the
// window holds now, for the lead-in at offset, as add_lead_in and add_find
// would have taken them: the second only while no walk has been read ahead.
void add_stepped(Scan& s, std::uint64_t offset, const SteppedLeadIn& l) {
    Course course{offset + lead_in_size, l.first_size, l.streams, 0, 0};
    const char* rule = nullptr;
    State state = State::open;
    if (l.steps >= 1) take_step(l.after[0], &course, &state, &rule);
    if (l.steps >= 2 && state == State::open && s.ahead.empty()) take_step(l.after[1], &course, &state, &rule);
    add_walked(s, offset, l.streams, course, state, rule);
}

// A lead-in that holds at offset, whose first chunk the window holds from
// chunk up to available bytes. A false start, the most common, takes a few
// instructions here in the search's loop.
inline void add_lead_in(Scan& s, std::uint64_t offset, std::uint32_t streams, std::uint32_t first_size,
                        const std::uint8_t* chunk, std::size_t available) {
    if (!first_chunk_breaks(chunk, available, streams, first_size)) return add_find(s, offset, streams, first_size);
    add_false_start(s, offset);
}

// Takes the steps of the open walks, in the order of the chunks they stand
// before, while the window holds each chunk's table (or, for a chain that
// has ended, the last chunk's end; or the input's end) and
// every lead-in whose first chunk could be that chunk has been found.
//
// A walk whose next key is below every open walk's would be the first again
// at once, and no walk can be there to join: it takes its next step without
// going into the open walks, unless a walk read ahead began there.
void walk_on(Scan& s) {
    const auto can_step = [&](std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
        if (s.found_to != unknown_size && position >= s.found_to + lead_in_size) return false;
        return window_holds_step(s, position, expected, streams);
    };
    while (!s.open.empty()) {
        const OpenWalks::Item& first = s.open.first();
        if (!can_step(first.position, OpenWalks::expected_of(first.rest), OpenWalks::streams_of(first.rest))) return;
        const std::uint32_t id = first.walk;
        s.open.erase(s.walks, id);
        while (step(s, id)) {
            Walk& w = s.walks[id];
            if (!can_step(w.position, w.expected, w.streams) ||
                (!s.open.empty() && !s.open.below_first(w.position, w.expected, w.streams))) {
                place(s, id);
                break;
            }
            State state = State::open;
            const char* rule = nullptr;
            if (take_ahead(s, w, &state, &rule)) {
                settle(s, id, state, rule);
                break;
            }
        }
    }
}

void count(Tally& t, State state) {
    (state == State::complete ? t.complete : state == State::cut ? t.cut : state == State::broken ? t.broken : t.unsettled) += 1;
}

// Whether the entry's find waits for its walk.
bool entry_open(const Scan& s, const Entry& e) {
    return e.candidate < at_once && s.walks[s.candidates[e.candidate].walk].state == State::open;
}

// The find of an entry that holds one (not a false start).
Found entry_found(const Scan& s, const Entry& e) {
    if (e.candidate == at_once) return Found{e.offset, e.chunks, e.data, e.end, e.rule, e.streams, e.state};
    return found_of(s, e.candidate);
}

// The entry's find is listed or counted.
void release_entry(Scan& s, const Entry& e) {
    if (e.candidate < at_once) release(s, e.candidate);
}

// Whether the lead-in of entry, settled, is listed after a find that reaches
// past it: the others are false starts.
bool listed_after(const Scan& s, const Entry& e) {
    if (e.candidate == no_id) return false;
    const Found f = entry_found(s, e);
    return f.chunks != 0 || f.state == State::complete;
}

// The front's lead-in is listed or counted.
void pop_entry(Scan& s) {
    s.order.pop_front();
    s.looked = 0;
    if (s.settled_front > 0) --s.settled_front;
}

// Lists the front's find and the finds after it as far as each is settled,
// and counts the others: false starts, and finds inside a listed complete
// container. A find that is not complete waits until the first find listed
// after it is known, if it starts before its end: it overlaps that one.
void list_settled(Scan& s) {
    while (!s.order.empty()) {
        const Entry& e = s.order.front();
        if (e.candidate == no_id) {
            if (e.offset >= s.hidden_until) ++s.tally.false_starts;
            pop_entry(s);
            continue;
        }
        if (e.offset < s.hidden_until) {
            ++s.tally.inside;
            release_entry(s, e);
            pop_entry(s);
            continue;
        }
        if (entry_open(s, e)) return;
        const Found f = entry_found(s, e);
        // No chunk: a false start if the first chunk broke, or if the end cut
        // it inside a find listed before it.
        if (f.chunks == 0 && (f.state == State::broken || (f.state == State::cut && s.reach > f.offset))) {
            ++s.tally.false_starts;
            release_entry(s, e);
            pop_entry(s);
            continue;
        }
        const bool split_it = f.state == State::complete && s.split->dir != nullptr;
        const std::uint64_t* overlapped = nullptr;
        if (f.state == State::complete) {
            s.hidden_until = f.end;
        } else {
            // The first find listed after it: every one between is a false
            // start, since this one reaches past it.
            if (s.looked == 0) s.looked = 1;
            for (; s.looked < s.order.size() && s.order[s.looked].offset < f.end; ++s.looked) {
                const Entry& next = s.order[s.looked];
                if (entry_open(s, next)) return;
                if (listed_after(s, next)) break;
            }
            if (s.looked < s.order.size() && s.order[s.looked].offset < f.end) {
                overlapped = &s.order[s.looked].offset;
            } else if (s.looked >= s.order.size() && s.found_to < f.end) {
                return;  // a lead-in before its end may be found yet
            }
            s.reach = f.end > s.reach ? f.end : s.reach;
        }
        progress::erase(s.meter);
        if (s.writer != nullptr) {
            hand_line(*s.writer, f, overlapped);
        } else if (char* const there = split_it ? nullptr : line_room(*s.split, max_line); there != nullptr) {
            list_line_there(format_found(there, f, overlapped));
        } else {
            char line[max_line];
            const std::size_t length = format_found(line, f, overlapped);
            if (split_it) {
                list_and_split(*s.split, std::string(line, length), f.offset, f.end, f.streams);
            } else {
                list_line(*s.split, line, length);
            }
        }
        count(s.tally, f.state);
        release_entry(s, e);
        pop_entry(s);
    }
}

enum class Read : std::uint8_t { whole, ended, failed };

// A chain is read ahead at least this many bytes at a time: a chain of small
// chunks takes one seek and one read a page, not one a chunk.
constexpr std::size_t read_ahead_size = page_size;

// Copies count bytes at offset of an input that can be read again into to:
// whole; or ended, where the input holds fewer bytes than when its scan
// began; or failed, which is noted on standard error. The bytes come from
// the last read ahead where it holds them.
Read read_at(const char* file, int line, const char* function, Scan& s, std::uint64_t offset, std::uint8_t* to,
             std::size_t count) {
    if (offset < s.ahead_base || offset - s.ahead_base + count > s.ahead_length) {
        const std::size_t want = count > read_ahead_size ? count : read_ahead_size;
        if (s.ahead_bytes.size() < want) s.ahead_bytes.resize(want);
        s.ahead_base = offset;
        s.ahead_length = 0;
        if (seek_to(s.in, static_cast<std::int64_t>(offset)) != 0) {
            note_system_error(file, line, function, naming("fseek input", s.path));
            return Read::failed;
        }
        s.ahead_length = std::fread(s.ahead_bytes.data(), 1, want, s.in);
        if (s.ahead_length < count) {
            if (std::ferror(s.in) == 0) return Read::ended;
            note_system_error(file, line, function, naming("fread input", s.path));
            return Read::failed;
        }
    }
    std::memcpy(to, s.ahead_bytes.data() + (offset - s.ahead_base), count);
    return Read::whole;
}

// Settles the open walk id, taken out of the open ones, by reading its chain
// ahead of the scan in an input that can be read again: the size tables
// alone, from one to the next, with the splitter's checks in the splitter's
// order. The input then goes back to where the scan stands. An input that
// has become shorter than the chain leaves the walk not settled, as in a
// stream; one that cannot be read ends the scan.
void walk_ahead(const char* file, int line, const char* function, Scan& s, std::uint32_t id) {
    Walk& w = s.walks[id];
    const Key key{w.position, w.expected, w.streams};
    const std::uint64_t chunks_before = w.chunks, data_before = w.data;
    const std::uint64_t known = s.known;
    const std::size_t table = table_bytes(w.streams);
    static std::uint8_t chunk[chunk_fixed_size + 4 * max_streams];
    State state = State::complete;
    const char* rule = nullptr;
    for (;;) {
        const std::uint64_t at = w.position;
        if (at > known) {
            w.data -= at - known;
            w.position = known;
            state = State::cut;
            break;
        }
        if (chain_ends(w.expected)) break;
        if (at + table > known) {
            // The type is checked if the input holds it and the next size.
            if (at + chunk_fixed_size <= known) {
                const Read read = read_at(file, line, function, s, at, chunk, chunk_fixed_size);
                if (read != Read::whole) {
                    state = read == Read::ended ? State::unsettled : State::open;
                    break;
                }
                if (!chunk_type_holds(inlined::decode_32_be(chunk))) {
                    state = State::broken;
                    rule = rule_texts[1];
                    break;
                }
            }
            w.position = known;
            state = State::cut;
            break;
        }
        const Read read = read_at(file, line, function, s, at, chunk, table);
        if (read != Read::whole) {
            state = read == Read::ended ? State::unsettled : State::open;
            break;
        }
        if (!chunk_type_holds(inlined::decode_32_be(chunk))) {
            state = State::broken;
            rule = rule_texts[1];
            break;
        }
        const std::uint64_t payload = payload_of(chunk, w.streams);
        if (!announced_size_holds(table, payload, w.expected)) {
            state = State::broken;
            rule = rule_texts[2];
            break;
        }
        ++w.chunks;
        w.data += payload;
        w.position = at + table + payload;
        w.expected = inlined::decode_32_be(chunk + 4);
    }
    const std::uint64_t reached = s.window.end();
    if (state == State::open || seek_to(s.in, static_cast<std::int64_t>(reached)) != 0) {
        if (state != State::open) note_system_error(file, line, function, naming("fseek input", s.path));
        s.unreadable = true;
        return;
    }
    if (state == State::unsettled) {
        if (w.position > reached) {
            w.data -= w.position - reached;
            w.position = reached;
        }
        return settle(s, id, state, nullptr);
    }
    if (s.ahead.size() == ahead_max) s.ahead.erase(s.ahead.begin());
    s.ahead[key] = Ahead{w.chunks - chunks_before, w.data - data_before, w.position, state, rule};
    settle(s, id, state, rule);
}

// Past the bound, the walk of the first lead-in that is still open is
// settled at once: read ahead in an input that can be read again; otherwise
// given up, its finds listed as not settled, with the chunks they passed, the
// data the input held for them and where the scan stood.
void keep_within_bound(const char* file, int line, const char* function, Scan& s) {
    const std::uint64_t reached = s.window.end();
    while (s.held + s.order.size() > held_max) {
        // A lead-in settled stays settled: the search goes on where it last
        // stopped.
        std::size_t i = s.settled_front;
        while (i < s.order.size() && !entry_open(s, s.order[i])) ++i;
        s.settled_front = i;
        if (i == s.order.size()) return;
        const std::uint32_t id = s.candidates[s.order[i].candidate].walk;
        Walk& w = s.walks[id];
        s.open.erase(s.walks, id);
        if (s.again) {
            walk_ahead(file, line, function, s, id);
            if (s.unreadable) return;
            list_settled(s);
            continue;
        }
        if (w.position > reached) {
            w.data -= w.position - reached;
            w.position = reached;
        }
        settle(s, id, State::unsettled, nullptr);
        list_settled(s);
    }
}

Segment::Is segment_state(SearchAhead& a, std::uint64_t index);

enum class Taken : std::uint8_t { no, yes, failed };

// The input's bytes from at, up to count, in the segment that starts at at,
// where it was read whole and the scan has not given its list back: yes,
// with how many in got (fewer where a stream ends there) and the segment in
// into, or none (0 got) where a stream ended before; or failed, where a
// stream could not be read there (errno says why). No otherwise: the scan
// reads the file itself. The window then moves into the segment's buffer,
// and the block costs no read and no copy.
Taken take_block(Scan& s, std::uint64_t at, std::size_t count, std::size_t* got, Segment** into) {
    SearchAhead& a = *s.search;
    const std::uint64_t index = at / segment_size;
    if (at % segment_size != 0 || index < a.given_back || index >= a.given_back + segments_held ||
        (a.stream == nullptr && index >= a.segments))
        return Taken::no;
    Segment& segment = a.held[index % segments_held];
    switch (segment_state(a, index)) {
    case Segment::Is::searched:
    case Segment::Is::unlisted:
        *got = std::min(count, segment.length);
        *into = &segment;
        return Taken::yes;
    case Segment::Is::past:
        *got = 0;
        *into = nullptr;
        return Taken::yes;
    case Segment::Is::failed:
        errno = segment.error;
        return Taken::failed;
    default:
        return Taken::no;
    }
}

// Reads the next block after the bytes from keep on, which move to the front:
// of the segment that holds the block, where one does; of the window's own
// buffer otherwise. A block ends at a multiple of the page size in the
// input, so that the C library reads it with one call straight into the
// window; no more is read than the size the input had when its scan began,
// where it is known.
void refill(const char* file, int line, const char* function, std::FILE* in, Scan& s, std::size_t keep) {
    Window* const w = &s.window;
    const std::uint8_t* const kept = w->bytes + keep;
    const std::size_t kept_length = w->length - keep;
    w->base += keep;
    const std::uint64_t at = w->base + kept_length;
    std::size_t want = block_size - static_cast<std::size_t>(at % page_size);
    if (s.known != unknown_size && s.known - at < want) want = static_cast<std::size_t>(s.known - at);
    std::size_t got = want;
    Segment* into = nullptr;
    const Taken taken =
        want != 0 && s.search != nullptr ? take_block(s, at, want, &got, &into) : Taken::no;
    // The segment the window leaves is given back once its lead-ins are
    // taken (take_searched_ahead).
    std::uint8_t* const front = into != nullptr ? into->data - kept_length : s.own;
    std::memmove(front, kept, kept_length);
    w->bytes = front;
    w->length = kept_length;
    s.window_segment = into != nullptr ? at / segment_size : unknown_size;
    if (want != 0 && taken == Taken::no) {
        // Where the window moved through segments, the file still stands
        // where it read last. A stream is read by its reader alone.
        if (s.search != nullptr && seek_to(in, static_cast<std::int64_t>(at)) != 0) {
            note_system_error(file, line, function, naming("fseek input", s.path));
            s.unreadable = true;
            return;
        }
        got = std::fread(w->bytes + w->length, 1, want, in);
    }
    if (taken == Taken::failed || (taken == Taken::no && got != want && std::ferror(in) != 0)) {
        note_system_error(file, line, function, naming("fread input", s.path));
        s.unreadable = true;
        return;
    }
    w->length += got;
    w->at_end = got != want || at + got == s.known;
    if (w->at_end) s.known = at + got;
}

// Tries the offsets of bytes[0, length) from first on, 64 at a time, and
// has take(o, streams) each one where a lead-in holds, with its stream
// count; returns the first offset not tried. The group of offsets [first,
// first + 64) has its padding ends in the 64 bytes from first + 83: a
// padding that ends there holds a zero 32-bit lane of them or of the 64
// bytes before, so a group where neither has one has no lead-in. The others
// take the zero mask of those bytes, made once and carried to the next
// group, and most of them settle their group with a test of the mask. The
// groups stop where the zero runs of their lead-ins could start in the last
// 19 bytes (a run starts at most at o + 68).
template <typename Take>
inline std::size_t search_groups(const std::uint8_t* bytes, std::size_t length, std::size_t first, Take take) {
    constexpr std::size_t run_at_most = padding_at + group - 1;  // from first, of the group's last offset
    // A group at first needs the bytes to first + 147, and the zero runs of
    // its lead-ins to start before the last 19.
    constexpr std::size_t needs = std::max(padding_end + group, run_at_most + run_margin + 1);  // 151
    if (length < needs || first > length - needs) return first;
    const std::size_t last = length - needs;
    std::uint64_t before = zero_mask_64(bytes + first + padding_end - group);
    for (; first <= last; first += group) {
        const std::uint64_t zeros = zero_mask_64(bytes + first + padding_end);
        if (padding_can_end(zeros, before)) {
            for (std::uint64_t hits = lead_ins_ending(zeros, before); hits != 0; hits &= hits - 1) {
                // The mask leaves the count's last bytes and the size to check.
                const std::size_t o = first + static_cast<std::size_t>(std::countr_zero(hits));
                const std::uint32_t streams = inlined::decode_32_be(bytes + o + stream_count_at);
                if (streams > max_streams) continue;
                take(o, streams);
            }
        }
        before = zeros;
    }
    return first;
}

// Tries the offsets of the window from next on, 64 at a time, as far as
// search_groups goes; the lead-ins of the zero runs that could start in the
// block's last 19 bytes follow the rule of try_last_offsets.
std::size_t try_offsets(Scan& s, std::size_t next) {
    const std::uint8_t* const bytes = s.window.bytes;
    const std::size_t length = s.window.length;
    return search_groups(bytes, length, next, [&](std::size_t o, std::uint32_t streams) {
        add_lead_in(s, s.window.base + o, streams, inlined::decode_32_be(bytes + o + first_chunk_size_at),
                    bytes + o + lead_in_size, length - (o + lead_in_size));
    });
}

// Tries the offsets from next on whose lead-in the window holds whole, one
// at a time: the last bytes of a block. A lead-in whose zero run (its
// padding and the zero bytes that end its first chunk size) starts at or
// after runs_before waits for the next block, and so do the offsets after
// it: each block takes the lead-ins of the zero runs that start 19 bytes or
// more before its end, so that a stream's finds are settled, and past the
// memory bound given up, block by block as they always were. Returns the
// first offset not tried.
std::size_t try_last_offsets(Scan& s, std::size_t next, std::size_t runs_before) {
    const Window& w = s.window;
    for (; next + lead_in_size <= w.length; ++next) {
        std::uint32_t streams = 0, first_size = 0;
        if (!lead_in_holds(w.bytes + next, &streams, &first_size)) continue;
        const std::size_t run = next + padding_at - static_cast<std::size_t>(std::countr_zero(first_size)) / 8;
        if (run >= runs_before) break;
        add_lead_in(s, w.base + next, streams, first_size, w.bytes + next + lead_in_size,
                    w.length - (next + lead_in_size));
    }
    return next;
}

// The lead-ins of a segment, whose bytes from its start are bytes[0,
// length): the offsets from 0 to span where one holds, into offsets. Their
// number, or SIZE_MAX if there were more than segment_lead_ins_max.
std::size_t find_lead_ins(const std::uint8_t* bytes, std::size_t length, std::size_t span, std::uint32_t* offsets) {
    std::size_t count = 0;
    bool over = false;
    const auto list = [&](std::size_t o) {
        if (count == segment_lead_ins_max) over = true;
        else offsets[count++] = static_cast<std::uint32_t>(o);
    };
    // The groups are whole in a segment, so they end at its end, or short
    // of the file's end where the offsets are tried one at a time.
    static_assert(segment_size % group == 0);
    std::size_t next = search_groups(bytes, length, 0, [&](std::size_t o, std::uint32_t) {
        std::uint32_t streams = 0, first_size = 0;
        if (lead_in_holds(bytes + o, &streams, &first_size)) list(o);
    });
    for (; next < span && next + lead_in_size <= length; ++next) {
        std::uint32_t streams = 0, first_size = 0;
        if (lead_in_holds(bytes + next, &streams, &first_size)) list(next);
    }
    return over ? SIZE_MAX : count;
}

// The checks and first steps of the lead-ins at offsets, count of them, in
// the segment whose bytes from the input's offset from lie at bytes, as the
// window that ends at the segment's end (span bytes) would take them in an
// input of size known: from the first on, each offset taken so gets
// offset_stepped, and offset_breaks where its first chunk breaks a rule;
// the steps of the others go to stepped, in order, segment_stepped_max at
// most; returns how many. A lead-in that the window takes with the next
// block (its zero run starts in the block's last 19 bytes, and the input
// goes on) and those after it are left to the scan.
std::size_t step_lead_ins(const std::uint8_t* bytes, std::uint64_t from, std::size_t span, std::uint64_t known,
                          std::uint32_t* offsets, std::size_t count, SteppedLeadIn* stepped) {
    const View v{bytes, from, from + span, known};
    const std::size_t runs_before = from + span == known ? SIZE_MAX : span > run_margin ? span - run_margin : 0;
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count && taken < segment_stepped_max; ++k) {
        const std::size_t o = offsets[k];
        std::uint32_t streams = 0, first_size = 0;
        lead_in_holds(bytes + o, &streams, &first_size);  // as find_lead_ins found
        if (o + lead_in_size > span || o + padding_at - static_cast<std::size_t>(std::countr_zero(first_size)) / 8 >= runs_before)
            break;
        if (first_chunk_breaks(bytes + o + lead_in_size, span - (o + lead_in_size), streams, first_size)) {
            offsets[k] |= offset_stepped | offset_breaks;
            continue;
        }
        offsets[k] |= offset_stepped;
        SteppedLeadIn& l = stepped[taken++];
        l.streams = static_cast<std::uint16_t>(streams);
        l.steps = 0;
        Course course{from + o + lead_in_size, first_size, streams, 0, 0};
        State state = State::open;
        for (; l.steps < first_steps && state == State::open && holds_step(v, course.position, course.expected, streams);
             ++l.steps) {
            const char* rule = nullptr;
            state = advance(v, course, &rule);
            l.after[l.steps] = Stepped{course.position, course.data, course.expected,
                                       static_cast<std::uint8_t>(course.chunks), state, rule_number(rule)};
        }
        l.first_size = first_size;
    }
    return taken;
}

// A searcher: takes the next segment while the scan has given back enough
// lists, and lists its lead-ins.
void search_segments(SearchAhead* a) {
    std::unique_lock<std::mutex> hold(a->lock);
    for (;;) {
        if (a->ending || a->taken == a->segments) return;
        if (a->taken == a->given_back + segments_held) {
            const std::uint64_t wakes = a->wakes;
            a->freed.wait(hold, [a, wakes] { return a->ending || a->wakes != wakes; });
            continue;
        }
        const std::uint64_t index = a->taken++;
        hold.unlock();
        Segment& segment = a->held[index % segments_held];
        std::uint8_t* const bytes = segment.data;
        const std::uint64_t from = index * segment_size;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(segment_read, a->size - from));
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(segment_size, a->size - from));
        std::size_t got = 0;
        const bool whole = read_at_offset(a->reader, from, bytes, want, &got) && got == want;
        const std::size_t count = whole ? find_lead_ins(bytes, got, span, segment.offsets.get()) : SIZE_MAX;
        const std::size_t stepped = count == SIZE_MAX ? 0
                                                      : step_lead_ins(bytes, from, span, a->size, segment.offsets.get(),
                                                                      count, segment.stepped.get());
        hold.lock();
        segment.index = index;
        segment.length = span;
        segment.stepped_count = stepped;
        segment.known = a->size;
        segment.count = count == SIZE_MAX ? 0 : count;
        segment.is = !whole ? Segment::Is::unread : count == SIZE_MAX ? Segment::Is::unlisted : Segment::Is::searched;
        a->searched.notify_all();
    }
}

// Lists the lead-ins of a stream's segment index, read whole, and takes
// their first steps; returns the state for the caller to set, under the
// lock. The stream's size is not known to the scan before its last block.
Segment::Is list_stream_segment(Segment& segment, std::uint64_t index) {
    const std::size_t count = find_lead_ins(segment.data, segment.got, segment.length, segment.offsets.get());
    segment.stepped_count = count == SIZE_MAX ? 0
                                              : step_lead_ins(segment.data, index * segment_size, segment.length,
                                                              unknown_size, segment.offsets.get(), count,
                                                              segment.stepped.get());
    segment.known = unknown_size;
    segment.count = count == SIZE_MAX ? 0 : count;
    return count == SIZE_MAX ? Segment::Is::unlisted : Segment::Is::searched;
}

// A searcher of a stream: lists the segments its reader read, the next one
// nobody took at a time, until the stream's last. It waits for that one
// whichever it is when it wakes, so the reader wakes one searcher a segment.
void list_read_segments(SearchAhead* a) {
    std::unique_lock<std::mutex> hold(a->lock);
    for (;;) {
        a->filled.wait(hold, [a] {
            const Segment& next = a->held[a->listed_next % segments_held];
            return a->ending || a->listed_next >= a->segments ||
                   (next.index == a->listed_next && next.is != Segment::Is::waiting);
        });
        const std::uint64_t index = a->listed_next;
        Segment& segment = a->held[index % segments_held];
        if (a->ending || index >= a->segments || segment.is == Segment::Is::failed) return;
        a->listed_next = index + 1;
        if (segment.is != Segment::Is::read) continue;  // the reader listed it itself
        hold.unlock();
        const Segment::Is is = list_stream_segment(segment, index);
        hold.lock();
        segment.is = is;
        a->searched.notify_all();
    }
}

// A stream's reader: reads the stream in order, a segment at a time while
// the scan has given back enough lists, and lists each one's lead-ins. The
// bytes read past a segment start the next one. The stream's end or error
// is the last segment's state.
void read_segments(SearchAhead* a) {
    std::uint8_t carry[segment_read - segment_size];
    std::size_t carried = 0;
    bool ended = false;
    int error = 0;  // errno of the read that failed, if one did
    std::unique_lock<std::mutex> hold(a->lock);
    for (;;) {
        if (a->ending) return;
        if (a->taken == a->given_back + segments_held) {
            const std::uint64_t wakes = a->wakes;
            a->freed.wait(hold, [a, wakes] { return a->ending || a->wakes != wakes; });
            continue;
        }
        const std::uint64_t index = a->taken++;
        const bool listed_here = a->listers == 0;
        hold.unlock();
        Segment& segment = a->held[index % segments_held];
        std::uint8_t* const bytes = segment.data;
        std::memcpy(bytes, carry, carried);
        std::size_t got = carried;
        if (!ended) {
            got += std::fread(bytes + carried, 1, segment_read - carried, a->stream);
            ended = got != segment_read;
            if (ended && std::ferror(a->stream) != 0) error = errno;
        }
        // A read that failed inside the segment gives none of its bytes, as
        // the scan's own read of the block would.
        const bool failed = error != 0 && got < segment_size;
        const std::size_t length = failed ? 0 : std::min(got, segment_size);
        carried = failed ? 0 : got - length;
        std::memcpy(carry, bytes + length, carried);
        const bool last = failed || (ended && carried == 0);
        segment.length = length;
        segment.got = got;
        const Segment::Is is = failed        ? Segment::Is::failed
                               : listed_here ? list_stream_segment(segment, index)
                                             : Segment::Is::read;
        hold.lock();
        segment.index = index;
        segment.error = error;
        segment.is = is;
        if (last) {
            a->segments = index + 1;
            a->read_all = true;
        }
        // A segment read wakes a searcher; one listed here, the stream's end
        // or its error, the scan (and every searcher, at the end).
        if (is == Segment::Is::read) a->filled.notify_one();
        if (last) a->filled.notify_all();
        if (is != Segment::Is::read || last) a->searched.notify_all();
        if (last) return;
    }
}

// Starts the search ahead of the scan where the input streams, or can be
// read at any offset, and threads can be had; otherwise the scan reads and
// searches its window.
void start_search_ahead(Scan& s) {
    if (s.again && s.known < threads_from) return;
    const unsigned processors = std::thread::hardware_concurrency();
    const std::uint64_t segments = s.again ? (s.known - lead_in_size) / segment_size + 1 : unknown_size;
    const auto searchers = static_cast<unsigned>(
        std::min<std::uint64_t>({s.again ? searchers_max : 1, processors > 1 ? processors - 1 : 0, segments}));
    const unsigned stream_listers = std::min(stream_listers_max, processors > 2 ? processors - 2 : 0);
    std::unique_ptr<SearchAhead, EndSearch> a(new (std::nothrow) SearchAhead);
    if (searchers == 0 || a == nullptr || (s.again && !offset_reader(s.in, &a->reader))) return;
    a->stream = s.again ? nullptr : s.in;
    a->size = s.known;
    a->segments = segments;
    for (Segment& segment : a->held) {
        segment.bytes.reset(new (std::nothrow) std::uint8_t[window_room + segment_read]);
        segment.data = segment.bytes.get() + window_room;
        segment.offsets.reset(new (std::nothrow) std::uint32_t[segment_lead_ins_max]);
        segment.stepped.reset(new (std::nothrow) SteppedLeadIn[segment_stepped_max]);
        if (segment.bytes == nullptr || segment.offsets == nullptr || segment.stepped == nullptr) return;
    }
    small_thread_stacks(thread_stack_size);
    const HeldSignals held = hold_signals();
    try {
        if (s.again) {
            for (unsigned i = 0; i < searchers; ++i) a->searchers.emplace_back(search_segments, a.get());
        } else {
            a->searchers.emplace_back(read_segments, a.get());
            for (unsigned i = 0; i < stream_listers; ++i) {
                a->searchers.emplace_back(list_read_segments, a.get());
                const std::lock_guard<std::mutex> hold(a->lock);
                ++a->listers;
            }
        }
    } catch (const std::exception&) {
        // As many searchers as could be started (no thread, or no memory
        // for one); a stream's reader lists its segments itself while no
        // other does.
    }
    release_signals(held);
    if (!a->searchers.empty()) s.search = std::move(a);
}

// Waits for segment index to be read and searched, or known to lie past a
// stream's end; returns its state.
Segment::Is segment_state(SearchAhead& a, std::uint64_t index) {
    const Segment& segment = a.held[index % segments_held];
    std::unique_lock<std::mutex> hold(a.lock);
    a.searched.wait(hold, [&] {
        return (segment.is != Segment::Is::waiting && segment.is != Segment::Is::read && segment.index == index) ||
               index >= a.segments;
    });
    return index >= a.segments ? Segment::Is::past : segment.is;
}

// Waits for the list of segment index; false if it has none.
bool segment_searched(SearchAhead& a, std::uint64_t index) {
    return segment_state(a, index) == Segment::Is::searched;
}

// The scan is done with the list of segment given_back, which a searcher
// may take again.
void give_back(SearchAhead& a) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> hold(a.lock);
        a.held[a.given_back % segments_held].is = Segment::Is::waiting;
        ++a.given_back;
        a.at = 0;
        a.stepped_at = 0;
        // The searchers sleep only when every list is held; with none
        // taken since, half of them are free now.
        wake = a.given_back + segments_held - a.taken == segments_wake;
        if (wake) ++a.wakes;
    }
    if (wake) a.freed.notify_all();
}

// Takes the lead-ins searched ahead at the window's offsets from next on, as
// try_offsets and try_last_offsets would find them, and returns the first
// offset not tried; SIZE_MAX if a segment among those offsets could not be
// searched ahead.
std::size_t take_searched_ahead(Scan& s, std::size_t next, std::size_t runs_before) {
    SearchAhead& a = *s.search;
    const Window& w = s.window;
    if (next + lead_in_size > w.length) return next;
    const std::uint64_t from = w.base + next, last = w.end() - lead_in_size;
    const std::size_t all_tried = w.length + 1 - lead_in_size;
    while (a.given_back < a.segments && (a.given_back + 1) * segment_size <= from) {
        segment_searched(a, a.given_back);
        give_back(a);
    }
    for (std::uint64_t index = a.given_back; index < a.segments && index * segment_size <= last; ++index)
        if (!segment_searched(a, index)) return SIZE_MAX;
    for (; a.given_back < a.segments && a.given_back * segment_size <= last; give_back(a)) {
        const Segment& segment = a.held[a.given_back % segments_held];
        const std::uint64_t start = a.given_back * segment_size;
        // Its searcher's checks and steps hold where the window ends where
        // they took them, at the size they took them at.
        const bool stepped_here = w.end() == start + segment.length && s.known == segment.known;
        for (; a.at < segment.count; ++a.at) {
            const std::uint32_t marked = segment.offsets[a.at];
            const std::uint64_t o = start + (marked & offset_bits);
            const bool has_steps = (marked & (offset_stepped | offset_breaks)) == offset_stepped;
            if (o < from) {
                a.stepped_at += has_steps ? 1 : 0;
                continue;
            }
            if (o > last) return all_tried;
            const auto i = static_cast<std::size_t>(o - w.base);
            if ((marked & offset_stepped) != 0 && stepped_here) {
                if (has_steps) {
                    add_stepped(s, o, segment.stepped[a.stepped_at++]);
                } else {
                    add_false_start(s, o);
                }
                continue;
            }
            a.stepped_at += has_steps ? 1 : 0;
            std::uint32_t streams = 0, first_size = 0;
            if (!lead_in_holds(w.bytes + i, &streams, &first_size)) continue;
            // A lead-in whose zero run starts in the block's last 19 bytes
            // waits for the next block, as in try_last_offsets.
            if (i + padding_at - static_cast<std::size_t>(std::countr_zero(first_size)) / 8 >= runs_before) return i;
            add_lead_in(s, o, streams, first_size, w.bytes + i + lead_in_size, w.length - (i + lead_in_size));
        }
        // The segment the window lies in is given back when it moves on.
        if (a.given_back == s.window_segment) return all_tried;
    }
    return all_tried;
}

// Takes the lead-ins at the window's offsets from next on, searched ahead or
// here, and returns the first offset not tried.
std::size_t take_lead_ins(Scan& s, std::size_t next, std::size_t runs_before) {
    if (s.search != nullptr) {
        const std::size_t after = take_searched_ahead(s, next, runs_before);
        if (after != SIZE_MAX) return after;
    }
    return try_last_offsets(s, try_offsets(s, next), runs_before);
}

// Scans the input from its start, reading it once, and lists what it holds.
void scan(const char* file, int line, const char* function, std::FILE* in, Scan& s) {
    Window& w = s.window;
    s.own = static_cast<std::uint8_t*>(allocate_aligned(page_size, window_size));
    if (s.own == nullptr) report_system_error(file, line, function, "malloc");
    w = Window{s.own, 0, 0, false};
    flush_listing();
    // A small file is scanned sooner than threads start: a batch of many
    // takes no thread for any.
    if (!s.again || s.known >= threads_from) s.writer = start_writer(s.split->dir != nullptr, !s.again);
    start_search_ahead(s);
    std::size_t next = 0;  // every offset before bytes[next] is tried
    for (;;) {
        std::size_t keep = next < w.length ? next : w.length;
        if (!s.open.empty()) {
            const std::uint64_t first = s.open.first().position;
            if (first < w.base + keep) keep = static_cast<std::size_t>(first - w.base);
        }
        refill(file, line, function, in, s, keep);
        if (s.unreadable) break;
        next -= keep;
        // Every lead-in before found_to is found: its zero run starts before
        // the block's last 19 bytes.
        const std::size_t runs_before = w.at_end ? SIZE_MAX : w.length > run_margin ? w.length - run_margin : 0;
        next = take_lead_ins(s, next, runs_before);
        const std::size_t found = runs_before > padding_at ? runs_before - padding_at : 0;
        s.found_to = w.at_end ? unknown_size : w.base + found;
        walk_on(s);
        list_settled(s);
        keep_within_bound(file, line, function, s);
        if (s.unreadable) break;
        flush_listing();
        progress::update(s.meter, w.end(), s.tally.complete + s.tally.cut + s.tally.broken);
        // What a stream's scan has settled is seen at once, not when it ends.
        if (s.writer != nullptr) {
            hand_over(*s.writer);
        } else if (!s.again) {
            std::fflush(stdout);
        }
        if (w.at_end) break;
    }
    // The searchers end, and the writer has written every line.
    s.search.reset();
    s.writer.reset();
    free_aligned(s.own);
}

// Scans the input at path ("-": standard input) and lists what it holds; a
// file that cannot be opened or read is reported and left, false.
bool scan_file(const char* file, int line, const char* function, const char* path, bool show_progress, Splitting& split,
               const StandardFiles& standard, Tally* tally) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE* const in = standard_input ? stdin : open_input(path);
    if (in == nullptr) {
        note_system_error(file, line, function, naming("fopen input", path));
        return false;
    }
    if (is_folder(in)) {
        std::fclose(in);
        errno = EISDIR;
        note_system_error(file, line, function, naming("fopen input", path));
        return false;
    }
    FileIdentity opened{};
    if (!identify_stream(in, &opened))
        report_message(file, line, function, (naming("input", path) + std::string(": cannot tell which file it is")).c_str());
    refuse_standard_file(file, line, function, standard, opened, "the input", printable(path).c_str());
    if (split.dir != nullptr && standard_input) report_message(file, line, function, "--split needs a named file");
    std::uint64_t size = 0;
    const bool again = seekable_size(in, &size);
    if (!again && split.dir != nullptr) report_message(file, line, function, naming("--split cannot read again", path));
    if (!again) widen_pipe(in);
    print_header(path);
    if (split.dir != nullptr) begin_splits(split, path, printable(base_name(path)), opened);
    Scan s{path, &split, in, again ? size : unknown_size, again, {}, 0, {}, {}, {}, {}, 0, {}, {}};
    const std::uint64_t total = again ? size : progress::unknown_total;
    s.meter = show_progress ? progress::start(total) : progress::start_on(nullptr, 0, total, 0, {});
    scan(file, line, function, in, s);
    progress::finish(s.meter);
    if (split.dir != nullptr) end_splits(split, &s.tally.split, &s.tally.split_failed);
    flush_listing();
    std::fflush(stdout);
    FileIdentity after{};
    if (s.unreadable) {
        std::printf("# %s: could not be read past byte %llu: the scan ended there, and the finds it had not settled "
                    "are not listed\n",
                    printable(path).c_str(), static_cast<unsigned long long>(s.window.end()));
    } else if (again && identify_stream(in, &after) && after.is_regular && after.size != size) {
        std::printf("# %s: changed size during the scan, from %llu to %llu bytes; the first %llu were scanned\n",
                    printable(path).c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(after.size), static_cast<unsigned long long>(s.known));
    }
    if (in != stdin) std::fclose(in);
    print_summary(path, s.tally, split.dir != nullptr);
    *tally = s.tally;
    return !s.unreadable;
}

// --split reads each input again: standard input, a FIFO, a socket or a
// character device cannot be.
void refuse_inputs_read_once(const char* file, int line, const char* function, char** paths, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(paths[i], "-") == 0) report_message(file, line, function, "--split needs a named file");
        std::error_code error;
        const fs::file_type type = fs::status(paths[i], error).type();
        if (type == fs::file_type::fifo || type == fs::file_type::socket || type == fs::file_type::character)
            report_message(file, line, function, naming("--split cannot read again", paths[i]));
    }
}

// The number of splits to run at once: a whole number from 1 to max_jobs.
unsigned jobs_of(const char* file, int line, const char* function, const char* text) {
    unsigned jobs = 0;
    const char* const end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, jobs);
    if (error != std::errc{} || at != end || jobs == 0 || jobs > max_jobs)
        report_message(file, line, function, naming("-j takes a number of splits from 1 to 64, not", text));
    return jobs;
}

// The command line's usage, and where to learn more: on standard output
// for --help, on standard error before a usage error (with its cause).
void print_usage(std::FILE* stream) {
    std::fputs("usage: Quorvane-scan [--split DIR] [-j N] [-q] [--] FILE...", stream);
    std::fputc('\n', stream);
}

[[noreturn]] void usage_error(const char* why, const char* argument) {
    std::fflush(stdout);
    print_usage(stderr);
    std::fprintf(stderr, "Quorvane-scan: %s%s; try 'Quorvane-scan --help'\n", why, printable(argument).c_str());
    std::exit(1);
}

void print_help() {
    print_usage(stdout);
    std::fputs("Lists every Quorvane container inside each FILE (-: standard input).\n"
               "  --split DIR, --split=DIR  split each complete one into DIR/<hex offset>/\n"
               "  -j N, -jN                 run up to N splits at once (default: one per processor)\n"
               "  --progress                show a progress line on a terminal (the default)\n"
               "  --no-progress, -q         show no progress line\n"
               "  --help                    show this help\n"
               "  --version                 show the version\n"
               "  --                        every argument after it is a FILE\n",
               stdout);
}

// The options, anywhere among the files: --split DIR (or --split=DIR), -j N
// (or -jN), --progress, --no-progress (or -q), --help, --version; "--" ends
// them, and "-" is a file. The last of --progress and --no-progress counts.
void take_arguments(const char* file, int line, const char* function, int argc, char** argv, Splitting* split,
                    bool* show_progress, std::vector<char*>* files) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char* const arg = options ? option_form(argv[i]) : argv[i];
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            files->push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (std::strcmp(arg, "--help") == 0) {
            print_help();
            check_standard_output(file, line, function);
            std::exit(0);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("Quorvane-scan %s\n", QUORVANE_VERSION);
            check_standard_output(file, line, function);
            std::exit(0);
        } else if (std::strcmp(arg, "--progress") == 0) {
            *show_progress = true;
        } else if (std::strcmp(arg, "--no-progress") == 0 || std::strcmp(arg, "-q") == 0) {
            *show_progress = false;
        } else if (std::strcmp(arg, "--split") == 0) {
            if (i + 1 == argc) usage_error("--split needs a folder", "");
            split->dir = argv[++i];
        } else if (std::strncmp(arg, "--split=", 8) == 0) {
            split->dir = arg + 8;
        } else if (std::strcmp(arg, "-j") == 0) {
            if (i + 1 == argc) usage_error("-j needs a number", "");
            split->jobs = jobs_of(file, line, function, argv[++i]);
        } else if (std::strncmp(arg, "-j", 2) == 0) {
            split->jobs = jobs_of(file, line, function, arg + 2);
        } else {
            usage_error("unknown option (-- before a FILE that starts with -) ", arg);
        }
    }
    if (files->empty()) usage_error("no FILE to scan", "");
    if (split->dir != nullptr && split->dir[0] == '\0') usage_error("--split needs a folder", "");
}

// Two inputs of one base name would split into the same output names.
void check_base_names(const char* file, int line, const char* function, char** paths, int count) {
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i)
        if (!seen.insert(name_key(base_name(paths[i]))).second)
            report_message(file, line, function, naming("two inputs to split share the base name of", paths[i]));
}

}  // namespace

int main(int argc, char** argv) {
    // 0. No input may take the place of a closed standard descriptor, the
    // listing's lines end in "\n" alone, standard input gives its bytes as
    // they are, and standard output and error are never an input: every
    // one named is refused before anything is printed (and each is checked
    // again as it is opened).
    hold_closed_standard_descriptors(UTIL_HERE);
    print_lines_as_written();
    read_standard_input_as_is();
    progress::hold_standard_error();
    const StandardFiles standard = identify_standard_files(UTIL_HERE);

    // 1. Arguments: options anywhere among the files, "--" before files
    // only; --help and --version answer and end the run.
    Splitting split;
    std::vector<char*> files;
    bool show_progress = true;
    take_arguments(UTIL_HERE, argc, argv, &split, &show_progress, &files);
    const int count = static_cast<int>(files.size());
    for (const char* const path : files) {
        if (const char* const why = name_refusal(path))
            report_message(UTIL_HERE, (naming("fopen input", path) + std::string(": ") + why).c_str());
        FileIdentity named{};
        const bool standard_input = std::strcmp(path, "-") == 0;
        if (standard_input ? identify_descriptor(0, &named) : identify_path(path, &named))
            refuse_standard_file(UTIL_HERE, standard, named, "the input", printable(path).c_str());
    }

    // 2. For --split, before the folder is made: inputs that can be read
    // again, whose outputs cannot meet, and a splitter beside this program
    // that runs. Then the folder, and from there on no interrupt leaves a
    // link to an input behind.
    if (split.dir != nullptr) {
        if (const char* const why = name_refusal(split.dir))
            report_message(UTIL_HERE, (naming("mkdir", split.dir) + std::string(": ") + why).c_str());
        refuse_inputs_read_once(UTIL_HERE, files.data(), count);
        check_base_names(UTIL_HERE, files.data(), count);
        split.quorvane = splitter_beside(UTIL_HERE);
        split.dir_shown = printable(without_trailing_separators(split.dir));
        if (std::any_of(files.begin(), files.end(), something_at) && !make_folders(split.dir))
            report_system_error(UTIL_HERE, naming("mkdir", split.dir));
        remove_links_before_an_interrupt();
    }

    // 3. Each file in turn: its listing and its summary. A file that cannot
    // be opened or read is reported and the others are still scanned.
    // Out of memory for what a scan holds, the run ends with its report;
    // what was listed before is written.
    bool failed = false;
    try {
        for (const char* const path : files) {
            Tally tally;
            if (!scan_file(UTIL_HERE, path, show_progress, split, standard, &tally)) {
                failed = true;
                continue;
            }
            failed |= tally.split_failed != 0;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        report_system_error(UTIL_HERE, "malloc");
    }

    // 4. The whole listing written; 1 if a file could not be opened or read,
    // or a split failed.
    check_standard_output(UTIL_HERE);
    return failed ? 1 : 0;
}
