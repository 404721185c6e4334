// The Windows forms (mingw-w64 over msvcrt) of the functions that
// platform.h names. Included by platform.h alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Files ------------------------------------------------------------------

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
// is none or it cannot be told. Opened to read its attributes alone, a file
// needs no permission to its bytes to be told, a file open elsewhere without
// sharing (as cmd.exe opens the target of >) is told all the same, and a
// folder opens too.
inline bool identify_path(const char* path, FileIdentity* id) {
    const HANDLE handle = ::CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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

// A binary write stream on descriptor fd, which it then owns; null, with
// errno set, if fd is -1 or no stream can be made on it (fd is closed then).
inline std::FILE* write_stream_on(int fd) {
    if (fd == -1) return nullptr;
    std::FILE* const stream = ::_fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::_close(fd);
        errno = error;
    }
    return stream;
}

// Opens the file name for binary writing, creating it if missing but neither
// emptying it nor appending to it, as on POSIX systems. Null, with errno set,
// on failure (a folder: EACCES).
inline std::FILE* open_for_writing(const char* name) {
    const int fd = ::_open(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    return write_stream_on(fd);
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

// A pipe's buffer is set by the one who makes it.
inline void widen_pipe(std::FILE*) {}

// ---- Terminals and the clock --------------------------------------------------

// Whether descriptor fd is a console, where a line can be drawn and then
// drawn over, as a progress line is. Only a console has a console mode;
// _isatty says yes for any character device, NUL among them.
inline bool is_terminal(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// How many characters a row of the console window on descriptor fd holds; 0
// if it cannot tell.
inline std::size_t terminal_columns(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Nanoseconds on a clock that only goes forward, from a start of its own; for
// telling how long work has gone on. The performance counter, in whole
// nanoseconds without overflow for centuries of counts.
inline std::uint64_t clock_nanoseconds() {
    LARGE_INTEGER count{}, frequency{};
    ::QueryPerformanceCounter(&count);
    ::QueryPerformanceFrequency(&frequency);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    const auto per_second = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / per_second * 1'000'000'000u + ticks % per_second * 1'000'000'000u / per_second;
}

// ---- The input -------------------------------------------------------------

// Opens the file path for binary reading. The C library refuses a folder
// with EACCES, as it does a file without read permission; a folder is told
// apart by its attributes and refused with EISDIR, as on other platforms.
// Null, with errno set, on failure.
inline std::FILE* open_for_reading(const char* path) {
    std::FILE* const stream = std::fopen(path, "rb");
    if (stream != nullptr || errno != EACCES) return stream;
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
    return nullptr;
}

// The file open on stream, read at any offset from another thread without
// moving the stream: not offered here. A read at an offset through the
// stream's handle moves the handle's file pointer under the C library's
// stream, so the scanner searches its own window instead.
struct OffsetReader {};

inline bool offset_reader(std::FILE*, OffsetReader*) { return false; }

inline bool read_at_offset(const OffsetReader&, std::uint64_t, std::uint8_t*, std::size_t, std::size_t* got) {
    *got = 0;
    errno = ENOSYS;
    return false;
}

// Threads started while the signals are held take none: here nothing is
// held, as Ctrl-C's handler runs on a thread of its own in any case.
struct HeldSignals {};

inline HeldSignals hold_signals() { return {}; }

inline void release_signals(const HeldSignals&) {}

// Threads keep the stack size that the program was linked with.
inline void small_thread_stacks(std::size_t) {}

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

// Makes one CreateProcess call, start(), which gives its result with the
// error in GetLastError. Under a wine without its preloader (Debian's)
// and with address space randomization, about once in twenty thousand starts
// the new process ends while wine is still setting it up (the kernel put its
// heap where wine maps the shared user data, at 0x7ffe0000), and
// CreateProcess fails with ERROR_INTERNAL_ERROR: wine fails a start so only
// when the process ended before it told the server that its start was done,
// which it tells before its loader runs any of the program or of the DLLs it
// needs. Nothing of the program has run then, so such a start is made again,
// twice at most; any other failure counts as it is.
template <class Start>
inline BOOL start_process(Start start) {
    for (int attempt = 1;; ++attempt) {
        if (start() != 0) return TRUE;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return FALSE;
    }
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

// ---- Standard streams ---------------------------------------------------------

// A console shows the bytes written to it in its output code page, which is
// rarely UTF-8: a name outside ASCII would show garbled. Where standard
// output or error is a console, its output code page is UTF-8 for the run and
// is put back as the process ends, once both streams are written out; in a
// pipe or a file nothing changes, and the bytes are the same as elsewhere.
// A console takes a character that comes in two writes for two wrong ones
// (wine's does), and the C library writes an unbuffered stream a byte at a
// time, so a line that holds a name must reach the console in one write:
// standard output and error on a console get a buffer, which the C library's
// printf and fprintf write out at the end of every call (a report is one
// call, and the process ends after it), and print_formatted writes what the
// buffer holds and then its text to a console at once, so that nothing it
// prints is held back behind a later report.
inline UINT console_code_page_before = 0;
inline bool console_output = false;
inline bool console_error = false;

inline bool is_console(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

inline bool on_console(std::FILE* stream) {
    const int fd = ::_fileno(stream);
    return (fd == 1 && console_output) || (fd == 2 && console_error);
}

inline void restore_console_code_page() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::SetConsoleOutputCP(console_code_page_before);
}

inline void show_text_on_console_as_utf8() {
    console_output = is_console(STD_OUTPUT_HANDLE);
    console_error = is_console(STD_ERROR_HANDLE);
    if (!console_output && !console_error) return;
    if (console_output) std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    if (console_error) std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
    const UINT before = ::GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || ::SetConsoleOutputCP(CP_UTF8) == 0) return;
    console_code_page_before = before;
    std::atexit(restore_console_code_page);
}

// Writes count bytes of text to stream, in one write where the stream is on
// a console; what that write does not take goes through the stream, which
// then records any failure as its own. False if not all were written.
inline bool write_text(const char* text, std::size_t count, std::FILE* stream) {
    if (on_console(stream) && std::fflush(stream) == 0) {
        const int written = ::_write(::_fileno(stream), text, static_cast<unsigned>(count));
        if (written > 0) {
            text += written;
            count -= static_cast<std::size_t>(written);
        }
    }
    return std::fwrite(text, 1, count, stream) == count;
}

// The listing and the reports end their lines in "\n" alone, so that what the
// tool prints is the same bytes as on other platforms (text mode would write
// "\r\n"), and a console shows those UTF-8 bytes as the names they are.
inline void print_lines_as_written() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    show_text_on_console_as_utf8();
}

// Standard input gives its bytes as they are (text mode would take "\r\n"
// for "\n" and stop at a Ctrl-Z).
inline void read_standard_input_as_is() { ::_setmode(::_fileno(stdin), _O_BINARY); }

// The C library opens 512 streams at most unless asked for more (up to 2048).
// Should it refuse, the fopen that goes past its limit fails and says so.
inline void allow_open_streams(std::uint32_t count) {
    if (count + 3 > static_cast<std::uint32_t>(::_getmaxstdio())) ::_setmaxstdio(static_cast<int>(count + 3));
}

// fprintf here is mingw-w64's own C99 one (libstdc++ takes it), and it writes
// the stream's buffer out at every call: the listing would reach a standard
// output that is an output before the outputs have passed their checks. So
// the text is formatted in memory first and handed to fwrite, which keeps it
// in the buffer (or, on a console, written in one piece: see above).
[[gnu::format(printf, 2, 3)]] inline int print_formatted(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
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
        } else if (!write_text(longer != nullptr ? longer : text, static_cast<std::size_t>(length), stream)) {
            written = -1;
        }
        std::free(longer);
    }
    va_end(again);
    va_end(args);
    return written;
}

// ---- Memory -------------------------------------------------------------------

inline void* allocate_aligned(std::size_t alignment, std::size_t size) { return ::_aligned_malloc(size, alignment); }

inline void free_aligned(void* block) { ::_aligned_free(block); }

// ---- Stream calls -------------------------------------------------------------

// msvcrt has no way to drop a stream's lock for good; the _nolock calls below
// skip it call by call.
inline void skip_locking(std::FILE*) {}

// _getc_nolock is a macro over the stream's buffer, as glibc's getc_unlocked
// is. The block forms are missing from the older msvcrt.dll that mingw-w64
// links by default; the locked calls stand in there.
inline int read_char(std::FILE* stream) {
#if !QUORVANE_PORTABLE
    return _getc_nolock(stream);
#else
    return std::getc(stream);
#endif
}

inline std::size_t read_block_call(std::uint8_t* buffer, std::size_t count, std::FILE* stream) {
#if __MSVCRT_VERSION__ >= 0x800 && !QUORVANE_PORTABLE
    return ::_fread_nolock(buffer, 1, count, stream);
#else
    return std::fread(buffer, 1, count, stream);
#endif
}

inline std::size_t write_block_call(const std::uint8_t* data, std::size_t count, std::FILE* stream) {
#if __MSVCRT_VERSION__ >= 0x800 && !QUORVANE_PORTABLE
    return ::_fwrite_nolock(data, 1, count, stream);
#else
    return std::fwrite(data, 1, count, stream);
#endif
}

// ---- Splits: folders, links, children and the end of the process -----------
//
// What the scanner's --split needs from the system: a folder made only where
// nothing is, a hard link removed again, a rename that never replaces, the
// splitter started without waiting and several of them waited for, and a
// last step before Ctrl-C, Ctrl-Break or a closed console ends the process.

namespace split_windows {
// errno for the last Windows error of a file operation.
inline int error_number(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return EPERM;  // a file system without hard links
    case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    default: return EINVAL;
    }
}

inline bool failed() {
    errno = error_number(::GetLastError());
    return false;
}
}  // namespace split_windows

