// Where the scan's bytes come from (see scan_input.h).
#include "scan_input.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform.h"
#include "scan_format.h"
#include "scan_report.h"
#include "scan_walks.h"
#include "util.h"

namespace scan {

namespace {

// A block and what is kept of the last: the bytes of the offsets still to
// be tried and of the chunks that the walks stand before (a size table is
// at most 8 + 4 * 999 bytes), less than two pages.
constexpr std::size_t window_size = block_size + 3 * page_size;
// A block is read up to the next page boundary at most (refill).
static_assert(block_size >= page_size && block_size % page_size == 0, "a block is a whole number of pages");
// What a window keeps of its bytes when it reads the next block (the few
// after the last offset tried and the size tables still to come) fits here.
constexpr std::size_t window_room = window_size - block_size;

// ---- Searching ahead ------------------------------------------------------------
//
// A file that can be read at any offset is read and searched ahead of the
// scan by up to three threads of their own, and by the scan itself where
// the segment it needs next is not ready yet: it takes the next segment
// nobody took and searches it as a searcher would, and sleeps only where
// every segment held is taken. Each takes the next segment of the file (a
// block's size), reads it and the 147 bytes after it into the segment's
// buffer, and lists the offsets of its lead-ins with the window's search.
// The scan's window moves into the buffer of the segment that holds its
// next block, for the walks, and the scan takes its lead-ins from those
// lists instead of searching the window: the reading and the search run on
// other processors, beside the scan. For the first lead-ins of each segment, the
// searcher also checks the first chunk and takes the first two steps, in
// the bytes the window holds when the scan takes them (a function of those
// bytes alone): the scan takes what it found and does not look at the lead-in
// itself. Each other lead-in taken is checked again in the window. A segment
// that could not be read whole is read by the scan and searched in the
// window instead. Ten segments at most are held: a searcher waits for the
// scan to give the oldest back. The scan, much faster than the reads on
// everyday files, slept on nearly every segment before it searched them
// too, and each sleep cost a wake and two switches of thread
// (docs/benchmark.md).
//
// A stream (a pipe, a FIFO, a device, standard input) is read the same way,
// in order, by one thread of its own: the reader reads each segment and the
// 147 bytes after it, which start the next segment, and one more thread
// lists the lead-ins of the segments it read (three measured slower than one
// through a pipe, none slower still). The scan never reads
// the stream itself then; its window moves through the segments, and it
// learns from them where the stream ends, or the error that ended its
// reading.
constexpr std::size_t segment_size = block_size;
constexpr std::size_t segment_read = segment_size + padding_end + group;  // its bytes and those its last group needs
// Eight left the searchers asleep on a full ring once in ten segments, while
// the scan searched one itself; ten, a tenth faster, add 1.1 MiB to the peak
// where lead-ins are dense (docs/benchmark.md).
constexpr std::size_t segments_held = 10;
// A searcher that found every list held waits until half of them are given
// back, so that the scan wakes the searchers once in five segments at most.
constexpr std::size_t segments_wake = segments_held / 2;
// Three searchers and the scan read four segments at once: a fourth
// searcher found every segment held taken whenever the scan searched one,
// and slept. A build for the tests sets none: the scan then searches every
// segment of a file itself.
#ifndef QUORVANE_SCAN_SEARCHERS
#define QUORVANE_SCAN_SEARCHERS 3
#endif
constexpr unsigned searchers_max = QUORVANE_SCAN_SEARCHERS;
constexpr unsigned stream_listers_max = 1;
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
    Rule rule;
};

// What a searcher found for a lead-in whose first chunk passed its check:
// its stream count and first chunk size, and the steps it took.
struct SteppedLeadIn {
    std::uint32_t first_size;
    std::uint16_t streams;
    std::uint8_t steps;  // 0 to first_steps
    Stepped after[first_steps];
};

// A segment's offsets of lead-ins lie below 2^18; a searcher that checked
// the lead-in marks its offset with these.
constexpr std::uint32_t offset_stepped = 1u << 31;  // checked, and stepped if it did not break
constexpr std::uint32_t offset_breaks = 1u << 30;   // its first chunk breaks a rule
constexpr std::uint32_t offset_bits = offset_breaks - 1;
static_assert(segment_read <= offset_bits, "a segment's offsets leave room for the marks");

// A segment's bytes, as a searcher read them, and its list of lead-ins, by
// their offsets from its start.
//
// Who touches a segment: the thread that took its index (a->taken, under
// the lock: a file's searcher or the scan, a stream's reader) fills it, and
// for a stream the lister that takes it next (a->listed_next) lists it; each
// writes every field but is without the lock and then publishes them by
// setting is under the lock. The scan reads them only after it saw is
// searched, unlisted, unread or failed for this index under the lock
// (segment_state), and until it gives the segment back (give_back: is
// waiting and given_back past it, under the lock); only then can a thread
// take the slot again, for index + segments_held. So at any time one
// thread alone uses a segment's fields, and the lock orders the hand-overs.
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
    Is is = Is::waiting;      // under lock
};

}  // namespace

