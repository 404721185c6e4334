// The scanner's number formatting (src/listing_numbers.h) against printf's,
// which the listing's columns were first written with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "listing_numbers.h"

namespace {

std::string printed_decimal(std::uint64_t value, int width) {
    char text[64];
    std::snprintf(text, sizeof text, "%*llu", width, static_cast<unsigned long long>(value));
    return text;
}

std::string printed_hex(std::uint64_t value, int width) {
    char hex[32], text[64];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(value));
    std::snprintf(text, sizeof text, "%*s", width, hex);
    return text;
}

// The field as put_ writes it, between bytes that must stay as they were.
template <typename Put>
std::string put(Put put_number, std::uint64_t value, std::size_t width) {
    char line[4 + listing::number_room + 16];
    std::memset(line, '#', sizeof line);
    char* const end = put_number(line + 4, value, width);
    EXPECT_EQ(std::string(line, 4), "####");
    return std::string(line + 4, static_cast<std::size_t>(end - (line + 4)));
}

// Every number of digits and of hex digits at its edges (10^k - 1, 10^k,
// 2^k - 1, 2^k), and numbers of every bit width at random.
std::vector<std::uint64_t> values() {
    std::vector<std::uint64_t> v{0, UINT64_MAX};
    std::uint64_t power = 1;
    for (int k = 0; k < 20; ++k, power *= 10) {
        v.push_back(power);
        v.push_back(power - 1);
        v.push_back(power + 1);
    }
    for (int k = 1; k < 64; ++k) {
        v.push_back(std::uint64_t{1} << k);
        v.push_back((std::uint64_t{1} << k) - 1);
    }
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) v.push_back(random() >> (i % 64));
    return v;
}

TEST(ListingNumbers, DecimalAndHexAreThoseOfPrintfAtEveryWidth) {
    // Every width a field has or may have (the listing's are 7, 8, 12 and
    // 14), which meets each number's length exactly at one of them.
    for (const std::uint64_t value : values()) {
        for (std::size_t width = 0; width <= 16; ++width) {
            ASSERT_EQ(put(listing::put_decimal, value, width), printed_decimal(value, static_cast<int>(width)))
                << value << " in " << width;
            ASSERT_EQ(put(listing::put_hex, value, width), printed_hex(value, static_cast<int>(width)))
                << value << " in " << width;
        }
    }
}

// The digits of a number made once into words, written twice as the
// listing writes a broken find's end: in its column, and then alone.
TEST(ListingNumbers, DigitWordsWriteWhatPrintfWritesAtEveryWidth) {
    for (const std::uint64_t value : values()) {
        const listing::DecimalDigits digits = listing::decimal_words(value);
        ASSERT_EQ(digits.length, printed_decimal(value, 0).size()) << value;
        for (std::size_t width = 0; width <= 16; ++width) {
            char line[4 + 2 * listing::number_room + 16];
            std::memset(line, '#', sizeof line);
            char* at = listing::put_digits(line + 4, digits, width);
            *at++ = '|';
            at = listing::put_digits(at, digits, 0);
            ASSERT_EQ(std::string(line, 4), "####");
            ASSERT_EQ(std::string(line + 4, static_cast<std::size_t>(at - (line + 4))),
                      printed_decimal(value, static_cast<int>(width)) + "|" + printed_decimal(value, 0))
                << value << " in " << width;
        }
    }
}

// A word goes to memory lowest byte first on either byte order.
TEST(ListingNumbers, StoreBytesPutsTheLowestByteFirst) {
    char bytes[10];
    std::memset(bytes, '#', sizeof bytes);
    listing::store_bytes(bytes + 1, 0x3837363534333231ULL);
    EXPECT_EQ(std::string(bytes, sizeof bytes), "#12345678#");
    EXPECT_EQ(std::string(listing::put_last(bytes, listing::eight_digits(1234567), 7) - 7, 7), "1234567");
}

// Each byte value's two hex digits, in each of a word's four bytes.
TEST(ListingNumbers, HexDigitsOfEveryByteInEveryPlace) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        for (const std::uint32_t value : {byte * 0x01010101U, byte << 24, byte << 16 | 0xa5, byte << 8, byte}) {
            char text[16], hex[16];
            listing::store_bytes(text, listing::eight_hex_digits(value));
            std::snprintf(hex, sizeof hex, "%08x", value);
            ASSERT_EQ(std::string(text, 8), hex) << value;
        }
    }
}

TEST(ListingNumbers, DigitsCountTheDecimalDigits) {
    for (const std::uint64_t value : values())
        ASSERT_EQ(listing::decimal_digits(value), printed_decimal(value, 0).size()) << value;
}

}  // namespace
