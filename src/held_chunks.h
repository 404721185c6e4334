// The splitter's walk along the chunks that the input's buffer holds.
//
// Most of a container's chunks lie in the input's buffer with every field,
// size and piece, so the walk can check and copy them straight from it,
// keeping the read position in a register from one chunk to the next. Each
// chunk is checked before any of it is taken, as main checks it: its type,
// and that its fields, size table and pieces add up to the size the previous
// chunk announced. A chunk that fails a check, or whose fields and table the
// buffer does not hold, is left untouched at the stream's position for
// main's own walk, which reads it again through the library and makes the
// report. So the walk makes no report of its own. It reads and writes files
// only through the library, as main's walk does: a piece that runs past the
// buffer's end, or that its output's buffer has no room for, goes with the
// rest of its chunk to dump_each, which hands it to the library's dump_here.
//
// Private to the build: never installed, never included by util.h. Without
// the C library's buffer pointers (platform.h) the buffer never holds a chunk
// and the walk returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "layout.h"
#include "platform.h"
#include "util_inline.h"

namespace held_chunks {

// Where the walk stands: the size announced for the next chunk (0: the chain
// has ended) and the position of that chunk in the input. The walk returns
// after a chunk that went through dump_each (and so may have read past the
// buffer it started with) if that chunk ends at or past stop_at, so that main
// can look at the clock for its progress line.
struct Walk {
    std::uint32_t expected_size;
    std::uint64_t position;
    std::uint64_t stop_at = UINT64_MAX;
};

// Copies, from the chunk at the input's position on, every chunk whose fields
// and size table the input's buffer holds and that passes main's checks,
// piece i to outputs[i] as dump_here copies it, through a 2048-byte piece
// buffer; outputs[n] is a stream too, fetched ahead and never written. The
// pieces that the buffer holds and their outputs' buffers have room for are
// copied here; from the first one that is not, the rest of the chunk goes
// through dump_each, its sizes in sizes (n entries), and the walk goes on
// after it. On return the stream is at the first chunk not copied and walk
// tells its expected size and position. Out of line, as dump_each is, so
// that main's values do not crowd the walk's registers.
[[gnu::noinline]] inline void copy(std::FILE* in, std::FILE* const* outputs, std::uint32_t* sizes, std::uint32_t n, Walk& walk) {
    constexpr std::size_t piece_size = 2048;
    std::uint8_t buffer[piece_size];
    const std::size_t table_bytes = chunk_fixed_size + 4 * std::size_t{n};
    // The buffer holds the bytes from at to end; at is the next chunk. The
    // position in the input of a byte p of the buffer is address(p) - origin
    // in 64-bit wrapping arithmetic, so that only at moves along a run.
    const auto address = [](const std::uint8_t* p) { return std::uint64_t{reinterpret_cast<std::uintptr_t>(p)}; };
    const std::uint8_t* at = read_position(in);
    const std::uint8_t* end = at + held(in);
    std::uint64_t origin = address(at) - walk.position;
    std::uint32_t expected_size = walk.expected_size;
    while (!chain_ends(expected_size) && static_cast<std::size_t>(end - at) >= table_bytes) {
        if (!chunk_type_holds(inlined::decode_32_be(at))) break;
        const std::uint8_t* const table = at + chunk_fixed_size;
        const std::uint8_t* const table_end = at + table_bytes;
        const std::uint64_t payload = inlined::sum_32_be_each(table, table_end);
        if (!announced_size_holds(table_bytes, payload, expected_size)) break;
        expected_size = inlined::decode_32_be(at + 4);
        at = table_end;
        const std::uint32_t i = inlined::copy_held_pieces(
            outputs, n, [table](std::uint32_t k) { return inlined::decode_32_be(table + 4 * std::size_t{k}); }, at,
            static_cast<std::size_t>(end - at), buffer);
        if (i == n) continue;
        // Piece i runs past what the buffer holds, or has no room in its
        // output's buffer: it and the rest of the chunk go through
        // dump_each, which copies what the buffers take and hands the others
        // to the library's dump_here, which reads and writes on. The table is
        // still in the buffer, since nothing has been read since. The walk
        // then starts again from where the stream stands, the chunk's end.
        const std::uint64_t rest_payload = inlined::decode_32_be_each(table + 4 * std::size_t{i}, sizes + i, n - i);
        const std::uint64_t chunk_end = address(at) - origin + rest_payload;
        advance_read(in, static_cast<std::size_t>(at - read_position(in)));
        inlined::dump_each(in, outputs + i, sizes + i, n - i);
        at = read_position(in);
        end = at + held(in);
        origin = address(at) - chunk_end;
        // Only here, past a refill, can the walk go on for long: elsewhere it
        // ends with what the buffer holds.
        if (chunk_end >= walk.stop_at) break;
    }
    walk.position = address(at) - origin;
    advance_read(in, static_cast<std::size_t>(at - read_position(in)));
    walk.expected_size = expected_size;
}

}  // namespace held_chunks
