// Lays out the scanner's benchmark input: containers at odd offsets inside
// filler bytes, streamed to the file through the library's writers.
//
//   make_haystack outfile bytes containers random|zeros|short-zeros
//   make_haystack outfile bytes 0 nested|claim|chain|chain-reverse|distinct
//
// The filler is pseudo-random bytes; with "zeros", every other MiB of it is
// zero bytes instead, so that the scanner meets long runs of zeros (and the
// candidates at the start of each); with "short-zeros", runs of 16 to 200
// zero bytes between 1 to 30 nonzero ones. The containers lie evenly spread,
// each at an odd offset, two streams over four chunks of 1000-odd bytes.
//
// The two other shapes hold no container; each makes a scanner that walks
// every candidate's chain alone slow or large. "nested": one-stream lead-ins,
// each inside the first piece of the one before, whose first chunks all end
// where one chain of as many empty chunks starts that breaks at its end.
// "claim": a lead-in at 0 whose first chunk claims nearly 4 GiB, then a
// lead-in every 100 bytes whose second chunk breaks. "chain": nested
// lead-ins as in "nested", whose first chunks end at successive chunks of
// the chain instead, the first lead-in's at its first chunk; "chain-reverse"
// the same, the first lead-in's at its last chunk. "distinct": nested
// lead-ins whose first chunks end at as many distinct places after them,
// each a broken chunk head. Past the scanner's memory bound, the chain
// shapes make a scanner that reads each find's chain ahead alone take time
// that grows with the square of the input, and "distinct" holds the most
// open walks at once.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "count.h"
#include "util.h"

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15u;
std::uint8_t next_byte() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint8_t>(state >> 24);
}

constexpr unsigned long long zero_stretch = 1 << 20;

enum class Filler { random, zeros, short_zeros };

// The filler byte at offset; offsets come in increasing order.
std::uint8_t filler(unsigned long long offset, Filler kind) {
    const std::uint8_t b = next_byte();
    if (kind == Filler::zeros) return (offset / zero_stretch) % 2 == 1 ? 0 : b;
    if (kind == Filler::random) return b;
    static unsigned nonzero = 0, zero = 0;
    if (nonzero == 0 && zero == 0) {
        nonzero = 1 + next_byte() % 30;
        zero = 16 + next_byte() % 185;
    }
    if (nonzero != 0) {
        --nonzero;
        return b == 0 ? 1 : b;
    }
    --zero;
    return 0;
}

void put_lead_in(std::FILE* out, std::uint32_t streams, std::uint32_t first_size) {
    std::uint8_t header[64];
    std::memset(header, 'H', sizeof header);
    buf_put_32_be(streams, header + 48);
    put_bytes(out, header, sizeof header);
    put_32_be(first_size, out);
    for (int w = 0; w < 4; ++w) put_32_be(0, out);
}

void put_chunk_head(std::FILE* out, std::uint32_t next_size, std::uint32_t piece_size) {
    put_32_be(3, out);
    put_32_be(next_size, out);
    put_32_be(piece_size, out);
}

enum class Shape { nested, claim, chain, chain_reverse, distinct };

// The shapes that hold no container, about bytes long.
void put_shape(std::FILE* out, unsigned long long bytes, Shape shape) {
    if (shape == Shape::chain || shape == Shape::chain_reverse || shape == Shape::distinct) {
        // Each lead-in and its first chunk's head take 96 bytes, and each
        // place where a first chunk ends 12 (a chunk of the chain) or 8 (a
        // broken head).
        const unsigned long long step = shape == Shape::distinct ? 8 : 12;
        const unsigned long long count = bytes / (96 + step);
        const unsigned long long places = 96 * count;
        for (unsigned long long i = 0; i < count; ++i) {
            const unsigned long long k = shape == Shape::chain_reverse ? count - 1 - i : i;
            const auto piece = static_cast<std::uint32_t>(places + step * k - 96 * (i + 1));
            put_lead_in(out, 1, 12 + piece);
            put_chunk_head(out, 12, piece);
        }
        for (unsigned long long k = 0; k < count; ++k) {
            if (shape == Shape::distinct) {
                put_32_be(0xeeeeeeee, out);
                put_32_be(0xeeeeeeee, out);
            } else {
                put_chunk_head(out, 12, 0);
            }
        }
        put_32_be(0xeeeeeeee, out);
        put_32_be(0xeeeeeeee, out);
        return;
    }
    if (shape == Shape::nested) {
        const unsigned long long count = bytes / (96 + 12);
        const unsigned long long chain = 96 * count;
        for (unsigned long long i = 0; i < count; ++i) {
            const auto piece = static_cast<std::uint32_t>(chain - 96 * (i + 1));
            put_lead_in(out, 1, 12 + piece);
            put_chunk_head(out, 12, piece);
        }
        for (unsigned long long k = 0; k < count; ++k) put_chunk_head(out, 12, 0);
        put_32_be(0xeeeeeeee, out);
        put_32_be(0xeeeeeeee, out);
        return;
    }
    put_lead_in(out, 1, 12 + 0xffffff00u);
    put_chunk_head(out, 12, 0xffffff00u);
    for (unsigned long long at = 96; at + 100 <= bytes; at += 100) {
        put_lead_in(out, 1, 12);
        put_chunk_head(out, 12, 0);
        put_32_be(0x11111111, out);
    }
}

