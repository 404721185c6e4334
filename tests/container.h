// Lays out stream containers for the tests and the demo.
//
// A container is described by its stream count and its chunks; each chunk
// holds one piece per stream. Every field the splitter checks can be broken on
// purpose, so one description serves both valid and malformed inputs.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    std::vector<Bytes> pieces;                 // one per stream, in stream order
    std::uint32_t type = 3;
    std::optional<std::uint32_t> announced;    // size announced for this chunk; computed if empty
    std::vector<std::uint32_t> listed_sizes;   // size table to write instead of the piece sizes
};

struct Container {
    std::uint32_t stream_count = 0;
    std::vector<Chunk> chunks;
    std::array<std::uint32_t, 4> padding{};    // the four words after the first chunk size
    Bytes before;                              // bytes ahead of the container (for an offset)
    Bytes after;                               // bytes after the last chunk, never read
};

// Size a chunk announces when it is laid out: its own override, else the size
// the splitter computes (8 + 4 N + sum of pieces).
std::uint32_t announced_size(const Container& c, const Chunk& chunk);

// Writes the whole description to a stream / a file.
void lay_out(const Container& c, std::FILE* stream);
void write_file(const Container& c, const std::string& path);
Bytes to_bytes(const Container& c);

// Recognizable piece contents: size bytes that depend on stream and chunk.
Bytes piece(std::uint32_t stream, std::uint32_t chunk, std::size_t size);

// Concatenation of stream i's pieces: what its output file must hold.
Bytes stream_data(const Container& c, std::uint32_t stream);

// Builds a container whose chunk k carries pieces of the given sizes (one
// size per stream) filled by piece().
Container with_pieces(std::uint32_t stream_count,
                      const std::vector<std::vector<std::size_t>>& piece_sizes);

// Where each field of a laid-out container lies in the file, in file order:
// the header block, every 32-bit word (first chunk size, padding, chunk types,
// next chunk sizes, size tables) and every piece, empty ones included. Offsets
// count from the start of the file, so the bytes ahead of the container shift
// them all.
struct Span {
    enum Kind { header, word, piece };
    Kind kind;
    std::size_t at;
    std::size_t size;
    std::uint32_t stream = 0;  // for a piece: the stream it belongs to
};
std::vector<Span> spans(const Container& c);

// What each stream's output holds after a split of the file's first n bytes:
// every piece, whole or in part, that lies before the cut.
std::vector<Bytes> kept_before_cut(const Container& c, std::size_t n);

// The bundled demo: three short text streams over two chunks.
Container demo_container();
