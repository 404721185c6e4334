// Built as C++11 with the tree's warnings: the installed header must serve a
// program of the oldest standard it promises. Nothing runs; the build is the
// check.
#include "util.h"

static_assert(__cplusplus == 201103L, "built as C++11: the header must not need more");

// A few of its operations used as a program uses them.
void header_as_cxx11(std::FILE* stream, std::uint8_t* buffer) {
    put_32_be(read_long("7") != 0 ? buf_get_32_be(buffer) : 0u, stream);
    put_zero_pad(static_cast<long>(get_byte(stream)), 8, stream);
    if (put_spaces(stream, 2) < 0) report_message(UTIL_HERE, "put_spaces");
}