// Makes the folder path; false, with errno set (EEXIST where any file,
// folder or link is already there), on failure. Its access is the parent
// folder's: Windows gives a new folder no mode of its own.
inline bool make_private_folder(const char* path) {
    return ::CreateDirectoryA(path, nullptr) != 0 || split_windows::failed();
}

inline bool open_folder_to_all(const char*) { return true; }

// Whether anything is at path, a link not followed.
inline bool something_at(const char* path) {
    return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ||
           (::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND);
}

// What is at path, a reparse point (a symbolic link, a junction) not
// followed; other where it cannot be told.
inline Kind kind_at(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND ? Kind::none
                                                                                                   : Kind::other;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::link;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
}

// Makes link a new hard link to the file target (NTFS; false with EPERM on
// FAT and exFAT, EXDEV on another volume, EEXIST where link is taken).
inline bool link_file(const char* target, const char* link) {
    return ::CreateHardLinkA(link, target, nullptr) != 0 || split_windows::failed();
}

// Whether a hard link to a file that another handle holds open goes at once
// when removed (NTFS on Windows 10 1709 and later): tried in folder on a
// file of its own, which goes again. Where it does not (older Windows,
// wine), a link to the input would stay until the scan closes the input,
// and the container's bytes are copied instead.
inline bool remove_name(const char* path);
inline bool links_go_at_once(const char* folder) {
    char file[MAX_PATH * 2], link[MAX_PATH * 2];
    if (std::snprintf(file, sizeof file, "%s\\Quorvane.link-probe", folder) >= static_cast<int>(sizeof file) ||
        std::snprintf(link, sizeof link, "%s\\Quorvane.link-probe-2", folder) >= static_cast<int>(sizeof link))
        return false;
    const HANDLE held = ::CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    const bool at_once = ::CreateHardLinkA(link, file, nullptr) != 0 && remove_name(link);
    ::CloseHandle(held);
    ::DeleteFileA(link);
    ::DeleteFileA(file);
    return at_once;
}

