// The walks along the finds' chains and the order in which the finds are
// listed. Each lead-in the input gives is settled at once or becomes a
// member of a walk; the walks are taken in the order of the chunks they
// stand before, and each settled find goes, in offset order, to the output
// (list_found), which is the only place a find leaves this part. Everything
// here belongs to the scan's thread alone. Private to the scanner.
//
// The chains are walked as the bytes stream past: every walk waits for the
// chunk it stands before, and the walks are taken in the order of those
// chunks. A walk stands at a chunk with the size it expects and its stream
// count, and from there on its course depends on nothing else; so two walks
// that come to one chunk with one size and one count go on as one, and each
// chunk is walked once for each such key, however many lead-ins lead to it.
// A find's chunks and data are its own until the walks met, and the shared
// walk's after.
//
// Finds are listed in offset order as soon as every find before them is
// settled, so the memory held is that of the finds still open and those
// behind them; at most held_max of them are kept. Past that the oldest open
// find's chain is read ahead where the input can be read again, and in a
// stream it is listed as not settled and the scan goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "layout.h"
#include "scan_format.h"
#include "scan_rules.h"

namespace scan {

struct Input;
struct Output;

constexpr std::uint32_t no_id = UINT32_MAX;

// A walk along one chain, shared by the finds whose walks met on it. chunks
// and data count what it passed since it began; a member's own count is its
// base plus these, in wrapping arithmetic.
struct Walk : Course {
    State state;
    Rule rule;                           // the rule a broken one breaks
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
    Rule rule = Rule::none;
    std::uint64_t chunks = 0;
    std::uint64_t data = 0;
    std::uint64_t end = 0;
};
static_assert(max_streams <= UINT16_MAX, "an entry holds a find's stream count");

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
    Rule rule;
};

// At most this many keys' outcomes are kept; the smallest go first, as the
// scan leaves them behind.
constexpr std::size_t ahead_max = 4096;

// A chunk that a walk read ahead passed, kept so that its outcome from there
// can be kept too: the key's chunk and expected size (the stream count is
// the walk's) and what the walk had passed before it.
struct Passed {
    std::uint64_t position;
    std::uint32_t expected;
    std::uint64_t chunks;
    std::uint64_t data;
};

// At most this many of the chunks one walk read ahead passes are kept, evenly
// spread over its chain: one chunk in 2^k for the least k that fits. A walk
// that comes to that chain later, at any chunk of it, reads ahead at most
// 2^k chunks before it comes to one whose outcome is known.
constexpr std::size_t passed_max = 1024;

// At most this many lead-ins are held, whatever the input (each find held
// is counted twice: its candidate and its entry in the order). A find whose
// walk is its own takes about 230 bytes: its entry (40), candidate (32),
// walk (80) and the walk's list of members, its slot in the open walks'
// table and its place in their queue or heap; with the rings' and tables'
// room to grow, about 120 bytes a lead-in held, 5 MiB at the bound. Beside
// the search ahead and the listing's batches, which hold up to 10 MiB when
// lead-ins are dense, the scan's peak stays near 14.5 MiB at most, under
// 16 MiB with room (docs/benchmark.md). A test build lowers the bound, so
// that small inputs go past it.
#ifndef QUORVANE_SCAN_HELD_MAX
#define QUORVANE_SCAN_HELD_MAX 40000
#endif
constexpr std::size_t held_max = QUORVANE_SCAN_HELD_MAX;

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
// taken out. The table's hash is keyed by seeds drawn when the run starts,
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
        // Drawn once for the run: the system's random source costs more to
        // open than a small file takes to scan, and a run of many files
        // would spend most of its time there.
        static const Seeds drawn = [] {
            std::random_device random;
            Seeds seeds{};
            for (std::uint64_t& seed : seeds.values) seed = (std::uint64_t{random()} << 32) ^ random();
            return seeds;
        }();
        seeds_[0] = drawn.values[0];
        seeds_[1] = drawn.values[1];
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
    struct Seeds {
        std::uint64_t values[2];
    };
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
    // Drops the entries from the count-th on.
    void truncate(std::size_t count) { size_ = count < size_ ? count : size_; }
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

// Every lead-in of one input's scan, its walks and what the listing has said
// so far. The scan's thread alone touches it.
struct Finds {
    std::vector<Walk> walks;
    std::vector<std::uint32_t> free_walks;
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> free_candidates;
    std::size_t held = 0;  // candidates in use
    OpenWalks open{};
    // Where each walk read ahead began and chunks it passed, and what it
    // found from each of them on: a walk that comes to one of those keys
    // later takes the outcome at once.
    std::map<Key, Ahead> ahead;
    std::vector<Passed> passed;  // of the walk being read ahead

