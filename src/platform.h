// What differs between the platforms the tools run on, behind a few named
// functions: which file an open stream is, holding a closed standard
// descriptor, page-aligned buffers, 64-bit seeks, emptying a file, how many
// streams may be open, the standard streams' line endings and formatted
// writes, the C library's stream calls without locking (with glibc, its
// buffer pointers), and for the scanner: telling a folder, the size of a
// file that can be read again, the scanner's own folder and running the
// splitter in a folder. POSIX systems and Windows (mingw-w64, msvcrt) have
// their forms here.
// The programs' steps and the library's operations read the same on every
// platform; only this file asks which one it is on.
//
// Private to the build: never installed, never included by util.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
// On Windows the identity is the volume serial number and file index of the
// descriptor's handle; fstat there gives every file index 0. A device or pipe
// has no index: every device is one file, as every pipe is another.
inline bool identify_descriptor(int fd, FileIdentity* id) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2)) {
        errno = EBADF;
        return false;
    }
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        *id = FileIdentity{0, type, type == FILE_TYPE_CHAR, false, 0};
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        errno = ::GetLastError() == ERROR_INVALID_HANDLE ? EBADF : EIO;
        return false;
    }
    const auto high_low = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    *id = FileIdentity{info.dwVolumeSerialNumber, high_low(info.nFileIndexHigh, info.nFileIndexLow), false,
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                       high_low(info.nFileSizeHigh, info.nFileSizeLow)};
    return true;
}

inline bool identify_stream(std::FILE* stream, FileIdentity* id) {
    return identify_descriptor(::_fileno(stream), id);
}

// The identity of the file that path names; false, with errno set, if there
// is none or it cannot be told. Opened for no access at all, a file needs no
// permission to be told, and a folder opens too.
inline bool identify_path(const char* path, FileIdentity* id) {
    const HANDLE handle = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return false;
    }
    const bool told = identify_descriptor(fd, id);
    ::_close(fd);
    return told;
}

// Opens the file name for binary writing, creating it if missing but neither
// emptying it nor appending to it, as on POSIX systems. Null, with errno set,
// on failure (a folder: EACCES).
inline std::FILE* open_for_writing(const char* name) {
    const int fd = ::_open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd == -1) return nullptr;
    std::FILE* const stream = ::_fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return stream;
}

// Windows has no sealed files: a file that cannot be emptied fails the cut.
inline bool can_be_emptied(std::FILE*) { return true; }

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.index == b.index;
}

inline bool empty_file(std::FILE* stream) {
    const errno_t error = ::_chsize_s(::_fileno(stream), 0);
    if (error != 0) errno = error;
    return error == 0;
}

inline int seek_to(std::FILE* stream, std::int64_t offset) { return ::_fseeki64(stream, offset, SEEK_SET); }

