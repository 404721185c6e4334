// The library's operations that a split runs for every field and every piece,
// get_32_be and dump_here, in forms that are inlined where the splitter calls
// them (get_32_be, and dump_here over a chunk's pieces as dump_each), so that a field or a piece the streams' buffers can take costs no
// call. Each inline form does what the library's first step does, and hands
// every other case (a refill, a write-out, the end of the input, a failure)
// to the library's own function, which then reads, writes and reports exactly
// as when it is called directly. The library's functions are built on the
// same pieces (copy_block, decode_32_be and the buffer takes of platform.h).
//
// Private to the build: never installed, never included by util.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "util.h"

namespace inlined {

// The bytes p[0..3], first byte most significant. Each byte is widened before
// it is shifted, so none is ever sign-extended or shifted out of an int.
inline std::uint32_t decode_32_be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// The copy of a block whose size is not known when compiling. Inlined where
// the size is known to be at most 2048 (in dump_here), g++ expands memcpy into
// a rep movs, which takes longer to start than a small piece takes to copy.
// Up to 64 bytes the copy is two fixed-width moves that overlap as needed,
// which compile to plain loads and stores; a longer block goes to the C
// library's memcpy, kept out of line.
[[gnu::noinline]] inline void copy_long(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::memcpy(to, from, count);
}

// count bytes, width <= count <= 2 * width, as the first and the last width
// bytes. Source and destination never overlap: one is a stream's buffer.
template <std::size_t width>
void copy_overlapping(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    std::memcpy(to, from, width);
    std::memcpy(to + count - width, from + count - width, width);
}

inline void copy_block(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count > 16) {
        if (count > 64) {
            copy_long(to, from, count);
        } else if (count > 32) {
            copy_overlapping<32>(to, from, count);
        } else {
            copy_overlapping<16>(to, from, count);
        }
    } else if (count >= 8) {
        copy_overlapping<8>(to, from, count);
    } else if (count >= 4) {
        copy_overlapping<4>(to, from, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    }
}

// copy_block from `from` into `via` and then from `via` into `to`, with the
// size looked at once for both copies; a block of more than 2048 bytes goes
// through via 2048 bytes at a time.
template <std::size_t width>
[[gnu::always_inline]] inline void copy_overlapping_via(std::uint8_t* to, std::uint8_t* via, const std::uint8_t* from,
                                                        std::size_t count) {
    copy_overlapping<width>(via, from, count);
    copy_overlapping<width>(to, via, count);
}

// A block longer than 64 bytes, copied through via as dump_here copies it:
// 2048 bytes at a time (via holds 2048), the last part of 1 to 2048 bytes.
[[gnu::noinline]] inline void copy_long_via(std::uint8_t* to, std::uint8_t* via, const std::uint8_t* from,
                                            std::size_t count) {
    constexpr std::size_t piece_size = 2048;
    while (count > 0) {
        const std::size_t piece = count > piece_size ? piece_size : count;
        std::memcpy(via, from, piece);
        std::memcpy(to, via, piece);
        to += piece;
        from += piece;
        count -= piece;
    }
}

// via holds 2048 bytes; count may be larger.
[[gnu::always_inline]] inline void copy_block_via(std::uint8_t* to, std::uint8_t* via, const std::uint8_t* from,
                                                  std::size_t count) {
    if (count > 16) {
        if (count > 64) {
            copy_long_via(to, via, from, count);
        } else if (count > 32) {
            copy_overlapping_via<32>(to, via, from, count);
        } else {
            copy_overlapping_via<16>(to, via, from, count);
        }
    } else if (count >= 8) {
        copy_overlapping_via<8>(to, via, from, count);
    } else if (count >= 4) {
        copy_overlapping_via<4>(to, via, from, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) via[i] = from[i];
        for (std::size_t i = 0; i < count; ++i) to[i] = via[i];
    }
}

// The count values of a table of big-endian words, into values, and their
// sum.
inline std::uint64_t decode_32_be_each(const std::uint8_t* table, std::uint32_t* values, std::uint32_t count) {
    std::uint64_t sum = 0;
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) sum += values[i] = decode_32_be(table + 4 * std::size_t{i});
    return sum;
}

// The sum of the values of a table of big-endian words, from table to end.
inline std::uint64_t sum_32_be_each(const std::uint8_t* table, const std::uint8_t* end) {
    std::uint64_t sum = 0;
#pragma GCC unroll 4
    for (; table != end; table += 4) sum += decode_32_be(table);
    return sum;
}

// get_32_be: four bytes the stream's buffer holds are taken in one load;
// otherwise the library's get_32_be reads them.
[[gnu::always_inline]] inline std::uint32_t get_32_be(std::FILE* stream) {
    if (!holds(stream, 4)) return ::get_32_be(stream);
    const std::uint32_t value = decode_32_be(read_position(stream));
    advance_read(stream, 4);
    return value;
}

