// What differs between the platforms the tool runs on, behind a few named
// functions: which file an open stream is, holding a closed standard
// descriptor, page-aligned buffers, 64-bit seeks, emptying a file, and the C
// library's stream calls without locking (with glibc, its buffer pointers).
// The splitter's steps and the library's operations read the same on every
// platform; only this file asks which one it is on.
//
// Private to the build: never installed, never included by util.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if __has_include(<stdio_ext.h>) && !QUORVANE_PORTABLE
#include <stdio_ext.h>
#define QUORVANE_HAVE_FSETLOCKING 1
#endif

// glibc keeps a stream's buffer pointers in the open, and its getc_unlocked
// and putc_unlocked are macros over them.
#if defined(__getc_unlocked_body) && defined(__putc_unlocked_body) && !QUORVANE_PORTABLE
#define QUORVANE_HAVE_BUFFER_POINTERS 1
#endif

// ---- Files ------------------------------------------------------------------

// Which file an open stream is. Two streams are on one file when volume and
// index agree (device and inode here).
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
    bool is_device;   // a character device such as /dev/null
    bool is_regular;  // a regular file
    std::uint64_t size;
};

// The identity of the file open on descriptor fd; false, with errno set, if
// it cannot be told.
inline bool identify_descriptor(int fd, FileIdentity* id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *id = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       S_ISCHR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    return true;
}

inline bool identify_stream(std::FILE* stream, FileIdentity* id) {
    return identify_descriptor(::fileno(stream), id);
}

// The identity of the file that path names, links followed; false, with
// errno set, if there is none or it cannot be told.
inline bool identify_path(const char* path, FileIdentity* id) {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    *id = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       S_ISCHR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    return true;
}

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}

// Opens the file name for binary writing, creating it if missing (read and
// write for all, less the umask) but neither emptying it nor appending to it:
// the stream is at offset 0 and each write lands at its own offset. A file
// that cannot be written as such (append-only, immutable, no permission, a
// folder) is refused here. Null, with errno set, on failure.
inline std::FILE* open_for_writing(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
    if (fd == -1) return nullptr;
    std::FILE* const stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

// Whether the file open on stream can be cut to length 0 and written again,
// as far as can be told without cutting it: false, with errno EPERM (what the
// cut or the writes would fail with), for a file sealed against shrinking or
// writing (a memfd). True says nothing of a failure that only the cut itself
// meets, such as an I/O error.
inline bool can_be_emptied(std::FILE* stream) {
#ifdef F_GET_SEALS
    const int seals = ::fcntl(::fileno(stream), F_GET_SEALS);
    if (seals != -1 && (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != 0) {
        errno = EPERM;
        return false;
    }
#else
    (void)stream;
#endif
    return true;
}

// Cuts the file open on stream to length 0; false, with errno set, if it
// cannot.
inline bool empty_file(std::FILE* stream) { return ::ftruncate(::fileno(stream), 0) == 0; }

// Seeks to an absolute offset, with the full 64 bits wherever long is
// narrower. Returns fseek's result.
inline int seek_to(std::FILE* stream, std::int64_t offset) {
    return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET);
}

// ---- Standard descriptors -----------------------------------------------------

inline bool standard_descriptor_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Opens the null device onto the lowest free descriptor, which the caller has
// made sure is fd: for writing only when fd is 0, for reading only otherwise,
// so that using it fails as using the closed descriptor would. False on
// failure.
inline bool hold_standard_descriptor(int fd) {
    return ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) == fd;
}

// Points standard descriptor fd at the null device for writing, so that all
// that is still written through it, buffered or not, goes nowhere; where the
// null device cannot be opened, fd is closed instead and such writes fail.
// Never fails.
inline void release_standard_descriptor(int fd) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null == -1 || ::dup2(null, fd) == -1) {
        ::close(fd);
    }
    if (null != -1 && null != fd) ::close(null);
}

// ---- Memory -------------------------------------------------------------------

// size bytes aligned to alignment (a power of two that divides size); null on
// failure. Freed with free_aligned.
inline void* allocate_aligned(std::size_t alignment, std::size_t size) {
    return std::aligned_alloc(alignment, size);
}

inline void free_aligned(void* block) { std::free(block); }

// ---- Stream calls -------------------------------------------------------------

// The run has one thread, so its streams can skip the lock that every read and
// write otherwise takes.
inline void skip_locking([[maybe_unused]] std::FILE* stream) {
#if QUORVANE_HAVE_FSETLOCKING
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
#endif
}

// The C library's unlocked forms skip the lock that every locked call takes
// and gives back, the larger part of the cost of a transfer of a few bytes.
// Where an unlocked form is missing, the locked one stands in.
inline int read_char(std::FILE* stream) {
#if QUORVANE_HAVE_GETC_UNLOCKED && !QUORVANE_PORTABLE
    return getc_unlocked(stream);
#else
    return std::getc(stream);
#endif
}

inline std::size_t read_block_call(std::uint8_t* buffer, std::size_t count, std::FILE* stream) {
#if QUORVANE_HAVE_FREAD_UNLOCKED && !QUORVANE_PORTABLE
    return fread_unlocked(buffer, 1, count, stream);
#else
    return std::fread(buffer, 1, count, stream);
#endif
}

inline std::size_t write_block_call(const std::uint8_t* data, std::size_t count, std::FILE* stream) {
#if QUORVANE_HAVE_FREAD_UNLOCKED && !QUORVANE_PORTABLE
    return fwrite_unlocked(data, 1, count, stream);
#else
    return std::fwrite(data, 1, count, stream);
#endif
}

// A block that the stream's buffer already holds, or has room for, is taken
// or placed as getc_unlocked takes a byte. take_held gives the next count
// bytes of the buffer, now consumed, or null if it holds fewer; take_room
// gives room for count bytes, now taken, or null if it has less. Without the
// buffer pointers both always give null and every transfer goes to the call.
#if QUORVANE_HAVE_BUFFER_POINTERS
inline const std::uint8_t* take_held(std::FILE* stream, std::size_t count) {
    const std::ptrdiff_t held = stream->_IO_read_end - stream->_IO_read_ptr;
    if (held <= 0 || static_cast<std::size_t>(held) < count) return nullptr;
    const char* const bytes = stream->_IO_read_ptr;
    stream->_IO_read_ptr += count;
    return reinterpret_cast<const std::uint8_t*>(bytes);
}

inline std::uint8_t* take_room(std::FILE* stream, std::size_t count) {
    const std::ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
    if (room <= 0 || static_cast<std::size_t>(room) < count) return nullptr;
    char* const bytes = stream->_IO_write_ptr;
    stream->_IO_write_ptr += count;
    return reinterpret_cast<std::uint8_t*>(bytes);
}
#else
inline const std::uint8_t* take_held(std::FILE*, std::size_t) { return nullptr; }
inline std::uint8_t* take_room(std::FILE*, std::size_t) { return nullptr; }
#endif