// Removes the name path at once, as POSIX systems do, where the file
// system can (NTFS on Windows 10 1709 and later): a plain delete only marks
// a name whose file is open elsewhere, and the name stays until the last
// handle to the file closes. False, with errno set, on failure: EBUSY while
// a process has the file open without letting others delete it (as the C
// library's fopen opens it), or where the name stays. Safe in a console
// handler.
inline bool remove_name(const char* path) {
    const HANDLE handle = ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return split_windows::failed();
    // FILE_DISPOSITION_INFO_EX and its class (21), which the headers give
    // only to programs for Windows 10.
    struct {
        DWORD flags;
    } at_once{0x1 | 0x2};  // FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
    const auto disposition_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    FILE_DISPOSITION_INFO when_closed{TRUE};
    const bool marked = ::SetFileInformationByHandle(handle, disposition_ex, &at_once, sizeof at_once) != 0 ||
                        ::SetFileInformationByHandle(handle, FileDispositionInfo, &when_closed, sizeof when_closed) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!marked) {
        errno = split_windows::error_number(error);
        return false;
    }
    if (something_at(path)) {
        errno = EBUSY;
        return false;
    }
    return true;
}

inline bool remove_folder(const char* path) { return ::RemoveDirectoryA(path) != 0 || split_windows::failed(); }