// One container: two streams, four chunks.
std::vector<std::uint8_t> container(unsigned k) {
    constexpr std::uint32_t streams = 2;
    const std::uint32_t sizes[4][streams] = {{1000 + k % 7, 900}, {1001, 0}, {3, 1017}, {1000, 999}};
    auto chunk_size = [&](int c) { return 8 + 4 * streams + sizes[c][0] + sizes[c][1]; };
    std::FILE* const s = std::tmpfile();
    if (s == nullptr) report_system_error(UTIL_HERE, "tmpfile");
    std::uint8_t header[64];
    std::memset(header, 'H', sizeof header);
    buf_put_32_be(streams, header + 48);
    put_bytes(s, header, sizeof header);
    put_32_be(chunk_size(0), s);
    for (int w = 0; w < 4; ++w) put_32_be(0, s);
    for (int c = 0; c < 4; ++c) {
        put_32_be(3, s);
        put_32_be(c == 3 ? 0 : chunk_size(c + 1), s);
        for (std::uint32_t size : sizes[c]) put_32_be(size, s);
        for (std::uint32_t size : sizes[c])
            for (std::uint32_t j = 0; j < size; ++j) put_byte(next_byte(), s);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(s)));
    std::rewind(s);
    get_bytes(s, bytes.data(), bytes.size());
    std::fclose(s);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const kinds[] = {"random", "zeros", "short-zeros", "nested", "claim", "chain", "chain-reverse", "distinct"};
    int kind = -1;
    for (int k = 0; argc == 5 && k < 8; ++k)
        if (std::strcmp(argv[4], kinds[k]) == 0) kind = k;
    if (kind < 0) {
        std::fputs("usage: make_haystack outfile bytes containers "
                   "random|zeros|short-zeros|nested|claim|chain|chain-reverse|distinct\n",
                   stderr);
        return 2;
    }
    const unsigned long long bytes = count_argument("make_haystack", argv[2]);
    const unsigned long long count = count_argument("make_haystack", argv[3]);
    const Filler zeros = static_cast<Filler>(kind < 3 ? kind : 0);
    std::FILE* const out = std::fopen(argv[1], "wb");
    if (out == nullptr) report_system_error(UTIL_HERE, "fopen output");
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    if (kind >= 3) {
        put_shape(out, bytes, static_cast<Shape>(kind - 3));
        if (std::fclose(out) != 0) report_system_error(UTIL_HERE, "fclose");
        return 0;
    }

    const unsigned long long spacing = count == 0 ? bytes : bytes / count;
    unsigned long long at = 0;
    static std::uint8_t block[1 << 16];
    for (unsigned k = 0; k < count; ++k) {
        const std::vector<std::uint8_t> c = container(k);
        unsigned long long place = k * spacing + spacing / 2;
        place |= 1;  // an odd offset
        if (place + c.size() > bytes || place < at) {
            std::fputs("make_haystack: too many containers for the size\n", stderr);
            return 2;
        }
        while (at < place) {
            const std::size_t n = place - at < sizeof block ? static_cast<std::size_t>(place - at) : sizeof block;
            for (std::size_t j = 0; j < n; ++j) block[j] = filler(at + j, zeros);
            put_bytes(out, block, n);
            at += n;
        }
        put_bytes(out, c.data(), c.size());
        at += c.size();
    }
    while (at < bytes) {
        const std::size_t n = bytes - at < sizeof block ? static_cast<std::size_t>(bytes - at) : sizeof block;
        for (std::size_t j = 0; j < n; ++j) block[j] = filler(at + j, zeros);
        put_bytes(out, block, n);
        at += n;
    }
    if (std::fclose(out) != 0) report_system_error(UTIL_HERE, "fclose");
    return 0;
}
