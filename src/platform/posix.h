// The POSIX forms (Linux, glibc or another C library) of the functions that
// platform.h names. Included by platform.h alone.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if __has_include(<stdio_ext.h>) && !QUORVANE_PORTABLE
#include <stdio_ext.h>
#define QUORVANE_HAVE_FSETLOCKING 1
#endif

// ---- Files ------------------------------------------------------------------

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

// Whether stream is open on a folder (which the C library opens for reading
// on some systems, only for every read to fail).
inline bool is_folder(std::FILE* stream) {
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size of the file open on stream if it can be read again at any offset
// (a regular file or a block device); false for a pipe, a FIFO, a terminal or
// a socket, whose bytes come once, and with errno set if fstat fails. Leaves
// the stream at offset 0.
inline bool seekable_size(std::FILE* stream, std::uint64_t* size) {
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        *size = static_cast<std::uint64_t>(st.st_size);
        return ::fseeko(stream, 0, SEEK_SET) == 0;
    }
    if (!S_ISBLK(st.st_mode) || ::fseeko(stream, 0, SEEK_END) != 0) return false;
    const off_t end = ::ftello(stream);
    if (end < 0 || ::fseeko(stream, 0, SEEK_SET) != 0) return false;
    *size = static_cast<std::uint64_t>(end);
    return true;
}

// ---- Terminals and the clock --------------------------------------------------

// Whether descriptor fd is a terminal, where a line can be drawn and then
// drawn over, as a progress line is.
inline bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// How many characters a row of the terminal on descriptor fd holds; 0 if it
// cannot tell.
inline std::size_t terminal_columns(int fd) {
    struct winsize size {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Nanoseconds on a clock that only goes forward, from a start of its own; for
// telling how long work has gone on. The C library's call, not the C++
// library's steady_clock, which would link the program with the whole C++
// runtime.
inline std::uint64_t clock_nanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// ---- The input -------------------------------------------------------------

// Opens the file path for binary reading. A folder, which the C library
// opens here only for every read to fail, is refused as the open of one
// fails elsewhere: null, with errno EISDIR. Null, with errno set, on any
// other failure.
inline std::FILE* open_for_reading(const char* path) {
    std::FILE* const stream = std::fopen(path, "rb");
    if (stream == nullptr || !is_folder(stream)) return stream;
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
}

// ---- Programs -----------------------------------------------------------------

// The folder that holds the running program's executable, without a trailing
// separator, as a string of at most size - 1 bytes; false, with errno set, if
// it cannot be told.
inline bool own_folder(char* folder, std::size_t size) {
    const ssize_t length = ::readlink("/proc/self/exe", folder, size);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    folder[length] = '\0';
    char* const slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
        errno = ENOENT;
        return false;
    }
    *(slash == folder ? slash + 1 : slash) = '\0';
    return true;
}

// Whether path names a file that can be run.
inline bool is_runnable(const char* path) { return ::access(path, X_OK) == 0; }

// The separator between a folder and a name in a path, and what a program's
// file name ends in.
constexpr char path_separator = '/';
constexpr const char* program_suffix = "";

// Runs program with the arguments argv (argv[0] first, then a null) in folder
// as its working folder, with its standard output on the null device and its
// standard input and error those of the caller; no shell is involved, so the
// arguments are passed exactly as given. Waits for it and returns its exit
// status; 128 plus the signal number if a signal ended it; -1, with errno
// set, if it could not be started (a folder it cannot change to, a program
// that cannot run).
inline int run_in_folder(const char* program, char* const* argv, const char* folder) {
    posix_spawn_file_actions_t actions;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error == 0) error = ::posix_spawn_file_actions_addchdir_np(&actions, folder);
    pid_t child = 0;
    if (error == 0) error = ::posix_spawn(&child, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// ---- Standard streams ---------------------------------------------------------

// Lines already end in "\n" alone, a terminal shows the UTF-8 bytes of a
// name as the name, and standard input gives its bytes as they are.
inline void print_lines_as_written() {}
inline void read_standard_input_as_is() {}

// Only the descriptor limit counts here.
inline void allow_open_streams(std::uint32_t) {}

// fprintf keeps the text in the stream's buffer until the buffer is full.
[[gnu::format(printf, 2, 3)]] inline int print_formatted(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stream, format, args);
    va_end(args);
    return written;
}

// ---- Memory -------------------------------------------------------------------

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

// Where the C library lacks an unlocked form, the locked one stands in.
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
