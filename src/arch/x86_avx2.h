// The zero mask in AVX2, where the processor has it: one compare and one
// bit mask for each 32 bytes (vpcmpeqb, vpmovmskb), in code that the
// compiler builds for AVX2 alone, run only where the processor says it has
// it (and the system keeps its registers). Included by arch/x86_sse2.h
// alone.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

__attribute__((target("avx2"))) inline std::uint64_t zero_mask_64_wide(const std::uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto low_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, zero)));
    const auto high_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, zero)));
    return low_bits | std::uint64_t{high_bits} << 32;
}

inline bool wide_vectors() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// The body, built a second time for AVX2: what it inlines (the zero mask
// above among it) is built so too.
template <typename Body>
__attribute__((target("avx2"))) inline auto in_wide_vectors(Body& body) {
    return body(std::true_type{});
}

template <typename Body>
inline auto with_widest_vectors(Body&& body) {
    return wide_vectors() ? in_wide_vectors(body) : body(std::false_type{});
}
