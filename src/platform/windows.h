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
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- Names --------------------------------------------------------------------
//
// The programs hold every name in UTF-8, as their arguments come (the
// manifest puts them in the UTF-8 code page). Every name that reaches the
// system goes through system_path, the one place where UTF-8 becomes the
// system's UTF-16, and comes back through utf8_of: no call below takes a
// narrow name, so no name depends on the code page the program runs in.

// text (UTF-8) in UTF-16; bytes that are no UTF-8 become U+FFFD.
inline std::wstring utf16_of(const char* text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// text (UTF-16) in UTF-8.
inline std::string utf8_of(const wchar_t* text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

// wide made whole, from the drive or share down, as the working folder makes
// it; false where the system cannot.
inline bool whole_path(const std::wstring& wide, std::wstring* full) {
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return false;
    full->assign(length, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), length, full->data(), nullptr);
    if (got == 0 || got >= length) return false;
    full->resize(got);
    return true;
}

// path as the system's calls take it. A path that may reach MAX_PATH (260
// characters, 248 for a folder that is to hold names) is made whole, from
// the drive or share down, in the \\?\ form, which takes 32767 characters
// and which the system passes on as it stands; a shorter one goes as typed.
// Names that the \\?\ form would keep and a plain path would change (a
// trailing space or dot, a device name) are refused before they get here
// (name_refusal).
inline std::wstring system_path(const char* path) {
    std::wstring wide = utf16_of(path);
    constexpr std::size_t short_enough = MAX_PATH - 12;
    const auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (wide.size() < short_enough) return wide;
    if (wide.size() >= 4 && is_separator(wide[0]) && is_separator(wide[1]) && (wide[2] == L'?' || wide[2] == L'.') &&
        is_separator(wide[3]))
        return wide;
    std::wstring full;
    if (!whole_path(wide, &full)) return wide;
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

// errno for a Windows error, as the C library maps it (its _dosmaperr), but
// for a name too long, which it takes for one not found.
inline int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED: return EACCES;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE: return EBADF;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
    case ERROR_BAD_ENVIRONMENT: return E2BIG;
    case ERROR_BAD_FORMAT: return ENOEXEC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NO_PROC_SLOTS:
    case ERROR_MAX_THRDS_REACHED:
    case ERROR_NESTING_NOT_ALLOWED: return EAGAIN;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_WAIT_NO_CHILDREN:
    case ERROR_CHILD_NOT_COMPLETE: return ECHILD;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default:
        if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
        if (error >= ERROR_INVALID_STARTING_CODESEG && error <= ERROR_INFLOOP_IN_RELOC_CHAIN) return ENOEXEC;
        return EINVAL;
    }
}

// errno for the last Windows error of a call on path: a folder where a file
// was wanted is EISDIR, as on other platforms, not the EACCES the system's
// error maps to; a name longer than any Windows file system takes (255
// characters) is ENAMETOOLONG, where the system tells it as one not found or
// not valid.
inline int errno_of_call_on(const std::wstring& path) {
    const int error = errno_of(::GetLastError());
    if (error == ENOENT || error == EINVAL) {
        std::size_t length = 0;
        for (const wchar_t c : path) {
            length = c == L'\\' || c == L'/' ? 0 : length + 1;
            if (length > 255) return ENAMETOOLONG;
        }
    }
    if (error != EACCES) return error;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : error;
}

// The names a user gives: what Windows would not take as typed, how it
// compares them, the last one of a path, a path made whole and a folder
// made with those above it. See platform.h.

namespace windows_names {
inline bool is_separator(char c) { return c == '\\' || c == '/'; }

// The device that a name stands for wherever it is, whatever follows its
// first dot or ends it in spaces ("aux.bin", "COM1 .txt"); null for none.
inline const char* device_of(const std::string& name) {
    static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",   "COM3",   "COM4",
                                          "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2",   "LPT3",
                                          "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",   "CONIN$", "CONOUT$"};
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const char* const device : devices)
        if (stem == device) return device;
    return nullptr;
}
}  // namespace windows_names