// get_32_be for each of count values in a row, into values, and their sum:
// in one pass over the stream's buffer when it holds them all, one value at a
// time otherwise, so that a short read is reported at the value that runs
// short.
inline std::uint64_t get_32_be_each(std::FILE* stream, std::uint32_t* values, std::uint32_t count) {
    const std::size_t bytes = 4 * std::size_t{count};
    if (!holds(stream, bytes)) {
        std::uint64_t sum = 0;
        for (std::uint32_t i = 0; i < count; ++i) sum += values[i] = inlined::get_32_be(stream);
        return sum;
    }
    const std::uint64_t sum = decode_32_be_each(read_position(stream), values, count);
    advance_read(stream, bytes);
    return sum;
}

// The run of pieces from outputs[0] on that the input's buffer holds (left
// bytes from `from`) and whose outputs' buffers have room for them, copied as
// dump_here copies them, through the 2048-byte piece buffer via. Piece i has
// count_at(i) bytes, for i < n, and goes to outputs[i]; outputs[n] is a
// stream too, fetched ahead and never written. from moves past the pieces
// copied, and the number of them is returned: n, or the index of the first
// piece that the buffer does not hold or that its output has no room for.
//
// A short run goes one piece at a time, the next output's place fetched
// ahead. A long one goes a block of pieces at a time: first each piece's
// place in its output's buffer is taken and fetched, then the block's pieces
// are copied to their places. With many outputs their streams do not stay
// in the processor's first cache; this way the loads of their pointers are
// not held up behind the stores of the copies, and each place is fetched a
// block ahead of its copy. On a short run the second pass costs more than it
// saves (docs/benchmark.md).
template <typename CountAt>
[[gnu::always_inline]] inline std::uint32_t copy_held_pieces(std::FILE* const* outputs, std::uint32_t n,
                                                             CountAt count_at, const std::uint8_t*& from,
                                                             std::size_t left, std::uint8_t* via) {
    constexpr std::uint32_t long_run = 64;
    constexpr std::uint32_t block = 32;
    if (n < long_run) {
        std::uint32_t i = 0;
        for (; i != n; ++i) {
            const std::uint32_t count = count_at(i);
            std::FILE* const out = outputs[i];
            prefetch_for_writing(outputs[i + 1]);
            if (count > left || !has_room(out, count)) break;
            left -= count;
            std::uint8_t* const to = write_position(out);
            advance_write(out, count);
            copy_block_via(to, via, from, count);
            from += count;
        }
        return i;
    }
    struct Place {
        std::uint8_t* to;
        std::size_t count;
    } places[block];
    std::uint32_t done = 0;
    while (done != n) {
        const std::uint32_t size = n - done < block ? n - done : block;
        std::uint32_t taken = 0;
        for (; taken != size; ++taken) {
            const std::uint32_t count = count_at(done + taken);
            std::FILE* const out = outputs[done + taken];
            if (count > left || !has_room(out, count)) break;
            left -= count;
            places[taken] = {write_position(out), count};
            advance_write(out, count);
            __builtin_prefetch(places[taken].to, 1);
        }
        for (std::uint32_t k = 0; k != taken; ++k) {
            copy_block_via(places[k].to, via, from, places[k].count);
            from += places[k].count;
        }
        done += taken;
        if (taken != size) break;
    }
    return done;
}

// dump_here of counts[i] bytes to outputs[i], for each i < n in order;
// outputs[n] is a stream too, fetched ahead and never written. The run of
// pieces that the input's buffer holds and their outputs' buffers have room
// for is copied by copy_held_pieces, through the same 2048-byte piece buffer
// as dump_here's, and the input's read position is stored back once for the
// run. The first piece that is not goes to the library's dump_here, and the
// run starts again after it.
//
// Out of line, one copy for main and the chunk walk: it has the processor's
// registers to itself. Inlined into main, whose other steps keep values of
// their own, it held the piece buffer's address on the stack and cost two
// instructions more per piece; inlined into the walk, it held the walk's
// values on the stack.
[[gnu::noinline]] inline void dump_each(std::FILE* in, std::FILE* const* outputs, const std::uint32_t* counts, std::uint32_t n) {
    constexpr std::size_t piece_size = 2048;
    std::uint8_t buffer[piece_size];
    while (n != 0) {
        const std::uint8_t* const start = read_position(in);
        const std::uint8_t* from = start;
        const std::uint32_t copied = copy_held_pieces(
            outputs, n, [counts](std::uint32_t i) { return counts[i]; }, from, held(in), buffer);
        advance_read(in, static_cast<std::size_t>(from - start));
        if (copied == n) return;
        // When all the outputs' buffers fill in the same chunk, every piece
        // from here on writes its output's buffer out: the next output's
        // stream is fetched while this one writes out.
        prefetch_stream(outputs[copied + 1]);
        ::dump_here(in, outputs[copied], counts[copied]);
        outputs += copied + 1;
        counts += copied + 1;
        n -= copied + 1;
    }
}

}  // namespace inlined
