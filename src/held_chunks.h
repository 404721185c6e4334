// The splitter's walk along the chunks that the input's buffer holds whole.
//
// Most of a container's chunks lie in the input's buffer with every field,
// size and piece, so the walk can check and copy them straight from it,
// keeping the read position in a register from one chunk to the next. Each
// chunk is checked before any of it is taken, as main checks it: its type,
// and that its fields, size table and pieces add up to the size the previous
// chunk announced. A chunk that fails a check, or that the buffer does not
// hold whole, is left untouched at the stream's position for main's own walk,
// which reads it again through the library and makes the report. So the walk
// reports nothing, reads no file (every byte it takes is already in the
// buffer) and writes one only where an output's buffer has no room for a
// piece, through the library's dump_here, exactly as main's walk does.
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
// has ended) and the position of that chunk in the input.
struct Walk {
    std::uint32_t expected_size;
    std::uint64_t position;
};

// The rest of a chunk, from a piece that its output's buffer has no room for
// on, out of line: it is seldom taken, and inlined it held the walk's values
// on the stack.
[[gnu::noinline]] inline void dump_rest(std::FILE* in, std::FILE* const* outputs, const std::uint32_t* counts,
                                        std::uint32_t n) {
    inlined::dump_each(in, outputs, counts, n);
}

// Copies, from the chunk at the input's position on, every chunk that the
// input's buffer holds whole and that passes main's checks, piece i to
// outputs[i] as dump_here copies it, through a 2048-byte piece buffer;
// outputs[n] is a stream too, fetched ahead and never written. A chunk whose
// fields and table the buffer holds but not all of its pieces is checked
// here too, and its pieces go through dump_each, which reads on. sizes holds
// n entries, for the pieces that go through dump_each. On return the stream
// is at the first chunk not copied and walk tells its expected size and
// position.
inline void copy(std::FILE* in, std::FILE* const* outputs, std::uint32_t* sizes, std::uint32_t n, Walk& walk) {
    constexpr std::size_t piece_size = 2048;
    std::uint8_t buffer[piece_size];
    const std::size_t table_bytes = chunk_fixed_size + 4 * std::size_t{n};
    // The buffer holds the bytes from start to end, start at start_position
    // in the input; at is the next chunk.
    const std::uint8_t* start = read_position(in);
    const std::uint8_t* end = start + held(in);
    std::uint64_t start_position = walk.position;
    const std::uint8_t* at = start;
    std::uint32_t expected_size = walk.expected_size;
    while (expected_size != 0 && static_cast<std::size_t>(end - at) >= table_bytes) {
        if (inlined::decode_32_be(at) != chunk_type_pieces) break;
        const std::uint8_t* const table = at + chunk_fixed_size;
        const std::uint64_t payload = inlined::sum_32_be_each(table, n);
        // The size is checked in 32-bit arithmetic, wrapping as the field
        // does, as main checks it.
        if (static_cast<std::uint32_t>(table_bytes + payload) != expected_size) break;
        expected_size = inlined::decode_32_be(at + 4);
        const std::uint8_t* const chunk = at;
        at = table + 4 * std::size_t{n};
        const std::uint8_t* const table_end = at;
        const std::uint8_t* size_at = table;
        std::FILE* const* out_at = outputs;
        if (payload <= static_cast<std::size_t>(end - at)) {
            for (; size_at != table_end; size_at += 4, ++out_at) {
                const std::uint32_t count = inlined::decode_32_be(size_at);
                std::FILE* const out = *out_at;
                prefetch_for_writing(out_at[1]);
                if (!has_room(out, count)) break;
                std::uint8_t* const to = write_position(out);
                advance_write(out, count);
                inlined::copy_block_via(to, buffer, at, count);
                at += count;
            }
            if (size_at == table_end) continue;
        }
        const auto i = static_cast<std::uint32_t>(out_at - outputs);
        // The pieces from i on run past what the buffer holds, or piece i
        // has no room in its output's buffer: they go through dump_each,
        // which copies what the buffers take and hands the others to the
        // library's dump_here. The table is still in the buffer, since
        // nothing has been read since. The walk then starts again from where
        // the stream stands, the chunk's end.
        inlined::decode_32_be_each(table + 4 * std::size_t{i}, sizes + i, n - i);
        advance_read(in, static_cast<std::size_t>(at - start));
        dump_rest(in, outputs + i, sizes + i, n - i);
        start_position += static_cast<std::size_t>(chunk - start) + table_bytes + payload;
        start = at = read_position(in);
        end = start + held(in);
    }
    advance_read(in, static_cast<std::size_t>(at - start));
    walk.expected_size = expected_size;
    walk.position = start_position + static_cast<std::size_t>(at - start);
}

}  // namespace held_chunks