inline const char* name_refusal(const char* path) {
    using windows_names::is_separator;
    static thread_local std::string why;
    const std::string p = path;
    // \\?\ asks for the name as it stands: Windows changes nothing there.
    if (p.size() >= 4 && is_separator(p[0]) && is_separator(p[1]) && p[2] == '?' && is_separator(p[3])) return nullptr;
    if (p.size() >= 4 && is_separator(p[0]) && is_separator(p[1]) && p[2] == '.' && is_separator(p[3])) {
        why = "\"" + p + "\" names a device";
        return why.c_str();
    }
    std::size_t start = p.size() >= 2 && p[1] == ':' ? 2 : 0;
    while (start < p.size()) {
        std::size_t end = start;
        while (end < p.size() && !is_separator(p[end])) ++end;
        const std::string name = p.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == "." || name == "..") continue;
        if (const char* const device = windows_names::device_of(name)) {
            why = "\"" + name + "\" names the device " + device + " on Windows";
            return why.c_str();
        }
        if (name.back() == ' ' || name.back() == '.') {
            why = "\"" + name + "\" ends in " + (name.back() == ' ' ? "a space" : "a dot") + ", which Windows drops";
            return why.c_str();
        }
    }
    return nullptr;
}

inline std::string base_name(const char* path) {
    const char* base = path[0] != '\0' && path[1] == ':' ? path + 2 : path;
    for (const char* p = base; *p != '\0'; ++p)
        if (windows_names::is_separator(*p)) base = p + 1;
    return base;
}

inline std::string name_key(const std::string& name) {
    std::wstring wide = utf16_of(name.c_str());
    if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return utf8_of(wide.c_str());
}

inline std::string without_trailing_separators(const char* path) {
    std::string p = path;
    while (!p.empty() && windows_names::is_separator(p.back())) p.pop_back();
    return p;
}

inline std::string absolute_path(const char* path) {
    std::wstring full;
    return whole_path(utf16_of(path), &full) ? utf8_of(full.c_str()) : std::string(path);
}

inline bool make_folders(const char* path) {
    const std::wstring name = system_path(path);
    if (::CreateDirectoryW(name.c_str(), nullptr) != 0) return true;
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        std::string parent = without_trailing_separators(path);
        while (!parent.empty() && !windows_names::is_separator(parent.back())) parent.pop_back();
        parent = without_trailing_separators(parent.c_str());
        if (!parent.empty() && parent.size() < std::strlen(path) && make_folders(parent.c_str())) {
            if (::CreateDirectoryW(name.c_str(), nullptr) != 0) return true;
            error = ::GetLastError();
        } else if (!parent.empty()) {
            return false;
        }
    }
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    errno = attributes != INVALID_FILE_ATTRIBUTES ? EEXIST : errno_of(error);
    return false;
}

inline bool folder_names(const char* path, std::vector<std::string>* names) {
    std::wstring pattern = system_path(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return false;
    }
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names->push_back(utf8_of(found.cFileName));
    } while (::FindNextFileW(search, &found) != 0);
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        errno = errno_of(error);
        return false;
    }
    return true;
}

inline bool folder_at(const char* path) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline std::vector<std::string> root_folders(const char* path, std::size_t* length) {
    std::vector<std::string> folders;
    std::size_t at = 0;
    const char letter = path[0];
    if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path[1] == ':') {
        folders.push_back(std::string{'@', letter});
        at = 2;
    }
    std::size_t separators = 0;
    while (path[at + separators] == '\\' || path[at + separators] == '/') ++separators;
    if (at == 0 && separators >= 2)
        folders.push_back("@unc");
    else if (separators >= 1)
        folders.push_back("@root");
    *length = at + separators;
    return folders;
}

inline char* option_form(char* arg) {
    static char help[] = "--help";
    return std::strcmp(arg, "/?") == 0 ? help : arg;
}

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
    // A device is not opened to be told: opening COM1 opens a serial port,
    // and reading what it says may never end.
    if (name_refusal(path) != nullptr) {
        errno = ENOENT;
        return false;
    }
    const std::wstring name = system_path(path);
    const HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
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
// on failure (a folder: EISDIR). Opened as the C library's _open opens it,
// sharing reads and writes, and told failures as the scanner's are.
inline std::FILE* open_for_writing(const char* name) {
    const std::wstring path = system_path(name);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_call_on(path);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) ::CloseHandle(handle);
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

