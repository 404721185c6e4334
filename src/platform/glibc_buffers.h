// glibc's forms of the stream-buffer functions that platform.h names: its
// FILE keeps the buffer pointers in the open. Included by platform.h alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The test is whether count bytes from the pointer stay within its end, so
// that a pointer past its end (glibc leaves the write pointers so on a
// line-buffered stream, and on one that was last read) means no room at all,
// never a lot.
inline bool within(const char* from, std::size_t count, const char* end) {
    return reinterpret_cast<std::uintptr_t>(from) + count <= reinterpret_cast<std::uintptr_t>(end);
}

inline bool holds(const std::FILE* stream, std::size_t count) {
    return within(stream->_IO_read_ptr, count, stream->_IO_read_end);
}

inline const std::uint8_t* read_position(const std::FILE* stream) {
    return reinterpret_cast<const std::uint8_t*>(stream->_IO_read_ptr);
}

inline std::size_t held(const std::FILE* stream) {
    const char* const from = stream->_IO_read_ptr;
    const char* const end = stream->_IO_read_end;
    return reinterpret_cast<std::uintptr_t>(from) < reinterpret_cast<std::uintptr_t>(end)
               ? static_cast<std::size_t>(end - from)
               : 0;
}

inline void advance_read(std::FILE* stream, std::size_t count) { stream->_IO_read_ptr += count; }

inline bool has_room(const std::FILE* stream, std::size_t count) {
    return within(stream->_IO_write_ptr, count, stream->_IO_write_end);
}

inline std::uint8_t* write_position(const std::FILE* stream) {
    return reinterpret_cast<std::uint8_t*>(stream->_IO_write_ptr);
}

inline void advance_write(std::FILE* stream, std::size_t count) { stream->_IO_write_ptr += count; }

inline void prefetch_for_writing(const std::FILE* stream) { __builtin_prefetch(stream->_IO_write_ptr, 1); }

// The function table's pointer follows the FILE structure.
inline void prefetch_stream(const std::FILE* stream) {
    constexpr std::size_t line = 64;
    constexpr std::size_t size = sizeof(std::FILE) + sizeof(void*);
    const char* const bytes = reinterpret_cast<const char*>(stream);
    for (std::size_t at = 0; at < size; at += line) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + size - 1);
}
