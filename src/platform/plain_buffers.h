// The stream-buffer functions that platform.h names, for a C library whose
// FILE is closed to its callers (Windows, musl, the portable build): the
// buffer never holds a block nor has room for one, so every transfer goes to
// the C library's call, and the prefetch hints do nothing. Included by
// platform.h alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline bool holds(const std::FILE*, std::size_t) { return false; }
inline const std::uint8_t* read_position(const std::FILE*) { return nullptr; }
inline std::size_t held(const std::FILE*) { return 0; }
inline void advance_read(std::FILE*, std::size_t) {}
inline bool has_room(const std::FILE*, std::size_t) { return false; }
inline std::uint8_t* write_position(const std::FILE*) { return nullptr; }
inline void advance_write(std::FILE*, std::size_t) {}
inline void prefetch_for_writing(const std::FILE*) {}
inline void prefetch_stream(const std::FILE*) {}
