// The numbers of the container layout, for the splitter and the scanner.
//
//   0   64-byte header block; the stream count N is the word at byte 48
//   64  size of the first chunk (0: no chunks)
//   68  four zero words
//   84  the chunk chain; each chunk: type 3, size of the next chunk (0 ends
//       the chain), N piece sizes, then the N pieces back to back
//
// Every word is 32 bits, big-endian. Private to the build: never installed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t header_block_size = 64;
constexpr std::size_t stream_count_at = 48;     // inside the header block
constexpr std::size_t first_chunk_size_at = 64;
constexpr std::size_t padding_words = 4;        // after the first chunk size
constexpr std::size_t lead_in_size = 84;        // header block, first chunk size, padding
constexpr std::uint32_t max_streams = 999;      // stream indices fit three digits
constexpr std::uint32_t chunk_type_pieces = 3;
constexpr std::size_t chunk_fixed_size = 8;     // type and next chunk size, before the size table

// The chain's rules, as the splitter's walks and the scanner's take them.
// A chunk's type must be 3.
constexpr bool chunk_type_holds(std::uint32_t chunk_type) { return chunk_type == chunk_type_pieces; }
// The size announced for a chunk must be its type, next size and size table
// (table_bytes) and the sum of its pieces (payload, in full), in 32-bit
// arithmetic that wraps as the field does.
constexpr bool announced_size_holds(std::uint64_t table_bytes, std::uint64_t payload, std::uint32_t announced) {
    return static_cast<std::uint32_t>(table_bytes + payload) == announced;
}
// The chunk that announces 0 for the next one is the last.
constexpr bool chain_ends(std::uint32_t next_chunk_size) { return next_chunk_size == 0; }

// The rule a chunk breaks, and its text: the splitter's report and the
// scanner's "broken at" say it in these words.
enum class Rule : std::uint8_t { none, chunk_type, chunk_size };
constexpr const char* rule_text(Rule rule) {
    return rule == Rule::chunk_type ? "expected 0x03 chunk" : rule == Rule::chunk_size ? "size doesn't match calculated" : "";
}
