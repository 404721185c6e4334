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

TEST(ListingNumbers, DecimalAndHexAreThoseOfPrintfAtTheListingsWidths) {
    for (const std::uint64_t value : values()) {
        for (const std::size_t width : {0, 7, 8, 12, 14}) {
            ASSERT_EQ(put(listing::put_decimal, value, width), printed_decimal(value, static_cast<int>(width)))
                << value << " in " << width;
            ASSERT_EQ(put(listing::put_hex, value, width), printed_hex(value, static_cast<int>(width)))
                << value << " in " << width;
        }
    }
}

TEST(ListingNumbers, DigitsCountTheDecimalDigits) {
    for (const std::uint64_t value : values())
        ASSERT_EQ(listing::decimal_digits(value), printed_decimal(value, 0).size()) << value;
}

}  // namespace