// Whether stream is open on a folder.
inline bool is_folder(std::FILE* stream) {
    struct _stat64 st {};
    return ::_fstat64(::_fileno(stream), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// The size of the file open on stream if it is a disk file, which can be
// read again at any offset; false for a pipe or a console, whose bytes come
// once, and with errno set if the file cannot be told. Leaves the stream at
// offset 0.
inline bool seekable_size(std::FILE* stream, std::uint64_t* size) {
    struct _stat64 st {};
    if (::_fstat64(::_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return ::_fseeki64(stream, 0, SEEK_SET) == 0;
}

// ---- Programs -----------------------------------------------------------------

// The folder that holds the running program's executable, without a trailing
// separator, as a string of at most size - 1 bytes; false, with errno set, if
// it cannot be told.
inline bool own_folder(char* folder, std::size_t size) {
    const DWORD length = ::GetModuleFileNameA(nullptr, folder, static_cast<DWORD>(size));
    if (length == 0 || length >= size) {
        errno = length == 0 ? EINVAL : ENAMETOOLONG;
        return false;
    }
    char* const slash = std::strrchr(folder, '\\');
    if (slash == nullptr) {
        errno = ENOENT;
        return false;
    }
    *slash = '\0';
    return true;
}

// Whether path names a file that can be run (Windows has no execute bit).
inline bool is_runnable(const char* path) { return ::_access(path, 0) == 0; }

// The separator between a folder and a name in a path, and what a program's
// file name ends in.
constexpr char path_separator = '\\';
constexpr const char* program_suffix = ".exe";

// argv as one command line that the C runtime's start-up splits back into
// exactly these arguments: each quoted, a quote inside escaped, and the
// backslashes before a quote (or the closing one) doubled. False, with errno
// E2BIG, if it does not fit size bytes.
inline bool command_line(char* const* argv, char* line, std::size_t size) {
    std::size_t n = 0;
    const auto put = [&](char c) {
        if (n + 1 >= size) return false;
        line[n++] = c;
        return true;
    };
    for (char* const* arg = argv; *arg != nullptr; ++arg) {
        if ((arg != argv && !put(' ')) || !put('"')) break;
        std::size_t backslashes = 0;
        for (const char* p = *arg;; ++p) {
            if (*p == '\\') {
                ++backslashes;
                continue;
            }
            const bool end = *p == '\0';
            const std::size_t doubled = end || *p == '"' ? 2 * backslashes + (end ? 0 : 1) : backslashes;
            for (std::size_t i = 0; i < doubled; ++i)
                if (!put('\\')) break;
            backslashes = 0;
            if (end) break;
            if (!put(*p)) break;
        }
        if (!put('"')) break;
    }
    if (n + 1 >= size) {
        errno = E2BIG;
        return false;
    }
    line[n] = '\0';
    return true;
}

// Runs program with the arguments argv (argv[0] first, then a null) in folder
// as its working folder, with its standard output on NUL and its standard
// input and error those of the caller; no shell is involved. Waits for it and
// returns its exit status; -1, with errno set, if it could not be started.
inline int run_in_folder(const char* program, char* const* argv, const char* folder) {
    static char line[32768];
    if (!command_line(argv, line, sizeof line)) return -1;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = null;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, folder, &start, &process);
    const DWORD error = ::GetLastError();
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!started) {
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED                                ? EACCES
                : error == ERROR_BAD_EXE_FORMAT                               ? ENOEXEC
                                                                              : EINVAL;
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// ---- Standard descriptors -----------------------------------------------------

// A standard handle that the parent closed, or never gave, has no handle
// behind its descriptor.
inline bool standard_descriptor_closed(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    return handle == -1 || handle == -2;
}

// NUL takes the place of the closed descriptor: for writing only when fd is
// 0, for reading only otherwise, so that using it fails as using the closed
// one would. The C library keeps descriptors 0 to 2 for the standard streams,
// so NUL opens elsewhere and is moved onto fd. False on failure.
inline bool hold_standard_descriptor(int fd) {
    const int null = ::_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
    if (null == -1) return false;
    if (null == fd) return true;
    const bool moved = ::_dup2(null, fd) == 0;
    ::_close(null);
    return moved;
}

// NUL for writing takes the place of standard descriptor fd; where it cannot
// be opened, fd is closed instead. Never fails.
inline void release_standard_descriptor(int fd) {
    const int null = ::_open("NUL", _O_WRONLY);
    if (null == -1 || ::_dup2(null, fd) == -1) ::_close(fd);
    if (null != -1 && null != fd) ::_close(null);
}
#else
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

#endif

// The listing and the reports end their lines in "\n" alone on every
// platform, so that what the tool prints is the same bytes wherever it runs
// (Windows' own text mode would write "\r\n").
inline void print_lines_as_written() {
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
}

// Standard input gives its bytes as they are (Windows' text mode would take
// "\r\n" for "\n" and stop at a Ctrl-Z).
inline void read_standard_input_as_is() {
#ifdef _WIN32
    ::_setmode(::_fileno(stdin), _O_BINARY);
#endif
}

// Lets the run hold count streams open at once besides the standard three.
// Windows' C library opens 512 streams at most unless asked for more (up to
// 2048); elsewhere only the descriptor limit counts. Should the C library
// refuse, the fopen that goes past its limit fails and says so.
inline void allow_open_streams([[maybe_unused]] std::uint32_t count) {
#ifdef _WIN32
    if (count + 3 > static_cast<std::uint32_t>(::_getmaxstdio())) ::_setmaxstdio(static_cast<int>(count + 3));
#endif
}

// Formats into the stream as fprintf does, into its buffer until the buffer
// is full. On Windows, fprintf is mingw-w64's own C99 one (libstdc++ takes it
// there), and it writes the stream's buffer out at every call: the listing
// would reach a standard output that is an output before the outputs have
// passed their checks. There the text is formatted in memory first and
// handed to fwrite, which keeps it in the buffer. Returns fprintf's result.
[[gnu::format(printf, 2, 3)]] inline int print_formatted(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
#ifdef _WIN32
    char text[512];
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    int written = length;
    if (length >= 0) {
        char* const longer =
            static_cast<std::size_t>(length) < sizeof text ? nullptr : static_cast<char*>(std::malloc(length + 1u));
        if (longer != nullptr) std::vsnprintf(longer, length + 1u, format, again);
        if (static_cast<std::size_t>(length) >= sizeof text && longer == nullptr) {
            written = -1;
        } else if (std::fwrite(longer != nullptr ? longer : text, 1, static_cast<std::size_t>(length), stream) !=
                   static_cast<std::size_t>(length)) {
            written = -1;
        }
        std::free(longer);
    }
    va_end(again);
#else
    const int written = std::vfprintf(stream, format, args);
#endif
    va_end(args);
    return written;
}

// ---- Memory -------------------------------------------------------------------

// size bytes aligned to alignment (a power of two that divides size); null on
// failure. Freed with free_aligned.
#ifdef _WIN32
inline void* allocate_aligned(std::size_t alignment, std::size_t size) { return ::_aligned_malloc(size, alignment); }

inline void free_aligned(void* block) { ::_aligned_free(block); }
#else
inline void* allocate_aligned(std::size_t alignment, std::size_t size) {
    return std::aligned_alloc(alignment, size);
}

inline void free_aligned(void* block) { std::free(block); }
#endif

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
// Where an unlocked form is missing, the locked one stands in (as for the
// block calls with the older msvcrt.dll that mingw-w64 links by default; its
// _getc_nolock is a macro over the stream's buffer, as glibc's is).
inline int read_char(std::FILE* stream) {
#if QUORVANE_HAVE_GETC_UNLOCKED && !QUORVANE_PORTABLE
    return getc_unlocked(stream);
#elif defined(_WIN32) && !QUORVANE_PORTABLE
    return _getc_nolock(stream);
#else
    return std::getc(stream);
#endif
}

inline std::size_t read_block_call(std::uint8_t* buffer, std::size_t count, std::FILE* stream) {
#if QUORVANE_HAVE_FREAD_UNLOCKED && !QUORVANE_PORTABLE
    return fread_unlocked(buffer, 1, count, stream);
#elif defined(_WIN32) && __MSVCRT_VERSION__ >= 0x800 && !QUORVANE_PORTABLE
    return ::_fread_nolock(buffer, 1, count, stream);
#else
    return std::fread(buffer, 1, count, stream);
#endif
}

inline std::size_t write_block_call(const std::uint8_t* data, std::size_t count, std::FILE* stream) {
#if QUORVANE_HAVE_FREAD_UNLOCKED && !QUORVANE_PORTABLE
    return fwrite_unlocked(data, 1, count, stream);
#elif defined(_WIN32) && __MSVCRT_VERSION__ >= 0x800 && !QUORVANE_PORTABLE
    return ::_fwrite_nolock(data, 1, count, stream);
#else
    return std::fwrite(data, 1, count, stream);
#endif
}

// A block that the stream's buffer already holds, or has room for, is taken
// or placed as getc_unlocked takes a byte. holds and has_room tell whether
// the buffer holds count bytes to be read, or has room for count bytes to be
// written, and change nothing, so that a caller can see that both sides of a
// copy can take it before it moves anything; read_position and write_position
// are where those bytes are, and advance_read and advance_write move past
// them. take_held and take_room do it all in one step: the next count bytes of
// the buffer, now consumed, or room for count bytes, now taken, or null if
// the buffer holds fewer or has less. held is how many bytes the buffer holds. Without the buffer pointers the buffer
// never holds a block nor has room for one, and every transfer goes to the
// call.
#if QUORVANE_HAVE_BUFFER_POINTERS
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
#else
inline bool holds(const std::FILE*, std::size_t) { return false; }
inline const std::uint8_t* read_position(const std::FILE*) { return nullptr; }
inline std::size_t held(const std::FILE*) { return 0; }
inline void advance_read(std::FILE*, std::size_t) {}
inline bool has_room(const std::FILE*, std::size_t) { return false; }
inline std::uint8_t* write_position(const std::FILE*) { return nullptr; }
inline void advance_write(std::FILE*, std::size_t) {}
#endif

inline const std::uint8_t* take_held(std::FILE* stream, std::size_t count) {
    if (count == 0 || !holds(stream, count)) return nullptr;
    const std::uint8_t* const block = read_position(stream);
    advance_read(stream, count);
    return block;
}

inline std::uint8_t* take_room(std::FILE* stream, std::size_t count) {
    if (count == 0 || !has_room(stream, count)) return nullptr;
    std::uint8_t* const block = write_position(stream);
    advance_write(stream, count);
    return block;
}

// Asks the processor to start fetching the place in the stream's buffer where
// the next bytes written to it go. A hint only: the stream's write pointer is
// read, nothing is written.
#if QUORVANE_HAVE_BUFFER_POINTERS
inline void prefetch_for_writing(const std::FILE* stream) { __builtin_prefetch(stream->_IO_write_ptr, 1); }
#else
inline void prefetch_for_writing(const std::FILE*) {}
#endif

// Asks the processor to start fetching the whole of a stream's structure, for
// a call that is about to write its buffer out: glibc then reads the stream's
// mode, descriptor, offset and function table, which lie in cache lines that
// copying over the buffer pointers never touches, and with many outputs they
// are out of the cache by then. The function table's pointer follows the
// FILE structure. A hint only: nothing is written.
#if QUORVANE_HAVE_BUFFER_POINTERS
inline void prefetch_stream(const std::FILE* stream) {
    constexpr std::size_t line = 64;
    constexpr std::size_t size = sizeof(std::FILE) + sizeof(void*);
    const char* const bytes = reinterpret_cast<const char*>(stream);
    for (std::size_t at = 0; at < size; at += line) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + size - 1);
}
#else
inline void prefetch_stream(const std::FILE*) {}
#endif