// The search ahead: its threads, and what they and the scan share. Each
// field says who writes it and what guards it; "lock" is a->lock.
struct SearchAhead {
    // Set by the scan before the threads start, read only after.
    OffsetReader reader{};
    std::FILE* stream = nullptr;  // a stream, read in order by one reader; or a file
    std::uint64_t size = 0;       // the file's size as its scan began
    // How many segments hold offsets to try: of a stream, unknown_size until
    // its reader meets the end. Written by the reader under lock; atomic, as
    // the scan also reads it without the lock, to bound its loops: it waits
    // under the lock (segment_state) before it uses a segment.
    std::atomic<std::uint64_t> segments{0};
    bool read_all = false;  // under lock: the stream's reader has read its last segment
    // A stream's segments are listed by searchers beside its reader, where
    // any could be started: their number, set by the scan as each starts, and
    // the next to list, in order, taken under lock.
    unsigned listers = 0;            // under lock
    std::uint64_t listed_next = 0;   // under lock
    std::mutex lock;                 // guards the fields marked so, and each segment's is
    std::condition_variable filled;    // a stream's segment was read
    std::condition_variable searched;  // a segment's list is ready
    std::condition_variable freed;     // the scan gave a list back, or the search ends
    Segment held[segments_held];       // see Segment for who uses which
    std::uint64_t taken = 0;           // under lock: segments [0, taken) are taken (by a searcher, or the scan)
    std::uint64_t given_back = 0;      // under lock (written by the scan alone, which also reads it
                                       // without the lock): segments [0, given_back) are used up
    bool ending = false;               // under lock
    std::uint64_t wakes = 0;           // under lock: how many times the scan woke the searchers
    std::vector<std::thread> searchers;  // the scan's alone
    std::size_t at = 0;          // the scan's alone: its place in the list of segment given_back
    std::size_t stepped_at = 0;  // and in its steps
};

namespace {

// ---- The searchers' side -----------------------------------------------------------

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
    const std::size_t runs_before = block_runs_before(span, from + span == known);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < count && taken < segment_stepped_max; ++k) {
        const std::size_t o = offsets[k];
        std::uint32_t streams = 0, first_size = 0;
        lead_in_holds(bytes + o, &streams, &first_size);  // as find_lead_ins found
        if (o + lead_in_size > span || !block_takes(o, first_size, runs_before)) break;
        if (first_chunk_breaks(bytes + o + lead_in_size, span - (o + lead_in_size), streams, first_size)) {
            offsets[k] |= offset_stepped | offset_breaks;
            continue;
        }
        offsets[k] |= offset_stepped;
        SteppedLeadIn& l = stepped[taken++];
        l.streams = static_cast<std::uint16_t>(streams);
        l.steps = 0;
        Course course{from + o + lead_in_size, first_size, streams, 0, 0};
        Rule rule = Rule::none;
        take_first_steps(v, course, &rule, first_steps, [&l](std::size_t k, const Course& c, State state, Rule r) {
            l.after[k] = Stepped{c.position, c.data, c.expected, static_cast<std::uint8_t>(c.chunks), state, r};
            l.steps = static_cast<std::uint8_t>(k + 1);
        });
        l.first_size = first_size;
    }
    return taken;
}

// Reads segment index of the file into its slot, lists its lead-ins and
// takes their first steps, then publishes it: whoever took the index, a
// searcher or the scan, which owns the slot's fields until then.
void search_segment(SearchAhead* a, std::uint64_t index) {
    Segment& segment = a->held[index % segments_held];
    std::uint8_t* const bytes = segment.data;
    const std::uint64_t from = index * segment_size;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(segment_read, a->size - from));
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(segment_size, a->size - from));
    std::size_t got = 0;
    const bool whole = read_at_offset(a->reader, from, bytes, want, &got) && got == want;
    const std::size_t count = whole ? find_lead_ins(bytes, got, span, segment.offsets.get()) : SIZE_MAX;
    segment.stepped_count = count == SIZE_MAX ? 0
                                              : step_lead_ins(bytes, from, span, a->size, segment.offsets.get(), count,
                                                              segment.stepped.get());
    segment.length = span;
    segment.known = a->size;
    segment.count = count == SIZE_MAX ? 0 : count;
    const Segment::Is is =
        !whole ? Segment::Is::unread : count == SIZE_MAX ? Segment::Is::unlisted : Segment::Is::searched;
    const std::lock_guard<std::mutex> hold(a->lock);
    segment.index = index;
    segment.is = is;
    a->searched.notify_all();
}

