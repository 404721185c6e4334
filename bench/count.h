// A count from a benchmark tool's command line: a whole, non-negative number
// in any base strtoull takes. Anything else ends the tool with status 2,
// naming it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

inline unsigned long long count_argument(const char* tool, const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || *text == '\0' || *text == '-') {
        std::fprintf(stderr, "%s: not a count: %s\n", tool, text);
        std::exit(2);
    }
    return value;
}
