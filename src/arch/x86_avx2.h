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

// Four non-temporal stores fill the line in a write-combining buffer, which
// goes to memory whole, with no read for ownership first; an sfence orders
// them before the stores that hand the line over.
inline void store_line(void* to, const void* from) {
    const auto* const in = static_cast<const __m128i*>(from);
    auto* const out = static_cast<__m128i*>(to);
    for (unsigned k = 0; k < 4; ++k) _mm_stream_si128(out + k, _mm_load_si128(in + k));
}

inline void lines_stored() { _mm_sfence(); }