// A binary read stream on the handle, which it then owns; null, with errno
// set, if handle is none (the error of the call on name that gave it) or no
// stream can be made on it.
inline std::FILE* read_stream_on(HANDLE handle, const std::wstring& name) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_call_on(name);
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

// Opens the file path for binary reading, sharing reads and writes as the C
// library's fopen does, and letting others remove its names as a POSIX
// system does: the hard links that the scanner's --split makes to its input
// are removed while the scan still reads it. The system refuses a folder as
// it refuses a file without read permission; a folder is told apart by its
// attributes and refused with EISDIR, as on other platforms. Null, with
// errno set, on failure.
inline std::FILE* open_for_reading(const char* path) {
    const std::wstring name = system_path(path);
    return read_stream_on(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                          name);
}

// When the file open on stream was last written: its last write time, in
// the 100-nanosecond ticks that Windows keeps it in.
inline WriteStamp write_stamp(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    FILETIME written{};
    if (handle == INVALID_HANDLE_VALUE || ::GetFileTime(handle, nullptr, nullptr, &written) == 0)
        return WriteStamp{false, 0};
    return WriteStamp{true, std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime};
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

// How many processors this process may run on: those of its affinity mask
// (start /affinity, a job object), not the machine's count; at least 1.
// Where the mask cannot be read, the processors of the system's group.
inline unsigned allowed_processors() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

// ---- Programs -----------------------------------------------------------------

// The folder that holds the running program's executable, without a trailing
// separator, as a string of at most size - 1 bytes; false, with errno set, if
// it cannot be told.
inline bool own_folder(char* folder, std::size_t size) {
    static wchar_t wide[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]));
    const std::string name = length == 0 ? std::string() : utf8_of(wide);
    if (length == 0 || name.size() >= size) {
        errno = length == 0 ? EINVAL : ENAMETOOLONG;
        return false;
    }
    std::memcpy(folder, name.c_str(), name.size() + 1);
    char* const slash = std::strrchr(folder, '\\');
    if (slash == nullptr) {
        errno = ENOENT;
        return false;
    }
    *slash = '\0';
    return true;
}

// Whether path names a file that can be run (Windows has no execute bit).
inline bool is_runnable(const char* path) { return ::_waccess(system_path(path).c_str(), 0) == 0; }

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

