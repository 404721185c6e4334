// The line stores on every x86-64: SSE2's non-temporal stores (movnti) and
// its fence. Included by arch/x86_sse2.h alone.
#pragma once

#include <emmintrin.h>

#include <cstdint>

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
