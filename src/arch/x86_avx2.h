// The zero mask on x86-64 where the build enables AVX2 (-mavx2, or a
// -march that has it): the byte compare and its bit mask 32 bytes at a time;
// and SSE2's stores past the cache (arch/x86_line_stores.h).
// Included by arch.h alone.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "x86_line_stores.h"

inline std::uint64_t zero_mask_64(const std::uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto lo_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
    const auto hi_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
    return std::uint64_t{lo_bits} | (std::uint64_t{hi_bits} << 32);
}
