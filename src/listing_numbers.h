// The numbers of the scanner's listing, as "%*llu" and "%*s" with "0x%llx"
// give them, formatted without a call: a file can hold a find every 100
// bytes, each a line of eight numbers. Private to the build.
//
// The digits are made eight at a time in a 64-bit word, the first digit in
// its lowest byte, and stored with one store of the word (byte-swapped
// first where the processor stores its highest byte first): the same bytes
// on either byte order. Each put_ writes up to 16 bytes past what it
// returns; the caller's buffer has room for them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace listing {

// The bytes a number takes at most (20 decimal digits, or 0x and 16 hex
// digits) plus what put_decimal, put_digits and put_hex may write past it.
inline constexpr std::size_t number_room = 48;

// Stores the word's eight bytes at at, its lowest byte first.
inline void store_bytes(char* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(at, &word, sizeof word);
}

// The eight decimal digits of value (below 10^8), leading zeros and all, as
// characters: the first in the lowest byte. The word's lanes are halved
// twice (by 10^4, 10^2) and then split by 10, each step in all lanes at
// once; the multipliers are exact for the lanes' ranges.
inline std::uint64_t eight_digits(std::uint32_t value) {
    const std::uint64_t halves = (value / 10000) | (std::uint64_t{value % 10000} << 32);
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007f0000007fULL;
    const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000f000f000f000fULL;
    const std::uint64_t digits = tens | ((quarters - tens * 10) << 8);
    return digits + 0x3030303030303030ULL;
}

// The two hex digits of each byte value as characters, the first in the
// low byte.
inline constexpr auto hex_pairs = [] {
    std::array<std::uint16_t, 256> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto digit = [](std::size_t d) { return static_cast<std::uint16_t>(d < 10 ? '0' + d : 'a' + (d - 10)); };
        pairs[i] = static_cast<std::uint16_t>(digit(i >> 4) | (digit(i & 15) << 8));
    }
    return pairs;
}();

// The eight hex digits of value, leading zeros and all, as characters: the
// first in the lowest byte: a pair of digits for each of its bytes, from a
// table.
inline std::uint64_t eight_hex_digits(std::uint32_t value) {
    return std::uint64_t{hex_pairs[value >> 24]} | (std::uint64_t{hex_pairs[(value >> 16) & 0xff]} << 16) |
           (std::uint64_t{hex_pairs[(value >> 8) & 0xff]} << 32) | (std::uint64_t{hex_pairs[value & 0xff]} << 48);
}

inline constexpr std::uint64_t powers_of_ten[20] = {1ULL,
                                                    10ULL,
                                                    100ULL,
                                                    1000ULL,
                                                    10000ULL,
                                                    100000ULL,
                                                    1000000ULL,
                                                    10000000ULL,
                                                    100000000ULL,
                                                    1000000000ULL,
                                                    10000000000ULL,
                                                    100000000000ULL,
                                                    1000000000000ULL,
                                                    10000000000000ULL,
                                                    100000000000000ULL,
                                                    1000000000000000ULL,
                                                    10000000000000000ULL,
                                                    100000000000000000ULL,
                                                    1000000000000000000ULL,
                                                    10000000000000000000ULL};

// The number of decimal digits of value, 1 for 0.
inline std::size_t decimal_digits(std::uint64_t value) {
    const std::uint64_t v = value | 1;  // the same digits, and a bit width of 1 at least
    const std::size_t guess = (static_cast<std::size_t>(std::bit_width(v)) * 1233) >> 12;  // log10(2) ~ 1233/4096
    return guess + (v >= powers_of_ten[guess] ? 1 : 0);
}

// The last count (1 to 8) digits of the eight in digits, at at.
inline char* put_last(char* at, std::uint64_t digits, std::size_t count) {
    store_bytes(at, digits >> (8 * (8 - count)));
    return at + count;
}

// Spaces before a field of length characters to fill width columns.
inline char* pad(char* at, std::size_t length, std::size_t width) {
    if (length >= width) return at;
    std::memcpy(at, "                ", 16);  // width is at most 16
    return at + (width - length);
}

// The decimal digits of a number, as characters, in three words and their
// count: the last eight in low (the last digit in its highest byte), the
// eight before them in high, those before (up to four) in top's highest
// bytes; the words the number has no digits in are 0. Made once, they are
// written as often as the line shows the number (put_digits), with no read
// of the bytes stored before.
struct DecimalDigits {
    std::uint64_t top, high, low;
    std::size_t length;
};

inline DecimalDigits decimal_words(std::uint64_t value) {
    DecimalDigits d{0, 0, 0, decimal_digits(value)};
    if (d.length <= 8) {
        d.low = eight_digits(static_cast<std::uint32_t>(value));
        return d;
    }
    d.low = eight_digits(static_cast<std::uint32_t>(value % 100000000));
    const std::uint64_t rest = value / 100000000;
    if (d.length <= 16) {
        d.high = eight_digits(static_cast<std::uint32_t>(rest));
        return d;
    }
    d.high = eight_digits(static_cast<std::uint32_t>(rest % 100000000));
    d.top = eight_digits(static_cast<std::uint32_t>(rest / 100000000));
    return d;
}

// The digits right-aligned in width columns (the number whole if it is
// wider).
inline char* put_digits(char* at, const DecimalDigits& d, std::size_t width) {
    at = pad(at, d.length, width);
    if (d.length <= 8) return put_last(at, d.low, d.length);
    if (d.length <= 16) {
        at = put_last(at, d.high, d.length - 8);
    } else {
        at = put_last(at, d.top, d.length - 16);
        at = put_last(at, d.high, 8);
    }
    return put_last(at, d.low, 8);
}

// value in decimal, right-aligned in width columns (the number whole if it
// is wider).
inline char* put_decimal(char* at, std::uint64_t value, std::size_t width) {
    if (value < 10) {  // a stream count, a chunk count or no data, mostly
        at = pad(at, 1, width);
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    return put_digits(at, decimal_words(value), width);
}

// value as 0x and its hex digits, right-aligned in width columns.
inline char* put_hex(char* at, std::uint64_t value, std::size_t width) {
    const std::size_t n = value == 0 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 3) / 4;
    at = pad(at, n + 2, width);
    *at++ = '0';
    *at++ = 'x';
    if (n <= 8) return put_last(at, eight_hex_digits(static_cast<std::uint32_t>(value)), n);
    at = put_last(at, eight_hex_digits(static_cast<std::uint32_t>(value >> 32)), n - 8);
    return put_last(at, eight_hex_digits(static_cast<std::uint32_t>(value)), 8);
}

}  // namespace listing
