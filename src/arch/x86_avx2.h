// The zero mask on x86-64 where the build enables AVX2 (-mavx2, or a
// -march that has it): the byte compare and its bit mask 32 bytes at a time;
// and SSE2's stores past the cache.
// Included by arch.h alone.
#pragma once

#include <immintrin.h>

#include <cstdint>

inline std::uint64_t zero_mask_64(const std::uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto lo_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
    const auto hi_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
    return std::uint64_t{lo_bits} | (std::uint64_t{hi_bits} << 32);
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
