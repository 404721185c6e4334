/*
 * Stores 32-bit words back to back with no header, so a word's place follows from its index alone,
 * and refuses to compile against a util header whose version differs from the package's.
 */
#include "words.h"

#include <quorvane/util.h>

#include <cstdio>
#include <string_view>

static_assert(__cplusplus == 201703L, "built as C++17: the header must not need more");
#if !defined(PACKAGE_VERSION) || !defined(PACKAGE_VERSION_MAJOR) || !defined(PACKAGE_VERSION_MINOR)
#error "PACKAGE_VERSION, _MAJOR and _MINOR must give the installed package's version"
#endif
// Compared as string_view because == on two literals would compare addresses, not characters.
static_assert(std::string_view(QUORVANE_VERSION) == PACKAGE_VERSION, "the header's version is not the package's");
static_assert(QUORVANE_VERSION_MAJOR == PACKAGE_VERSION_MAJOR && QUORVANE_VERSION_MINOR == PACKAGE_VERSION_MINOR,
              "the header's version numbers are not the package's");

void write_words(const char* path, const std::uint32_t* words, std::size_t count) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        report_system_error(UTIL_HERE, "fopen output");
    }
    for (std::size_t i = 0; i < count; ++i) {
        put_32_be(words[i], out);
    }
    // Buffered words may reach the file only here, so a full disk can first show at the close.
    if (std::fclose(out) != 0) {
        report_system_error(UTIL_HERE, "fclose");
    }
}

std::uint32_t read_word(const char* path, long index) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        report_system_error(UTIL_HERE, "fopen input");
    }
    // Each word takes 4 bytes: index 2 starts at byte 8.
    std::uint32_t word = get_32_be_seek(4 * index, in);
    std::fclose(in);
    return word;
}

const char* words_util_version() { return QUORVANE_VERSION; }