    Order order{};
    std::uint64_t found_to = 0;       // every lead-in before this offset is found
    std::size_t looked = 0;           // order[1, looked) has no listed find before the front's end
    std::size_t settled_front = 0;    // order[0, settled_front) holds no open walk
    std::uint64_t hidden_until = 0;   // end of the last listed complete container
    std::uint64_t reach = 0;          // furthest end of a listed find that is not complete
    Tally tally{};
};

// ---- New lead-ins, as the input gives them ------------------------------------------
//
// Inline: the input hands over a lead-in every 100 bytes on some inputs.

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

inline std::uint32_t new_walk(Finds& s) { return take_slot(s.walks, s.free_walks); }

inline std::uint32_t new_candidate(Finds& s) {
    ++s.held;
    return take_slot(s.candidates, s.free_candidates);
}

// What a walk read ahead from the key found, if one did.
inline const Ahead* ahead_from(const Finds& s, std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
    const auto known = s.ahead.find(Key{position, expected, streams});
    return known == s.ahead.end() ? nullptr : &known->second;
}

// Where a walk read ahead began or passed a chunk at the course's key, what
// it found from there on is added to the course: true then, with how the
// find settles.
// Inline, so that a course kept in registers stays there.
inline bool take_ahead(const Finds& s, Course& w, State* state, Rule* rule) {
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

// A new find whose walk took its first steps and stands at course, settled
// there (state, rule) or open: settled at once, or a member of the walk
// that stands there, or a walk of its own.
[[gnu::always_inline]] inline void add_walked(Finds& s, std::uint64_t offset, std::uint32_t streams, Course course,
                                              State state, Rule rule) {
    if (state != State::open || take_ahead(s, course, &state, &rule)) {
        Entry& e = s.order.push_back();
        e.offset = offset;
        e.candidate = at_once;
        e.streams = static_cast<std::uint16_t>(streams);
        e.state = state;
        e.rule = rule;
        e.chunks = course.chunks;
        e.data = course.data;
        e.end = course.position;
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
    walk.rule = Rule::none;
    walk.members.assign(1, c);
    walk.waiting = 1;
    s.order.push_back(Entry{offset, c});
    s.open.insert(s.walks, w);  // no walk stands there, and none read ahead kept its outcome there
}

// A lead-in at offset whose first chunk breaks a rule: with no find waiting
// before it, it is counted at once.
inline void add_false_start(Finds& s, std::uint64_t offset) {
    if (!s.order.empty()) {
        s.order.push_back(Entry{offset, no_id});
    } else if (offset >= s.hidden_until) {
        ++s.tally.false_starts;
    }
}

// A lead-in at offset whose first chunk passed its check: a find, whose
// first steps are taken in the window's bytes v at once.
inline void add_find(Finds& s, const View& v, std::uint64_t offset, std::uint32_t streams, std::uint32_t first_size) {
    Course course{offset + lead_in_size, first_size, streams, 0, 0};
    Rule rule = Rule::none;
    const State state = take_first_steps(v, course, &rule, first_steps_taken(!s.ahead.empty()),
                                         [](std::size_t, const Course&, State, Rule) {});
    add_walked(s, offset, streams, course, state, rule);
}

// A lead-in that holds at offset, whose first chunk the window v holds from
// chunk up to available bytes. A false start, the most common, takes a few
// instructions here in the search's loop.
inline void add_lead_in(Finds& s, const View& v, std::uint64_t offset, std::uint32_t streams, std::uint32_t first_size,
                        const std::uint8_t* chunk, std::size_t available) {
    if (!first_chunk_breaks(chunk, available, streams, first_size)) return add_find(s, v, offset, streams, first_size);
    add_false_start(s, offset);
}

// ---- Walking on, listing, and the memory bound (scan_walks.cpp) ----------------------

// Takes the steps of the open walks in the window's bytes v, in the order of
// the chunks they stand before, while v holds each chunk's table (or, for a
// chain that has ended, the last chunk's end; or the input's end) and every
// lead-in whose first chunk could be that chunk has been found.
void walk_on(Finds& s, const View& v);

// Lists, through out, the front's find and the finds after it as far as
// each is settled, and counts the others: false starts, and finds inside a
// listed complete container.
void list_settled(Finds& s, Output& out);

// Past the bound, settles the walk of the first lead-in still open, until
// the bound holds again: read ahead in an input that can be read again;
// otherwise given up, at the end of the window.
void keep_within_bound(Finds& s, Input& in, Output& out);

}  // namespace scan