// Whether the next segment of the file is free to take, under the lock:
// the file goes on, and the scan gave back the segment its slot held.
bool can_take(const SearchAhead* a) { return a->taken < a->segments && a->taken < a->given_back + segments_held; }

// A searcher: takes the next segment while the scan has given back enough
// lists, and lists its lead-ins.
void search_segments(SearchAhead* a) {
    std::unique_lock<std::mutex> hold(a->lock);
    for (;;) {
        if (a->ending || a->taken == a->segments) return;
        if (!can_take(a)) {
            const std::uint64_t wakes = a->wakes;
            a->freed.wait(hold, [a, wakes] { return a->ending || a->wakes != wakes; });
            continue;
        }
        const std::uint64_t index = a->taken++;
        hold.unlock();
        search_segment(a, index);
        hold.lock();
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
// nobody took at a time, until the stream's last.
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
        // A segment listed here is one no lister takes: the listers, which
        // start after the reader, begin with the next one. Otherwise they
        // would wait for it after its slot held a later segment.
        if (listed_here) a->listed_next = index + 1;
        if (last) {
            a->segments = index + 1;
            a->read_all = true;
        }
        a->filled.notify_all();
        a->searched.notify_all();
        if (last) return;
    }
}

// The segments' buffers of the last search ahead, kept for the next one:
// a run over many files allocates them once, and the system gives (and
// zeroes) their pages once, not for every file. The scan's thread alone
// touches them, before a search's threads start and after they end.
struct Spare {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::unique_ptr<std::uint32_t[]> offsets;
    std::unique_ptr<SteppedLeadIn[]> stepped;
};
Spare spares[segments_held];

void take_spare(std::size_t i, Segment& segment) {
    segment.bytes = std::move(spares[i].bytes);
    segment.offsets = std::move(spares[i].offsets);
    segment.stepped = std::move(spares[i].stepped);
}

void keep_spare(std::size_t i, Segment& segment) {
    spares[i].bytes = std::move(segment.bytes);
    spares[i].offsets = std::move(segment.offsets);
    spares[i].stepped = std::move(segment.stepped);
}

// Starts the search ahead of the scan where the input streams, or can be
// read at any offset, and threads can be had; otherwise the scan reads and
// searches its window.
void start_search_ahead(Input& s) {
    if (!threads_pay(s)) return;
    const unsigned processors = allowed_processors();
    const std::uint64_t segments = s.again ? (s.known - lead_in_size) / segment_size + 1 : unknown_size;
    // A searcher a processor but the scan's own, which searches a file's
    // segments too while it would wait for theirs.
    const auto searchers = static_cast<unsigned>(
        std::min<std::uint64_t>({s.again ? searchers_max : 1, processors > 1 ? processors - 1 : 0, segments}));
    // The tests' build without searchers: the scan searches each segment.
    const bool scan_alone = s.again && searchers_max == 0;
    const unsigned stream_listers = std::min(stream_listers_max, processors > 2 ? processors - 2 : 0);
    std::unique_ptr<SearchAhead, EndSearch> a(new (std::nothrow) SearchAhead);
    if ((searchers == 0 && !scan_alone) || a == nullptr || (s.again && !offset_reader(s.in, &a->reader))) return;
    a->stream = s.again ? nullptr : s.in;
    a->size = s.known;
    a->segments = segments;
    for (std::size_t i = 0; i < segments_held; ++i) {
        Segment& segment = a->held[i];
        take_spare(i, segment);
        if (segment.bytes == nullptr) segment.bytes.reset(new (std::nothrow) std::uint8_t[window_room + segment_read]);
        segment.data = segment.bytes.get() + window_room;
        if (segment.offsets == nullptr) segment.offsets.reset(new (std::nothrow) std::uint32_t[segment_lead_ins_max]);
        if (segment.stepped == nullptr) segment.stepped.reset(new (std::nothrow) SteppedLeadIn[segment_stepped_max]);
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
    if (!a->searchers.empty() || scan_alone) s.search = std::move(a);
}


// ---- The scan's side: blocks -------------------------------------------------------

// Waits for segment index to be read and searched, or known to lie past a
// stream's end; returns its state. Meanwhile the scan searches the next
// segments of a file itself, where one is free, and sleeps only where none
// is.
Segment::Is segment_state(SearchAhead& a, std::uint64_t index) {
    const Segment& segment = a.held[index % segments_held];
    std::unique_lock<std::mutex> hold(a.lock);
    for (;;) {
        if (index >= a.segments) return Segment::Is::past;
        if (segment.is != Segment::Is::waiting && segment.is != Segment::Is::read && segment.index == index)
            return segment.is;
        if (a.stream == nullptr && can_take(&a)) {
            const std::uint64_t other = a.taken++;
            hold.unlock();
            search_segment(&a, other);
            hold.lock();
            continue;
        }
        a.searched.wait(hold);
    }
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

enum class Taken : std::uint8_t { no, yes, failed };

// The input's bytes from at, up to count, in the segment that starts at at,
// where it was read whole and the scan has not given its list back: yes,
// with how many in got (fewer where a stream ends there) and the segment in
// into, or none (0 got) where a stream ended before; or failed, where a
// stream could not be read there (errno says why). No otherwise: the scan
// reads the file itself. The window then moves into the segment's buffer,
// and the block costs no read and no copy.
Taken take_block(Input& s, std::uint64_t at, std::size_t count, std::size_t* got, Segment** into) {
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
}  // namespace

void refill(Input& s, std::size_t keep) {
    std::FILE* const in = s.in;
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
            tell_system_error(s.path);
            s.unreadable = true;
            return;
        }
        got = std::fread(w->bytes + w->length, 1, want, in);
    }
    if (taken == Taken::failed || (taken == Taken::no && got != want && std::ferror(in) != 0)) {
        tell_system_error(s.path);
        s.unreadable = true;
        return;
    }
    w->length += got;
    w->at_end = got != want || at + got == s.known;
    if (w->at_end) s.known = at + got;
}


