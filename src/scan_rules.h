// The rules of a find, for the scanner: where a lead-in can start (the zero
// mask), whether one holds, whether its first chunk already breaks a rule,
// one step along a chain, and which lead-ins a block takes and which wait
// for the next. Pure functions over bytes in memory, in one copy, used by
// the scan, the searchers ahead of it and the read ahead past the memory
// bound. Private to the scanner.
//
// A container starts at offset o when the layout's rules hold from o: a
// stream count from 1 to 999, a first chunk size that is not 0, four zero
// words after it, and a chunk chain that the splitter would walk: type 3,
// every announced size equal to the computed one (in wrapping 32-bit
// arithmetic), chunks back to back. So the first chunk size, not all zero
// bytes, is followed by 16 zero bytes, and the stream count starts with two:
// which bytes are 0 says where a container can start.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arch.h"
#include "layout.h"
#include "util_inline.h"

namespace scan {

// ---- Where a lead-in can start ----------------------------------------------------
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

// Two groups' masks side by side, so that the shifts and tests of the mask
// take both at once: the compiler's vector of two 64-bit words, which every
// target has in its vector registers (SSE2 on x86-64) or as plain words.
using Lanes = std::uint64_t __attribute__((vector_size(16)));
// Four groups' masks at once, in the search built for the wider vectors
// (AVX2 on x86-64: one 256-bit register).
using WideLanes = std::uint64_t __attribute__((vector_size(32)));

// A 64-bit word of the mask stands for the 64 bytes from some position b on
// (bit i for the byte at b + i); the word of the 64 bytes before them is
// carried along. Shifting the pair up by k gives bit i the byte at b + i - k.
// The same holds lane by lane for Lanes below: two such words side by side,
// each with the word before it in the same lane of before.
//
// The words go in and out by reference: g++ and clang++ warn (-Wpsabi) on
// a function that takes or returns WideLanes by value in code not built for
// AVX, where it is passed in memory rather than in a register. By
// reference, and always inlined, it is passed nowhere.
template <typename Word>
[[gnu::always_inline]] constexpr void up(Word& to, const Word& word, const Word& before, unsigned k) {
    to = (word << k) | (before >> (64 - k));
}

// The lead-ins whose padding ends in the 64 bytes from b, as a mask into
// hits: bit i for the lead-in at b + i - 83, whose last padding byte is at
// b + i. zeros is the zero mask of those 64 bytes, before that of the 64
// bytes before them (std::uint64_t; or Lanes, two groups at once; or
// WideLanes, four). At e = b + i: the bytes [e - 15, e] are 0 (the
// padding), not all of [e - 19, e - 16] (the first chunk size), and e - 35,
// e - 34 are, but not both of e - 33, e - 32 (the stream count). The runs
// of 2, 4, 8 and 16 zero bytes that end at each byte come from halvings;
// those of the 64 bytes before need no byte before them, as only their top
// bits are used.
template <typename Word>
[[gnu::always_inline]] constexpr void lead_ins_ending(Word& hits, const Word& zeros, const Word& before) {
    Word shifted{};
    up(shifted, zeros, before, 1);
    const Word run2 = zeros & shifted, run2_before = before & (before << 1);
    Word run2_back{};
    up(run2_back, run2, run2_before, 2);
    const Word run2_back_before = run2_before << 2;
    const Word run4 = run2 & run2_back, run4_before = run2_before & run2_back_before;
    up(shifted, run4, run4_before, 4);
    const Word run8 = run4 & shifted, run8_before = run4_before & (run4_before << 4);
    up(shifted, run8, run8_before, 8);
    const Word run16 = run8 & shifted;
    // Where 2 zero bytes end 2 bytes before, but not 2 more: a stream
    // count's last two bytes.
    const Word count = run2_back & ~run2, count_before = run2_back_before & ~run2_before;
    constexpr unsigned size_back = lead_in_size - first_chunk_size_at - 4;  // 16: from e to the size's last byte
    constexpr unsigned count_back = lead_in_size - stream_count_at - 4;     // 32: to the count's last byte
    Word size_zeros{}, count_ends{};
    up(size_zeros, run4, run4_before, size_back);
    up(count_ends, count, count_before, count_back);
    hits = run16 & ~size_zeros & count_ends;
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

// ---- Whether a lead-in holds ----------------------------------------------------------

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

// The search takes the groups in batches: their hit masks first, with no
// branch for each group where the zeros are dense, then the offsets of the
// hits, then take for each. A batch's groups hold at most 16 hits each (at
// most 4 in any 17 offsets: two lead-ins 4 to 16 bytes apart would put the
// later one's first chunk size in the earlier one's padding).
//
// Where the zeros are dense, most groups pass padding_can_end and its test
// costs more than it saves: the search then takes every group of a batch,
// two at a time (four in the form built for the wider vectors, in one
// register), after a batch where most groups passed it; and goes back to
// the test after one where most pairs' first group would not have. Either
// way it hands over the same offsets.
constexpr std::size_t groups_batched = 64;
constexpr std::size_t hits_per_group_max = 16;

// The stream count of the lead-in at o, if its rules hold there: the mask
// leaves the count's last bytes to check (and the size, to the caller).
inline bool count_holds(const std::uint8_t* bytes, std::size_t o) {
    return inlined::decode_32_be(bytes + o + stream_count_at) <= max_streams;
}

// Tries the offsets of bytes[0, length) from first on, 64 at a time, and
// has take(o, streams) each one where a lead-in can hold, with its stream
// count (the rest of lead_in_holds is the caller's), in increasing order;
// returns the first offset not tried. The group of offsets [first, first +
// 64) has its padding ends in the 64 bytes from first + 83; the zero mask
// of those bytes, and that of the 64 before, give its hits at once
// (lead_ins_ending). Where zeros are few, padding_can_end settles most
// groups before that. The groups stop where the zero runs of their lead-ins
// could start in the last 19 bytes (a run starts at most at o + 68).
//
// search_groups_in<wide> is the search; with wide, built for the wider
// vectors (with_widest_vectors) and taking its zero masks in them.
template <bool wide, typename Take>
[[gnu::always_inline]] inline std::size_t search_groups_in(const std::uint8_t* bytes, std::size_t length,
                                                           std::size_t first, Take& take) {
    const auto zero_mask = [](const std::uint8_t* p) __attribute__((always_inline)) {
        if constexpr (wide) return zero_mask_64_wide(p);
        else return zero_mask_64(p);
    };
    constexpr std::size_t run_at_most = padding_at + group - 1;  // from first, of the group's last offset
    // A group at first needs the bytes to first + 147, and the zero runs of
    // its lead-ins to start before the last 19.
    constexpr std::size_t needs = std::max(padding_end + group, run_at_most + run_margin + 1);  // 151
    if (length < needs || first > length - needs) return first;
    const std::size_t groups = (length - needs - first) / group + 1;
    const std::uint8_t* const ends = bytes + first + padding_end;  // where group 0's padding ends lie
    std::uint64_t before = zero_mask(ends - group);
    std::uint64_t hits[groups_batched];
    std::size_t at[groups_batched];
    std::size_t found[groups_batched * hits_per_group_max + 2];
    bool dense = false;
    for (std::size_t g = 0; g < groups;) {
        const std::size_t batch_end = std::min(groups, g + groups_batched);
        const std::size_t batch = batch_end - g;
        std::size_t masks = 0, votes = 0;
        // Each group's hits, kept where there are any.
        const auto keep = [&](std::uint64_t h, std::size_t k) {
            hits[masks] = h;
            at[masks] = first + group * k;
            masks += h != 0 ? 1 : 0;
        };
        if (dense) {
            if constexpr (wide) {
                for (; g + 4 <= batch_end; g += 4) {
                    const std::uint64_t z0 = zero_mask(ends + group * g), z1 = zero_mask(ends + group * (g + 1));
                    const std::uint64_t z2 = zero_mask(ends + group * (g + 2)), z3 = zero_mask(ends + group * (g + 3));
                    // One vote for each pair, as below: the first group's
                    // counts for both pairs of the four.
                    votes += padding_can_end(z0, before) ? 2 : 0;
                    const WideLanes zeros{z0, z1, z2, z3}, befores{before, z0, z1, z2};
                    WideLanes h{};
                    lead_ins_ending(h, zeros, befores);
                    before = z3;
                    keep(h[0], g);
                    keep(h[1], g + 1);
                    keep(h[2], g + 2);
                    keep(h[3], g + 3);
                }
            }
            for (; g + 2 <= batch_end; g += 2) {
                const Lanes zeros{zero_mask(ends + group * g), zero_mask(ends + group * (g + 1))};
                votes += padding_can_end(zeros[0], before) ? 1 : 0;
                const Lanes befores{before, zeros[0]};
                Lanes h{};
                lead_ins_ending(h, zeros, befores);
                before = zeros[1];
                keep(h[0], g);
                keep(h[1], g + 1);
            }
            if (g < batch_end) {
                const std::uint64_t zeros = zero_mask(ends + group * g);
                std::uint64_t h = 0;
                lead_ins_ending(h, zeros, before);
                keep(h, g);
                before = zeros;
                ++g;
            }
            dense = 2 * votes > batch / 2;
        } else {
            for (; g < batch_end; ++g) {
                const std::uint64_t zeros = zero_mask(ends + group * g);
                if (padding_can_end(zeros, before)) {
                    ++votes;
                    std::uint64_t h = 0;
                    lead_ins_ending(h, zeros, before);
                    if (h != 0) keep(h, g);
                }
                before = zeros;
            }
            dense = 2 * votes > batch;
        }
        // The offsets of the hits whose count holds: the first two of each
        // mask with no branch, as most masks hold one or two.
        std::size_t count = 0;
        for (std::size_t m = 0; m < masks; ++m) {
            std::uint64_t h = hits[m];
            const std::size_t o1 = at[m] + static_cast<std::size_t>(std::countr_zero(h));
            h &= h - 1;
            const std::size_t o2 = at[m] + static_cast<std::size_t>(std::countr_zero(h | std::uint64_t{1} << 63));
            found[count] = o1;
            count += count_holds(bytes, o1) ? 1 : 0;
            found[count] = o2;
            count += h != 0 && count_holds(bytes, o2) ? 1 : 0;
            for (std::uint64_t rest = h & (h - 1); rest != 0; rest &= rest - 1) {
                const std::size_t o = at[m] + static_cast<std::size_t>(std::countr_zero(rest));
                found[count] = o;
                count += count_holds(bytes, o) ? 1 : 0;
            }
        }
        for (std::size_t k = 0; k < count; ++k)
            take(found[k], inlined::decode_32_be(bytes + found[k] + stream_count_at));
    }
    return first + group * groups;
}

template <typename Take>
inline std::size_t search_groups(const std::uint8_t* bytes, std::size_t length, std::size_t first, Take take) {
    return with_widest_vectors([&](auto wide) __attribute__((always_inline)) {
        return search_groups_in<decltype(wide)::value>(bytes, length, first, take);
    });
}

// ---- Which block takes a lead-in -------------------------------------------------------
//
// A lead-in's zero run is its padding and the zero bytes that end its first
// chunk size. Each block takes the lead-ins of the zero runs that start 19
// bytes or more before its end, and the last block all of them; a lead-in
// whose run starts later waits for the next block, and so do the offsets
// after it. So a stream's finds are settled, and past the memory bound
// given up, block by block, wherever its blocks end.

// Where the zero run of the lead-in at o, with that first chunk size, starts.
inline std::size_t zero_run_at(std::size_t o, std::uint32_t first_size) {
    return o + padding_at - static_cast<std::size_t>(std::countr_zero(first_size)) / 8;
}

// The runs that a block of length bytes takes start before this; the input's
// last block (at_end) takes them all.
inline std::size_t block_runs_before(std::size_t length, bool at_end) {
    return at_end ? SIZE_MAX : length > run_margin ? length - run_margin : 0;
}

// Whether the block whose runs start before runs_before (block_runs_before)
// takes the lead-in at o, with that first chunk size; if not, it and the
// offsets after it wait for the next block.
inline bool block_takes(std::size_t o, std::uint32_t first_size, std::size_t runs_before) {
    return zero_run_at(o, first_size) < runs_before;
}

// The block takes every lead-in at an offset before this, whatever its first
// chunk size: a lead-in's run starts at o + 68 at most.
inline std::size_t block_takes_all_before(std::size_t runs_before) {
    return runs_before > padding_at ? runs_before - padding_at : 0;
}

// ---- A find's chain ------------------------------------------------------------------

// How a find stands: open while its chain goes on, then settled.
enum class State : std::uint8_t { open, complete, cut, broken, unsettled };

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

inline std::size_t table_bytes(std::uint32_t streams) { return chunk_fixed_size + 4 * std::size_t{streams}; }

// The sum of the piece sizes in the size table at table, in full.
inline std::uint64_t payload_of(const std::uint8_t* table, std::uint32_t streams) {
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < streams; ++i) payload += inlined::decode_32_be(table + chunk_fixed_size + 4 * i);
    return payload;
}

// Whether the first chunk of a lead-in, which the bytes hold up to
// available, already breaks a rule: then the lead-in is a false start.
inline bool first_chunk_breaks(const std::uint8_t* chunk, std::size_t available, std::uint32_t streams,
                               std::uint32_t first_size) {
    if (available < chunk_fixed_size) return false;
    if (!chunk_type_holds(inlined::decode_32_be(chunk))) return true;
    const std::size_t table = table_bytes(streams);
    return available >= table && !announced_size_holds(table, payload_of(chunk, streams), first_size);
}

// How the course settles where it stands, in an input of size known, before
// its chunk is read: cut where the last chunk's pieces run past the end or
// the chunk's type and next size do; complete where the chain has ended;
// open otherwise.
inline State settles_before_chunk(Course& w, std::uint64_t known) {
    if (w.position > known) {
        w.data -= w.position - known;
        w.position = known;
        return State::cut;
    }
    if (chain_ends(w.expected)) return State::complete;
    if (w.position + chunk_fixed_size > known) {
        w.position = known;
        return State::cut;
    }
    return State::open;
}

// One step along a chain, with the splitter's checks in the splitter's
// order: how the course settles before its chunk, then the chunk's type and
// its announced size, and the course moves past the chunk (open). read(at,
// count) gives the input's count bytes at at: the chunk's type and next
// size where the input ends inside its size table, the table whole
// otherwise; or null where it cannot, and the step returns unsettled.
template <typename Read>
inline State chain_step(Course& w, std::uint64_t known, Read&& read, Rule* rule) {
    if (const State before = settles_before_chunk(w, known); before != State::open) return before;
    const std::uint64_t at = w.position;
    const std::size_t table = table_bytes(w.streams);
    const bool table_whole = at + table <= known;
    const std::uint8_t* const chunk = read(at, table_whole ? table : chunk_fixed_size);
    if (chunk == nullptr) return State::unsettled;
    if (!chunk_type_holds(inlined::decode_32_be(chunk))) {
        *rule = Rule::chunk_type;
        return State::broken;
    }
    if (!table_whole) {
        w.position = known;
        return State::cut;
    }
    const std::uint64_t payload = payload_of(chunk, w.streams);
    if (!announced_size_holds(table, payload, w.expected)) {
        *rule = Rule::chunk_size;
        return State::broken;
    }
    ++w.chunks;
    w.data += payload;
    w.position = at + table + payload;
    w.expected = inlined::decode_32_be(chunk + 4);
    return State::open;
}

// Whether the view holds what the walk's next step reads: the chunk's size
// table, or for a chain that has ended the end of the last chunk; or the
// input's end.
inline bool holds_step(const View& v, std::uint64_t position, std::uint32_t expected, std::uint32_t streams) {
    const std::size_t needed = chain_ends(expected) ? 0 : table_bytes(streams);
    return position + needed <= v.end || v.end >= v.known;
}

// One step along a chain in the bytes of a view, which holds them unless the
// input ends first (holds_step). Returns how the find settles there (and
// the rule a broken one breaks), or open: it goes on, at its next chunk. How
// it settles at the next chunk is seen at once, but a chain that has ended
// waits at the end of the last chunk until the view holds the last piece
// whole.
inline State advance(const View& v, Course& w, Rule* rule) {
    const State state = chain_step(
        w, v.known, [&v](std::uint64_t at, std::size_t) { return v.bytes + (at - v.base); }, rule);
    if (state != State::open) return state;
    const State next = settles_before_chunk(w, v.known);
    if (next == State::complete) return w.position <= v.end ? State::complete : State::open;
    return next;
}

// A new find's chain is walked up to this many steps at once, where the
// window holds its chunks, before it waits among the open walks: most
// chains that pass their first chunk break or end within the next, and
// their finds settle in their entries, with no walk. A walk that goes on
// alone may pass a chunk that a lead-in found later would have joined it
// at; each lead-in walks at most these few chunks twice, so the scan stays
// linear.
constexpr std::size_t first_steps = 2;

// How many of the first steps the scan takes for a new find at once: past
// the chunk where a walk read ahead began, the outcome it found is taken
// instead, so where one has been read ahead (read_ahead), the first alone.
constexpr std::size_t first_steps_taken(bool read_ahead) { return read_ahead ? 1 : first_steps; }

// A new find's first steps, in the view's bytes: at most count, while it is
// open and the view holds its next step; each(k, course, state, rule) sees
// the course after step k. Returns how it stands after them (and the rule a
// broken one breaks).
template <typename Each>
inline State take_first_steps(const View& v, Course& course, Rule* rule, std::size_t count, Each&& each) {
    State state = State::open;
    for (std::size_t k = 0;
         k < count && state == State::open && holds_step(v, course.position, course.expected, course.streams); ++k) {
        state = advance(v, course, rule);
        each(k, course, state, *rule);
    }
    return state;
}

}  // namespace scan
