// libwords: big-endian 32-bit words in a file, a shared library built on the
// quorvane-util archive. Its failures are the archive's reports: a line on
// standard error and exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the count words to a new file at path, most significant byte first.
void write_words(const char* path, const std::uint32_t* words, std::size_t count);

// The word at index in the file at path.
std::uint32_t read_word(const char* path, long index);

// The version of the quorvane-util header this library was built with.
const char* words_util_version();