// ---- The scan's side: lead-ins -----------------------------------------------------

// Tries the offsets of the window from next on, 64 at a time, as far as
// search_groups goes: those whose zero runs could start in the block's last
// 19 bytes are left to try_last_offsets.
namespace {

std::size_t try_offsets(Input& s, Finds& f, std::size_t next) {
    const std::uint8_t* const bytes = s.window.bytes;
    const std::size_t length = s.window.length;
    const View v = window_view(s);
    return search_groups(bytes, length, next, [&](std::size_t o, std::uint32_t streams) {
        add_lead_in(f, v, s.window.base + o, streams, inlined::decode_32_be(bytes + o + first_chunk_size_at),
                    bytes + o + lead_in_size, length - (o + lead_in_size));
    });
}

// Tries the offsets from next on whose lead-in the window holds whole, one
// at a time: the last bytes of a block, up to the first lead-in that the
// block does not take (block_takes). Returns the first offset not tried.
std::size_t try_last_offsets(Input& s, Finds& f, std::size_t next, std::size_t runs_before) {
    const Window& w = s.window;
    const View v = window_view(s);
    for (; next + lead_in_size <= w.length; ++next) {
        std::uint32_t streams = 0, first_size = 0;
        if (!lead_in_holds(w.bytes + next, &streams, &first_size)) continue;
        if (!block_takes(next, first_size, runs_before)) break;
        add_lead_in(f, v, w.base + next, streams, first_size, w.bytes + next + lead_in_size,
                    w.length - (next + lead_in_size));
    }
    return next;
}

// The course and state after a step a searcher took.
void take_step(const Stepped& step, Course* course, State* state, Rule* rule) {
    course->position = step.position;
    course->data = step.data;
    course->expected = step.expected;
    course->chunks = step.chunks;
    *state = step.state;
    *rule = step.rule;
}

// The steps a searcher took, in the bytes and at the input's size that the
// window holds now, for the lead-in at offset, as add_lead_in and add_find
// would have taken them: as many as first_steps_taken allows now.
void add_stepped(Finds& s, std::uint64_t offset, const SteppedLeadIn& l) {
    Course course{offset + lead_in_size, l.first_size, l.streams, 0, 0};
    Rule rule = Rule::none;
    State state = State::open;
    // Every step but the last the searcher took left the find open.
    const std::size_t taken = std::min<std::size_t>(l.steps, first_steps_taken(!s.ahead.empty()));
    if (taken != 0) take_step(l.after[taken - 1], &course, &state, &rule);
    add_walked(s, offset, l.streams, course, state, rule);
}

// Takes the lead-ins searched ahead at the window's offsets from next on, as
// try_offsets and try_last_offsets would find them, and returns the first
// offset not tried; SIZE_MAX if a segment among those offsets could not be
// searched ahead.
std::size_t take_searched_ahead(Input& s, Finds& f, std::size_t next, std::size_t runs_before) {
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
                    add_stepped(f, o, segment.stepped[a.stepped_at++]);
                } else {
                    add_false_start(f, o);
                }
                continue;
            }
            a.stepped_at += has_steps ? 1 : 0;
            std::uint32_t streams = 0, first_size = 0;
            if (!lead_in_holds(w.bytes + i, &streams, &first_size)) continue;
            if (!block_takes(i, first_size, runs_before)) return i;
            add_lead_in(f, window_view(s), o, streams, first_size, w.bytes + i + lead_in_size, w.length - (i + lead_in_size));
        }
        // The segment the window lies in is given back when it moves on.
        if (a.given_back == s.window_segment) return all_tried;
    }
    return all_tried;
}

}  // namespace

