// The zero mask on x86-64 as every such processor has it: SSE2's byte
// compare and its bit mask (pcmpeqb, pmovmskb), 16 bytes at a time; and its
// stores past the cache (movnti, sfence).
// Included by arch.h alone.
#pragma once

#include <emmintrin.h>

#include <cstdint>

inline std::uint64_t zero_mask_64(const std::uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        mask |= std::uint64_t{bits} << (16 * k);
    }
    return mask;
}

// Eight non-temporal stores (movnti) fill the line in a write-combining
// buffer, which goes to memory whole, with no read for ownership first; an
// sfence orders them before the stores that hand the line over. The words
// come from registers: a line built in memory and loaded again would wait
// on the stores that built it.
inline void store_line(std::uint64_t* to, std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                       std::uint64_t w4, std::uint64_t w5, std::uint64_t w6, std::uint64_t w7) {
    auto* const out = reinterpret_cast<long long*>(to);
    _mm_stream_si64(out, static_cast<long long>(w0));
    _mm_stream_si64(out + 1, static_cast<long long>(w1));
    _mm_stream_si64(out + 2, static_cast<long long>(w2));
    _mm_stream_si64(out + 3, static_cast<long long>(w3));
    _mm_stream_si64(out + 4, static_cast<long long>(w4));
    _mm_stream_si64(out + 5, static_cast<long long>(w5));
    _mm_stream_si64(out + 6, static_cast<long long>(w6));
    _mm_stream_si64(out + 7, static_cast<long long>(w7));
}

inline void lines_stored() { _mm_sfence(); }
