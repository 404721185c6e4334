// pack OUT PIECE_BYTES FILE...
//
// Writes a container with one stream per FILE, in the order given, cut into
// chunks whose pieces hold at most PIECE_BYTES of each stream; a stream that
// has ended gets empty pieces. An example of the quorvane-util library: every
// byte goes out through its writers, every failure is one of its reports.
#include <quorvane/util.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr int max_streams = 999;
constexpr long header_bytes = 64;
constexpr long stream_count_at = 48;
constexpr std::uint32_t chunk_type = 3;

struct Stream {
    std::FILE* file;
    std::uint64_t size;
};

// The file's size, from a seek to its end; the file is left at its start.
std::uint64_t size_of(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        report_system_error(UTIL_HERE, "fseek");
    }
    long end = std::ftell(file);
    if (end < 0) {
        report_system_error(UTIL_HERE, "ftell");
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        report_system_error(UTIL_HERE, "fseek");
    }
    return static_cast<std::uint64_t>(end);
}

// How much of a stream of this size chunk k carries.
std::uint32_t piece_in_chunk(std::uint64_t size, std::uint64_t k, std::uint32_t piece_bytes) {
    std::uint64_t start = k * piece_bytes;
    if (size <= start) {
        return 0;
    }
    std::uint64_t left = size - start;
    return static_cast<std::uint32_t>(left < piece_bytes ? left : piece_bytes);
}

// Chunk k's size as announced ahead of it: type, next size, the size table
// and the pieces.
std::uint32_t chunk_size(const Stream* streams, int count, std::uint64_t k,
                         std::uint32_t piece_bytes) {
    std::uint32_t size = 8 + 4 * static_cast<std::uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        size += piece_in_chunk(streams[i].size, k, piece_bytes);
    }
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Arguments: at most 999 FILEs, a piece size with which the fullest
    //    chunk's size still fits its 32-bit field.
    if (argc < 3) {
        report_message(UTIL_HERE, "usage: pack OUT PIECE_BYTES FILE...");
    }
    int count = argc - 3;
    if (count > max_streams) {
        report_message(UTIL_HERE, "at most 999 FILEs");
    }
    long piece_arg = read_long(argv[2]);
    if (piece_arg < 1) {
        report_message(UTIL_HERE, "PIECE_BYTES must be at least 1");
    }
    std::uint64_t tables = 8 + 4 * static_cast<std::uint64_t>(count);
    if (static_cast<std::uint64_t>(piece_arg) > (UINT32_MAX - tables) / (count ? count : 1)) {
        report_message(UTIL_HERE, "PIECE_BYTES too large for a chunk's 32-bit size");
    }
    auto piece_bytes = static_cast<std::uint32_t>(piece_arg);

    // 2. Open every FILE and take its size; the longest sets the chunk count.
    static Stream streams[max_streams];
    std::uint64_t chunks = 0;
    for (int i = 0; i < count; ++i) {
        streams[i].file = std::fopen(argv[3 + i], "rb");
        if (streams[i].file == nullptr) {
            report_system_error(UTIL_HERE, "fopen input");
        }
        streams[i].size = size_of(streams[i].file);
        std::uint64_t needed = (streams[i].size + piece_bytes - 1) / piece_bytes;
        if (needed > chunks) {
            chunks = needed;
        }
    }

    // 3. Header block (zero but for the stream count), the first chunk's size
    //    (0: no chunks) and four zero padding words.
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        report_system_error(UTIL_HERE, "fopen output");
    }
    std::uint8_t header[header_bytes] = {};
    buf_put_32_be(static_cast<std::uint32_t>(count), header + stream_count_at);
    put_bytes(out, header, sizeof header);
    put_32_be(chunks ? chunk_size(streams, count, 0, piece_bytes) : 0, out);
    for (int word = 0; word < 4; ++word) {
        put_32_be(0, out);
    }

    // 4. Each chunk: its type, the next chunk's size (0 after the last), the
    //    size table, then each stream's piece copied from its FILE.
    for (std::uint64_t k = 0; k < chunks; ++k) {
        put_32_be(chunk_type, out);
        put_32_be(k + 1 < chunks ? chunk_size(streams, count, k + 1, piece_bytes) : 0, out);
        for (int i = 0; i < count; ++i) {
            put_32_be(piece_in_chunk(streams[i].size, k, piece_bytes), out);
        }
        for (int i = 0; i < count; ++i) {
            dump_here(streams[i].file, out, piece_in_chunk(streams[i].size, k, piece_bytes));
        }
    }

    // 5. Close everything; a write that was still buffered fails here.
    if (std::fclose(out) != 0) {
        report_system_error(UTIL_HERE, "fclose");
    }
    for (int i = 0; i < count; ++i) {
        if (std::fclose(streams[i].file) != 0) {
            report_system_error(UTIL_HERE, "fclose");
        }
    }
    return 0;
}