// Renames from to to, which must not exist (EEXIST if anything is there).
inline bool rename_no_replace(const char* from, const char* to) {
    return ::MoveFileExA(from, to, 0) != 0 || split_windows::failed();
}

// Creates the file path, which must not exist, for binary writing; null,
// with errno set, on failure.
inline std::FILE* create_new_file(const char* path) {
    const int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return write_stream_on(fd);
}

// A started child process, and how it ended: its exit status (signal is
// always 0: Windows ends a process with a status, an exception's code for a
// crash).
struct Child {
    HANDLE process = nullptr;
};

struct ChildEnd {
    int status;
    int signal;
};

// Starts program with the arguments argv (argv[0] first, then a null) in
// folder as its working folder (null: the caller's), with its standard
// output on NUL, its standard error on the new file report (null: NUL too)
// and its standard input the caller's; no shell is involved. Does not wait.
// False, with errno set, if it could not be started.
inline bool start_in_folder(const char* program, char* const* argv, const char* folder, const char* report,
                            Child* child) {
    static char line[32768];
    if (!command_line(argv, line, sizeof line)) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    const HANDLE errors =
        report == nullptr ? null
                          : ::CreateFileA(report, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (report != nullptr && errors == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
        errno = split_windows::error_number(error);
        return false;
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = null;
    start.hStdError = errors;
    PROCESS_INFORMATION process{};
    const BOOL started = start_process(
        [&] { return ::CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, folder, &start, &process); });
    const DWORD error = ::GetLastError();
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (errors != null) ::CloseHandle(errors);
    if (!started) {
        errno = split_windows::error_number(error);
        return false;
    }
    ::CloseHandle(process.hThread);
    child->process = process.hProcess;
    return true;
}

// Waits for one of the count children to end (at most MAXIMUM_WAIT_OBJECTS,
// 64), or, unless block, only looks; gives its index in *which and how it
// ended, or false if none has ended.
inline bool wait_for_child(const Child* children, std::size_t count, bool block, std::size_t* which, ChildEnd* end) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    std::size_t index[MAXIMUM_WAIT_OBJECTS];
    DWORD n = 0;
    for (std::size_t i = 0; i < count && n < MAXIMUM_WAIT_OBJECTS; ++i) {
        if (children[i].process == nullptr) continue;
        index[n] = i;
        handles[n++] = children[i].process;
    }
    if (n == 0) return false;
    const DWORD got = ::WaitForMultipleObjects(n, handles, FALSE, block ? INFINITE : 0);
    if (got >= WAIT_OBJECT_0 + n) return false;
    const std::size_t i = index[got - WAIT_OBJECT_0];
    DWORD status = 1;
    ::GetExitCodeProcess(children[i].process, &status);
    ::CloseHandle(children[i].process);
    *which = i;
    *end = ChildEnd{static_cast<int>(status), 0};
    return true;
}

// No signal ends a process on Windows.
inline const char* signal_text(int) { return "signal"; }

// Ends a child at once. Safe in a console handler.
inline void end_child(const Child& child) {
    if (child.process != nullptr) ::TerminateProcess(child.process, 1);
}

// Waits, a few seconds at most, for the children just ended to be gone: a
// link to the input that one of them still has open cannot be removed
// before.
inline void await_ended_children(const Child* children, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (children[i].process != nullptr) ::WaitForSingleObject(children[i].process, 2000);
}

// Has last_step run when Ctrl-C, Ctrl-Break, a closed console, a log-off or
// a shutdown ends the process; the process then ends as it would have. The
// step runs on a thread of its own.
namespace split_signals {
inline void (*last_step)() = nullptr;
inline BOOL WINAPI on_event(DWORD) {
    if (last_step != nullptr) last_step();
    return FALSE;
}
}  // namespace split_signals

inline void before_an_interrupt_ends_the_process(void (*last_step)()) {
    split_signals::last_step = last_step;
    ::SetConsoleCtrlHandler(split_signals::on_event, TRUE);
}

// The scanner's input, opened for binary reading and letting others remove
// its names: the hard links that --split makes to it are removed while the
// scan still reads it.
inline std::FILE* open_input(const char* path) {
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        // A folder is refused as on other platforms, not as a permission.
        const DWORD attributes = ::GetFileAttributesA(path);
        if (errno == EACCES && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            errno = EISDIR;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* const stream = ::_fdopen(fd, "rb");
    if (stream == nullptr) ::_close(fd);
    return stream;
}
