// Lays out a large container for the benchmark without holding it in memory:
//
//   make_container outfile payload_bytes stream_count piece_bytes
//
// Every chunk carries one piece of piece_bytes for each of stream_count
// streams, until the payload is used up; the last chunk takes what is left,
// in full pieces from stream 0 on, then one shorter piece, then empty ones.
// The pieces are a byte pattern that differs from stream to stream.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count.h"
#include "util.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: make_container outfile payload_bytes stream_count piece_bytes\n", stderr);
        return 2;
    }
    const unsigned long long payload = count_argument("make_container", argv[2]);
    const unsigned long long streams = count_argument("make_container", argv[3]);
    const unsigned long long piece = count_argument("make_container", argv[4]);
    if (streams == 0 || streams > 999 || piece == 0 || piece * streams > 0xFFFF0000u) {
        std::fputs("make_container: 1 to 999 streams, and a chunk must fit 32 bits\n", stderr);
        return 2;
    }

    // Piece sizes of one chunk, from the payload still to lay out.
    std::vector<std::uint32_t> sizes(streams);
    auto fill_sizes = [&](unsigned long long left) {
        for (std::uint32_t& s : sizes) {
            s = static_cast<std::uint32_t>(left < piece ? left : piece);
            left -= s;
        }
    };
    auto chunk_size = [&] {
        std::uint32_t size = static_cast<std::uint32_t>(8 + 4 * streams);
        for (std::uint32_t s : sizes) size += s;
        return size;
    };
    // One pattern per stream, long enough for any piece.
    std::vector<std::vector<std::uint8_t>> patterns(streams, std::vector<std::uint8_t>(piece));
    for (std::size_t i = 0; i < streams; ++i)
        for (std::size_t j = 0; j < piece; ++j) patterns[i][j] = static_cast<std::uint8_t>(i * 37 + j * 7 + j / 251);

    std::FILE* const out = std::fopen(argv[1], "wb");
    if (out == nullptr) report_system_error(UTIL_HERE, "fopen output");
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

    std::uint8_t header[64];
    std::memset(header, 'H', sizeof header);
    buf_put_32_be(static_cast<std::uint32_t>(streams), header + 48);
    put_bytes(out, header, sizeof header);

    unsigned long long left = payload;
    fill_sizes(left);
    put_32_be(payload == 0 ? 0 : chunk_size(), out);
    for (int word = 0; word < 4; ++word) put_32_be(0, out);
    while (left != 0) {
        const std::vector<std::uint32_t> current = sizes;
        for (std::uint32_t s : current) left -= s;
        fill_sizes(left);
        put_32_be(3, out);
        put_32_be(left == 0 ? 0 : chunk_size(), out);
        for (std::uint32_t s : current) put_32_be(s, out);
        for (std::size_t i = 0; i < streams; ++i) put_bytes(out, patterns[i].data(), current[i]);
    }
    if (std::fclose(out) != 0) report_system_error(UTIL_HERE, "fclose");
    return 0;
}