std::size_t take_lead_ins(Input& s, Finds& f, std::size_t next, std::size_t runs_before) {
    if (s.search != nullptr) {
        const std::size_t after = take_searched_ahead(s, f, next, runs_before);
        if (after != SIZE_MAX) return after;
    }
    return try_last_offsets(s, f, try_offsets(s, f, next), runs_before);
}

// ---- The window's start and end --------------------------------------------------

namespace {

// The last input's window buffer, kept for the next, as the segments' are:
// a run over many small files takes its pages from the system once.
struct SpareWindow {
    std::uint8_t* bytes = nullptr;
    ~SpareWindow() { free_aligned(bytes); }
};
SpareWindow spare_window;

}  // namespace

void open_window(Input& s) {
    s.own = spare_window.bytes;
    spare_window.bytes = nullptr;
    if (s.own == nullptr) s.own = static_cast<std::uint8_t*>(allocate_aligned(page_size, window_size));
    if (s.own == nullptr) fail_run_system(s.path);
    s.window = Window{s.own, 0, 0, false};
}

bool threads_pay(const Input& s) { return (!s.again || s.known >= threads_from) && allowed_processors() > 1; }

void start_search(Input& s) { start_search_ahead(s); }

// Ends the searchers, also when the scan ends by an exception. A stream's
// reader that has not read its last segment may wait on the stream for
// ever: it is left to end with the process, its state with it (only an
// exception that ends the run leaves a stream unread).
void EndSearch::operator()(SearchAhead* a) const {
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
    for (std::size_t i = 0; i < segments_held; ++i) keep_spare(i, a->held[i]);
    delete a;
}

void close_window(Input& s) {
    s.search.reset();
    free_aligned(spare_window.bytes);
    spare_window.bytes = s.own;
    s.own = nullptr;
}

// ---- Past the bound --------------------------------------------------------------

// A chain is read ahead at least this many bytes at a time, from a multiple
// of them: a chain of small chunks takes one seek and one read a page, not
// one a chunk, and so do the walks that enter it one chunk before another,
// in either order.
constexpr std::size_t read_ahead_size = page_size;

// Copies count bytes at offset of an input that can be read again into to:
// whole; or ended, where the input holds fewer bytes than when its scan
// began; or failed, which is noted on standard error. The bytes come from
// the last read ahead where it holds them.
Read read_at(Input& s, std::uint64_t offset, std::uint8_t* to,
             std::size_t count) {
    if (offset < s.ahead_base || offset - s.ahead_base + count > s.ahead_length) {
        const std::uint64_t base = offset - offset % read_ahead_size;
        const std::size_t need = static_cast<std::size_t>(offset - base) + count;
        const std::size_t want = need > read_ahead_size ? need : read_ahead_size;
        if (s.ahead_bytes.size() < want) s.ahead_bytes.resize(want);
        s.ahead_base = base;
        s.ahead_length = 0;
        s.moved = true;
        if (seek_to(s.in, static_cast<std::int64_t>(base)) != 0) {
            tell_system_error(s.path);
            return Read::failed;
        }
        s.ahead_length = std::fread(s.ahead_bytes.data(), 1, want, s.in);
        if (s.ahead_length < need) {
            if (std::ferror(s.in) == 0) return Read::ended;
            tell_system_error(s.path);
            return Read::failed;
        }
    }
    std::memcpy(to, s.ahead_bytes.data() + (offset - s.ahead_base), count);
    return Read::whole;
}

bool back_to_window(Input& s) {
    if (!s.moved) return true;
    s.moved = false;
    if (seek_to(s.in, static_cast<std::int64_t>(s.window.end())) == 0) return true;
    tell_system_error(s.path);
    return false;
}

}  // namespace scan
