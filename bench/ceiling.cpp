// The ceiling: the fastest split of a well-formed container this machine can
// run, for bench/run to time the splitter against. It is written only to be
// fast: no checks and no reports, so a damaged container or a failed write
// gives wrong outputs, not an error. Never installed, never used for real work.
//
//   ceiling infile
//
// It writes the same outputs as the splitter (infile_000, ...) with the same
// memory for them: the input is mapped into memory, each piece is copied into
// its stream's buffer, sized by the splitter's rule (an 8 MiB budget shared in
// whole pages, at most 128 KiB each), and each full buffer goes out in one
// write(). Whatever makes the splitter's copies faster it takes too, so that
// the ratio never flatters the splitter: the buffers are spaced a cache line
// more than their size apart, the next output's buffer is fetched ahead, and
// a piece of up to 64 bytes is copied with fixed-width moves.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t page_size = 4096;
constexpr std::size_t output_budget = 8 * 1024 * 1024;
constexpr std::size_t output_buffer_max = 128 * 1024;

std::size_t output_buffer_size(std::uint32_t stream_count) {
    const std::size_t share = output_budget / stream_count / page_size * page_size;
    return share < page_size ? page_size : share > output_buffer_max ? output_buffer_max : share;
}

// The splitter's spacing of its outputs' buffers (src/Quorvane.cpp).
constexpr std::size_t cache_line = 64;

// The splitter's copy of a piece (src/util_inline.h): up to 64 bytes as two
// fixed-width moves that overlap as needed, longer ones by memcpy, kept out
// of line.
[[gnu::noinline]] void copy_long(unsigned char* to, const unsigned char* from, std::size_t count) {
    std::memcpy(to, from, count);
}

template <std::size_t width>
void copy_overlapping(unsigned char* to, const unsigned char* from, std::size_t count) {
    std::memcpy(to, from, width);
    std::memcpy(to + count - width, from + count - width, width);
}

void copy_block(unsigned char* to, const unsigned char* from, std::size_t count) {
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

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Output {
    int fd;
    std::size_t used;
    unsigned char* buffer;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ceiling infile\n", stderr);
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    struct stat st {};
    fstat(in, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    const auto* const base = static_cast<const unsigned char*>(
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0));
    madvise(const_cast<unsigned char*>(base), size, MADV_SEQUENTIAL);

    const std::uint32_t streams = be32(base + 48);
    std::uint32_t expected = be32(base + 64);
    const unsigned char* p = base + 84;  // past the first chunk size and four zero words

    const std::size_t capacity = streams == 0 ? 0 : output_buffer_size(streams);
    const std::size_t stride = capacity + cache_line;
    const std::size_t block = (streams * stride + page_size - 1) / page_size * page_size + page_size;
    auto* const buffers = static_cast<unsigned char*>(std::aligned_alloc(page_size, block));
    // One output more than the streams, never written, so that the last
    // stream's look ahead needs no test.
    auto* const outputs = static_cast<Output*>(std::malloc((streams + 1) * sizeof(Output)));
    const std::size_t name_length = std::strlen(argv[1]) + 5;
    char* const name = static_cast<char*>(std::malloc(name_length));
    if (buffers == nullptr || outputs == nullptr || name == nullptr) {
        std::fputs("ceiling: out of memory\n", stderr);
        return 1;
    }
    for (std::uint32_t i = 0; i < streams; ++i) {
        std::snprintf(name, name_length, "%s_%03u", argv[1], unsigned{i});
        outputs[i] = {open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666), 0, buffers + i * stride};
    }
    outputs[streams] = {-1, 0, buffers};

    while (expected != 0) {
        const std::uint32_t next = be32(p + 4);
        const unsigned char* piece = p + 8 + 4 * std::size_t{streams};
        for (std::uint32_t i = 0; i < streams; ++i) {
            std::size_t left = be32(p + 8 + 4 * std::size_t{i});
            Output& o = outputs[i];
            __builtin_prefetch(outputs[i + 1].buffer + outputs[i + 1].used, 1);
            while (left >= capacity - o.used) {
                const std::size_t room = capacity - o.used;
                std::memcpy(o.buffer + o.used, piece, room);
                (void)!write(o.fd, o.buffer, capacity);
                o.used = 0;
                piece += room;
                left -= room;
            }
            copy_block(o.buffer + o.used, piece, left);
            o.used += left;
            piece += left;
        }
        p = piece;
        expected = next;
    }

    for (std::uint32_t i = 0; i < streams; ++i) {
        if (outputs[i].used != 0) (void)!write(outputs[i].fd, outputs[i].buffer, outputs[i].used);
        close(outputs[i].fd);
    }
    return 0;
}
