// Reads a file as fast as this machine lets a program read it and look at
// every byte: bench/run's floor for a scan. T threads (default 1) each
// pread(2) every T-th block of 256 KiB, thread t the blocks t, t + T, ...,
// into a buffer of its own, and test each aligned 16 bytes of it for zero;
// the count of zero pieces is printed, so that no read can be left out.
// With one thread it reads on the main thread alone and starts none.
//
//   read_floor FILE [THREADS]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "count.h"

namespace {

constexpr std::size_t block = 256 * 1024;

struct alignas(64) Reader {
    int fd = -1;
    unsigned first = 0, step = 1;
    std::uint64_t zeros = 0;
    int error = 0;
};

void read_blocks(Reader* r) {
    std::vector<std::uint64_t> buffer(block / sizeof(std::uint64_t));
    auto* const bytes = reinterpret_cast<char*>(buffer.data());
    std::uint64_t zeros = 0;
    for (std::uint64_t b = r->first;; b += r->step) {
        const ssize_t got = ::pread(r->fd, bytes, block, static_cast<off_t>(b * block));
        if (got < 0 && errno == EINTR) {
            b -= r->step;
            continue;
        }
        if (got < 0) {
            r->error = errno;
            return;
        }
        // The last piece of a short block is padded with what the buffer
        // held before: only the count's use matters, not its value there.
        const std::size_t words = (static_cast<std::size_t>(got) + 15) / 16 * 2;
        for (std::size_t w = 0; w < words; w += 2) zeros += (buffer[w] | buffer[w + 1]) == 0;
        if (static_cast<std::size_t>(got) < block) break;
    }
    r->zeros = zeros;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: read_floor FILE [THREADS]\n");
        return 2;
    }
    const unsigned threads = argc == 3 ? static_cast<unsigned>(count_argument("read_floor", argv[2])) : 1;
    if (threads == 0 || threads > 256) {
        std::fprintf(stderr, "read_floor: THREADS from 1 to 256\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "read_floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<Reader> readers(threads);
    for (unsigned t = 0; t < threads; ++t) readers[t] = Reader{fd, t, threads, 0, 0};
    if (threads == 1) {
        read_blocks(&readers[0]);
    } else {
        std::vector<std::thread> running;
        for (Reader& r : readers) running.emplace_back(read_blocks, &r);
        for (std::thread& t : running) t.join();
    }
    std::uint64_t zeros = 0;
    for (const Reader& r : readers) {
        if (r.error != 0) {
            std::fprintf(stderr, "read_floor: %s: %s\n", argv[1], std::strerror(r.error));
            return 1;
        }
        zeros += r.zeros;
    }
    std::printf("%llu zero pieces of 16 bytes\n", static_cast<unsigned long long>(zeros));
    return 0;
}
