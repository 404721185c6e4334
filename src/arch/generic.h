// The zero mask in vector code that g++ and clang++ give each target its own
// instructions for (or plain words, where it has none), for the
// architectures without a form of their own; and plain copies for the line
// stores. Included by arch.h alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Each 16-byte vector's compare gives 0xff for a zero byte; byte j of each 8
// keeps bit j alone, and three shifts gather the eight into the word's low
// byte. The bits follow the bytes' addresses whatever the byte order: the
// compare and the weights are taken byte by byte, and the gathering of the
// words in the vector by value.
inline std::uint64_t zero_mask_64(const std::uint8_t* p) {
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::uint64_t __attribute__((vector_size(16)));
    const Bytes weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    Words gathered = {0, 0};
    for (unsigned k = 0; k < 4; ++k) {
        Bytes v;
        std::memcpy(&v, p + 16 * k, sizeof v);
        Words x = reinterpret_cast<Words>(reinterpret_cast<Bytes>(v == 0) & weights);
        x |= x >> 32;
        x |= x >> 16;
        x |= x >> 8;
        gathered |= (x & 0xff) << (16 * k);
    }
    return gathered[0] | (gathered[1] << 8);
}

// No wider form here: the search's zero mask is the one above.
inline std::uint64_t zero_mask_64_wide(const std::uint8_t* p) { return zero_mask_64(p); }
inline bool wide_vectors() { return false; }
template <typename Body>
inline auto with_widest_vectors(Body&& body) {
    return body(std::false_type{});
}

// A plain copy: the lock that hands the line over orders it.
inline void store_line(std::uint64_t* to, std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3,
                       std::uint64_t w4, std::uint64_t w5, std::uint64_t w6, std::uint64_t w7) {
    to[0] = w0;
    to[1] = w1;
    to[2] = w2;
    to[3] = w3;
    to[4] = w4;
    to[5] = w5;
    to[6] = w6;
    to[7] = w7;
}
inline void lines_stored() {}
