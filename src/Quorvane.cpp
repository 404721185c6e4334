// Quorvane: splits a multi-stream container into one file per stream.
//
//   Quorvane infile [offset]
//
// The container (big-endian throughout) starts at offset, 0 by default:
//   64-byte header block, stream count N at byte 48 (N <= 999)
//   first chunk size, then four zero words
//   chunks: type 3, size of the next chunk (0 ends the chain),
//           N piece sizes, then the N pieces back to back
// Stream i is written to "infile_iii", next to the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif

namespace {

constexpr std::uint32_t max_streams = 999;
constexpr std::uint32_t chunk_type_pieces = 3;
constexpr long stream_count_at = 48;

// Stream buffers. Left to itself the C library gives each stream one 4 KiB
// block, so every 4 KiB moved costs a system call (and glibc ignores setvbuf's
// size unless it is handed the buffer too). The splitter hands each stream a
// buffer of its own, page-aligned: the kernel's copies into a buffer that
// starts off a cache line (where malloc puts large blocks) ran at half speed.
// The outputs share a fixed budget, so that memory stays bounded with 999 of
// them open; a buffer larger than 128 KiB measured no faster.
constexpr std::size_t page_size = 4096;
constexpr std::size_t input_buffer_size = 128 * 1024;
constexpr std::size_t output_budget = 8 * 1024 * 1024;
constexpr std::size_t output_buffer_max = 128 * 1024;

// Bytes of buffer for each output: the budget shared out in whole pages, at
// least one page and at most output_buffer_max.
std::size_t output_buffer_size(std::uint32_t stream_count) {
    if (stream_count == 0) return 0;
    const std::size_t share = output_budget / stream_count / page_size * page_size;
    return share < page_size ? page_size : share > output_buffer_max ? output_buffer_max : share;
}

// The run has one thread, so its streams can skip the lock that every read and
// write otherwise takes (a tenth of the run time with 999 outputs).
void skip_locking(std::FILE* stream) {
#if __has_include(<stdio_ext.h>)
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
#else
    (void)stream;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Banner, on every run.
    std::puts("Quorvane 0.0");

    // 2. Arguments.
    if (argc != 2 && argc != 3) report_message(UTIL_HERE, "usage: Quorvane infile [offset]");
    const char* const in_path = argv[1];

    // 3. Input, with its buffer given before any other use of the stream. The
    // input stays open until the process ends, so its buffer is static.
    std::FILE* const in = std::fopen(in_path, "rb");
    if (in == nullptr) report_system_error(UTIL_HERE, "fopen input");
    alignas(page_size) static char in_buffer[input_buffer_size];
    if (std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer) != 0) report_system_error(UTIL_HERE, "setvbuf");
    skip_locking(in);

    // 4. Where the container starts inside the input.
    if (argc == 3) {
        const long offset = read_long(argv[2]);
        if (std::fseek(in, offset, SEEK_SET) != 0) report_system_error(UTIL_HERE, "fseek");
    }

    // 5, 6. Header block and the stream count inside it.
    std::uint8_t header[64];
    if (std::fread(header, 1, sizeof header, in) != sizeof header)
        report_short_transfer(UTIL_HERE, "fread header", in);
    const std::uint32_t stream_count = buf_get_32_be(header + stream_count_at);

    // 7, 8. Size of the first chunk, then four zero words. The words after the
    // first nonzero one are left unread.
    std::uint32_t expected_size = get_32_be(in);
    for (int word = 0; word < 4; ++word)
        if (get_32_be(in) != 0) report_message(UTIL_HERE, "expected 0 padding after...");

    // 9. Stream count limit: indices must fit three digits.
    if (stream_count > max_streams) report_message(UTIL_HERE, "arbitrary limit of max 999 streams");

    // 10. Output streams, the current chunk's piece sizes and the outputs'
    // buffers, one block cut into equal parts. With no streams all three are
    // empty, and an empty allocation is not a failure.
    auto** const outputs = static_cast<std::FILE**>(std::malloc(stream_count * sizeof(std::FILE*)));
    if (outputs == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");
    auto* const sizes = static_cast<std::uint32_t*>(std::malloc(stream_count * sizeof(std::uint32_t)));
    if (sizes == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");
    const std::size_t out_buffer_size = output_buffer_size(stream_count);
    char* const out_buffers =
        stream_count == 0 ? nullptr
                          : static_cast<char*>(std::aligned_alloc(page_size, stream_count * out_buffer_size));
    if (out_buffers == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");

    // 11. Create every output before the first chunk is read. The name is the
    // input path as typed, "_" and the index in three digits.
    const std::size_t name_length = std::strlen(in_path) + std::strlen("_000");
    for (std::uint32_t i = 0; i < stream_count; ++i) {
        char* const name = static_cast<char*>(std::malloc(name_length + 1));
        if (name == nullptr) report_system_error(UTIL_HERE, "malloc");
        const int written = std::snprintf(name, name_length + 1, "%s_%03u", in_path, unsigned{i});
        if (written < 0 || static_cast<std::size_t>(written) != name_length)
            report_system_error(UTIL_HERE, "snprintf");
        outputs[i] = std::fopen(name, "wb");
        if (outputs[i] == nullptr) report_system_error(UTIL_HERE, "fopen output");
        if (std::setvbuf(outputs[i], out_buffers + i * out_buffer_size, _IOFBF, out_buffer_size) != 0)
            report_system_error(UTIL_HERE, "setvbuf");
        skip_locking(outputs[i]);
        std::printf("%d: %s\n", static_cast<int>(i), name);
        std::free(name);
    }

    // 12. Walk the chunk chain; each chunk's size was announced before it.
    while (expected_size != 0) {
        const std::uint32_t chunk_type = get_32_be(in);
        const std::uint32_t next_chunk_size = get_32_be(in);
        if (chunk_type != chunk_type_pieces) report_message(UTIL_HERE, "expected 0x03 chunk");

        // Sizes add up in 32-bit arithmetic, wrapping as the field does.
        std::uint32_t chunk_size = 8 + 4 * stream_count;
        for (std::uint32_t i = 0; i < stream_count; ++i) {
            sizes[i] = get_32_be(in);
            chunk_size += sizes[i];
        }
        if (chunk_size != expected_size) {
            std::fprintf(stderr, "offset = %lx size (from previous) = %x\n",
                         static_cast<unsigned long>(std::ftell(in)), unsigned{expected_size});
            report_message(UTIL_HERE, "size doesn't match calculated");
        }

        for (std::uint32_t i = 0; i < stream_count; ++i) dump_here(in, outputs[i], sizes[i]);
        expected_size = next_chunk_size;
    }

    // 13-15. Release in order; a failed close is a write that never landed.
    // The outputs' buffers go once no stream uses them.
    std::free(sizes);
    for (std::uint32_t i = 0; i < stream_count; ++i)
        if (std::fclose(outputs[i]) != 0) report_system_error(UTIL_HERE, "fclose");
    std::free(out_buffers);
    std::free(outputs);
    std::puts("Done!");
    return 0;
}