// folder as a process's working folder takes it. That takes no \\?\ form
// and at most MAX_PATH - 2 characters: a longer folder goes by its short
// (8.3) name where the file system gives it one that fits. False, with errno
// ENAMETOOLONG, where none does.
inline bool working_folder_form(const char* folder, std::wstring* form) {
    *form = utf16_of(folder);
    if (form->size() < MAX_PATH - 2) return true;
    const std::wstring whole = system_path(folder);
    std::wstring short_form(whole.size() + 1, L'\0');
    const DWORD length = ::GetShortPathNameW(whole.c_str(), short_form.data(), static_cast<DWORD>(short_form.size()));
    if (length != 0 && length < short_form.size()) {
        short_form.resize(length);
        if (short_form.rfind(L"\\\\?\\", 0) == 0 && short_form.rfind(L"\\\\?\\UNC\\", 0) != 0)
            short_form.erase(0, 4);
        if (short_form.size() < MAX_PATH - 2) {
            *form = short_form;
            return true;
        }
    }
    errno = ENAMETOOLONG;
    return false;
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
// Standard error gets a buffer on a file or a pipe too: unbuffered, the C
// library writes a text in pieces, and a report made of several calls (the
// scanner's usage and its cause) reaches a log that standard output shares
// in as many writes; buffered, it goes out whole at the next report (each
// written out at once after what the buffer holds) or at exit.
inline void print_lines_as_written() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    show_text_on_console_as_utf8();
    if (!console_error) std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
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

// ---- Reports ----------------------------------------------------------------

// The standard error that the C library gives a program is unbuffered, and
// an unbuffered stream of msvcrt writes a formatted text in pieces: a
// report goes to the descriptor in one _write, after what the stream holds.
inline bool write_at_once(std::FILE* stream, const char* text, std::size_t count) {
    if (std::fflush(stream) != 0) return false;
    const int fd = ::_fileno(stream);
    while (count > 0) {
        const unsigned piece = count < 0x40000000u ? static_cast<unsigned>(count) : 0x40000000u;
        const int written = ::_write(fd, text, piece);
        if (written <= 0) return false;
        text += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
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
// errno for the last Windows error of a file operation: as the C library
// maps it, but for a file held open (EBUSY: the link is tried again), too
// many links and a file system without hard links.
inline int error_number(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_TOO_MANY_LINKS: return EMLINK;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return EPERM;  // a file system without hard links
    default: return errno_of(error);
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
    return ::CreateDirectoryW(system_path(path).c_str(), nullptr) != 0 || split_windows::failed();
}

inline bool open_folder_to_all(const char*) { return true; }

// New files and folders get their access from the folder they are made in:
// there is no mask to read.
inline void learn_creation_mask() {}

// Whether anything is at path, a link not followed.
inline bool something_at(const char* path) {
    return ::GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES ||
           (::GetLastError() != ERROR_FILE_NOT_FOUND && ::GetLastError() != ERROR_PATH_NOT_FOUND);
}

// What is at path, a reparse point (a symbolic link, a junction) not
// followed; other where it cannot be told.
inline Kind kind_at(const char* path) {
    const DWORD attributes = ::GetFileAttributesW(system_path(path).c_str());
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
    return ::CreateHardLinkW(system_path(link).c_str(), system_path(target).c_str(), nullptr) != 0 ||
           split_windows::failed();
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
    const std::wstring file_name = system_path(file), link_name = system_path(link);
    const HANDLE held = ::CreateFileW(file_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    const bool at_once = ::CreateHardLinkW(link_name.c_str(), file_name.c_str(), nullptr) != 0 && remove_name(link);
    ::CloseHandle(held);
    ::DeleteFileW(link_name.c_str());
    ::DeleteFileW(file_name.c_str());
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
    const HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

inline bool remove_folder(const char* path) {
    return ::RemoveDirectoryW(system_path(path).c_str()) != 0 || split_windows::failed();
}

// Renames from to to, which must not exist (EEXIST if anything is there).
inline bool rename_no_replace(const char* from, const char* to) {
    return ::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), 0) != 0 || split_windows::failed();
}

// Creates the file path, which must not exist, for binary writing; null,
// with errno set, on failure. No child inherits it: one started while it is
// written would keep it open, and its name could not be removed.
inline std::FILE* create_new_file(const char* path) {
    const int fd = ::_wopen(system_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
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

// The read end of a pipe that holds what a child wrote to its standard
// error. A pipe, not a file: its text is kept whole whatever the disk of the
// outputs or the child's own failure, and its size (64 KiB) holds the one
// line that a report of the splitter is many times over, so that the child
// never waits for it to be read.
struct ChildReport {
    HANDLE pipe = nullptr;
};

// Starts program with the arguments argv (argv[0] first, then a null) in
// folder as its working folder (null: the caller's), with its standard
// output on NUL, its standard error into a new pipe whose read end goes to
// *report (null: NUL too) and its standard input the caller's; no shell is
// involved. Does not wait. False, with errno set, if it could not be started.
inline bool start_in_folder(const char* program, char* const* argv, const char* folder, ChildReport* report,
                            Child* child) {
    // One start at a time: a child inherits every handle that may be
    // inherited while it starts, and so would take the write end of the
    // pipe of another child started at the same time, and hold it open.
    static SRWLOCK one_at_a_time = SRWLOCK_INIT;
    struct Lock {
        Lock() { ::AcquireSRWLockExclusive(&one_at_a_time); }
        ~Lock() { ::ReleaseSRWLockExclusive(&one_at_a_time); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    } const lock;
    static char line[32768];
    if (!command_line(argv, line, sizeof line)) return false;
    std::wstring wide_line = utf16_of(line);
    if (wide_line.size() >= 32767) {
        errno = E2BIG;
        return false;
    }
    const std::wstring program_name = system_path(program);
    std::wstring folder_name;
    if (folder != nullptr && !working_folder_form(folder, &folder_name)) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    HANDLE read_end = nullptr, errors = null;
    if (report != nullptr) {
        // Only the write end goes to the child.
        if (::CreatePipe(&read_end, &errors, &inherit, 64 * 1024) == 0 ||
            ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) == 0) {
            const DWORD error = ::GetLastError();
            if (read_end != nullptr) ::CloseHandle(read_end), ::CloseHandle(errors);
            if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
            errno = error == ERROR_TOO_MANY_OPEN_FILES ? EMFILE : split_windows::error_number(error);
            return false;
        }
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = null;
    start.hStdError = errors;
    PROCESS_INFORMATION process{};
    const BOOL started = start_process([&] {
        return ::CreateProcessW(program_name.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                folder == nullptr ? nullptr : folder_name.c_str(), &start, &process);
    });
    const DWORD error = ::GetLastError();
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (errors != null) ::CloseHandle(errors);
    if (!started) {
        if (read_end != nullptr) ::CloseHandle(read_end);
        errno = split_windows::error_number(error);
        return false;
    }
    ::CloseHandle(process.hThread);
    child->process = process.hProcess;
    if (report != nullptr) report->pipe = read_end;
    return true;
}

// Reads into buffer up to size bytes of what the child wrote to its
// standard error and that is there now: the count; 0 once there is no more;
// -1, with errno set, on failure.
inline long read_child_report(const ChildReport& report, char* buffer, std::size_t size) {
    DWORD ready = 0;
    if (::PeekNamedPipe(report.pipe, nullptr, 0, nullptr, &ready, nullptr) == 0) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        return split_windows::failed(), -1;
    }
    if (ready == 0) return 0;
    DWORD got = 0;
    const DWORD want = ready < size ? ready : static_cast<DWORD>(size);
    if (::ReadFile(report.pipe, buffer, want, &got, nullptr) == 0)
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : (split_windows::failed(), -1);
    return static_cast<long>(got);
}

inline void close_child_report(ChildReport* report) {
    if (report->pipe != nullptr) ::CloseHandle(report->pipe);
    report->pipe = nullptr;
}

// Waits for child to end, and leaves it to be reaped (reap_child): until
// then its handle stays open, and a handler that ends it meets no closed
// one. False, with errno set, if the wait failed.
inline bool wait_for_child_to_end(const Child& child) {
    return ::WaitForSingleObject(child.process, INFINITE) == WAIT_OBJECT_0 || split_windows::failed();
}

// Reaps a child that has ended: how it ended into *end, and its place
// emptied before its handle closes.
inline void reap_child(Child* child, ChildEnd* end) {
    const HANDLE process = child->process;
    DWORD status = 1;
    ::GetExitCodeProcess(process, &status);
    *child = Child{};
    ::CloseHandle(process);
    *end = ChildEnd{static_cast<int>(status), 0};
}

// Starts run(argument) on a thread of its own, never joined, which ends with
// the process; false, with errno set, where no thread can be started.
namespace split_threads {
struct Start {
    void (*run)(void*);
    void* argument;
};
inline unsigned __stdcall start(void* given) {
    const Start what = *static_cast<Start*>(given);
    std::free(given);
    what.run(what.argument);
    return 0;
}
}  // namespace split_threads

inline bool start_detached_thread(void (*run)(void*), void* argument) {
    auto* const what = static_cast<split_threads::Start*>(std::malloc(sizeof(split_threads::Start)));
    if (what == nullptr) {
        errno = ENOMEM;
        return false;
    }
    *what = split_threads::Start{run, argument};
    const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, split_threads::start, what, 0, nullptr);
    if (thread == 0) {
        std::free(what);
        return false;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

// Where threads that take no signals start children: nothing to pass on.
inline void children_start_with(const HeldSignals&) {}

// The status with which the system, not the program, ends a child it could
// not load (STATUS_DLL_NOT_FOUND: a DLL it needs is missing): the program
// never ran.
constexpr int status_not_loaded = static_cast<int>(0xC0000135u);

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

