// The zero mask on x86-64 as every such processor has it: SSE2's byte
// compare and its bit mask (pcmpeqb, pmovmskb), 16 bytes at a time; in
// AVX2 where the processor has it (arch/x86_avx2.h); and its stores past
// the cache (movnti, sfence: arch/x86_line_stores.h). Included by arch.h
// alone.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "x86_avx2.h"
#include "x86_line_stores.h"

inline std::uint64_t zero_mask_64(const std::uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // pmovmskb fills the 16 low bits and clears the rest: no narrowing
        // is needed (and none is made, which would cost an instruction
        // each).
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        mask |= std::uint64_t{bits} << (16 * k);
    }
    return mask;
}
