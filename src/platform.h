// What differs between the platforms the tools run on, behind a few named
// functions: which file an open stream is, holding a closed standard
// descriptor, page-aligned buffers, 64-bit seeks, emptying a file, how many
// streams may be open, the standard streams' line endings and formatted
// writes, the C library's stream calls without locking (with glibc, its
// buffer pointers), and for the scanner: telling a folder, the size of a
// file that can be read again, reading it at an offset from another thread
// (started with the signals held, as many as the processors the process may
// run on allow), the scanner's own folder and running the
// splitter in a folder; the names a user gives, as the system takes them
// (and those it would not take as typed), and a report written at once.
//
// Each platform's forms live whole in a file of their own, which this header
// picks: platform/posix.h or platform/windows.h for the system, and
// platform/glibc_buffers.h or platform/plain_buffers.h for whether the C
// library's stream buffers can be reached. The programs' steps and the
// library's operations read the same on every platform; only this file asks
// which one it is on.
//
// Private to the build: never installed, never included by util.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <string>

// Which file an open stream is. Two streams are on one file when volume and
// index agree (device and inode on POSIX systems, volume serial number and
// file index on Windows).
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
    bool is_device;   // a character device such as /dev/null
    bool is_regular;  // a regular file
    std::uint64_t size;
};

// What a name is, a link not followed: where a walk of folders may go.
// link is a symbolic link (on Windows, any reparse point: a junction too);
// other is a FIFO, a socket or a device; none, nothing there.
enum class Kind { none, file, folder, link, other };

// The page size that buffers are aligned to and read in whole numbers of.
constexpr std::size_t page_size = 4096;

// When the file open on a stream was last written, as write_stamp tells it:
// its modification time, which a write in place changes though the size
// stays. known is false where it cannot be told.
struct WriteStamp {
    bool known;
    std::uint64_t modified;
};

#ifdef _WIN32
#include "platform/windows.h"
#else
#include "platform/posix.h"
#endif

// ---- Names --------------------------------------------------------------------
//
// Every name a user gives is UTF-8 on every platform; on Windows it reaches
// the system as UTF-16 through one conversion of platform/windows.h, and a
// path that may pass MAX_PATH in the \\?\ form.

// Why the system would not take path as typed, as a text that says what it
// is (a device name such as CON, AUX, NUL or COM1 with or without an
// extension, a name that ends in a space or a dot, which Windows drops);
// null where it takes it as typed. Lives until the next call on the thread.
inline const char* name_refusal(const char* path);

// The last name of path: what follows its last separator.
inline std::string base_name(const char* path);

// The form of name that is the same for two names of one file: the name
// itself, or on Windows, where case does not tell names apart, its upper
// case.
inline std::string name_key(const std::string& name);

// path without the separators at its end ("out/" is "out", "/" is "").
inline std::string without_trailing_separators(const char* path);

// path from the root, as the working folder makes it (path itself where that
// cannot be told).
inline std::string absolute_path(const char* path);

// Makes the folder path and every missing one above it; true where it is a
// folder already. False, with errno set, on failure.
inline bool make_folders(const char* path);

// The names in the folder path, but . and .., in the order the system
// gives them; false, with errno set, where the folder cannot be read.
inline bool folder_names(const char* path, std::vector<std::string>* names);

// Whether path is a folder, links followed.
inline bool folder_at(const char* path);

// Where path starts, as the folders a split of it takes under the split's
// folder: none for a path from the working folder, "@root" for one from the
// root; on Windows "@C" for the drive C: (with "@root" after it from the
// drive's root) and "@unc" for a share (\\server\share, whose names
// follow). *length is how many bytes of path that start takes.
inline std::vector<std::string> root_folders(const char* path, std::size_t* length);

// An argument in the form the command line's options take: on Windows "/?"
// asks for the help, as "--help" does; elsewhere arg itself.
inline char* option_form(char* arg);

// ---- Reports ------------------------------------------------------------------

// Writes count bytes of text to stream after what the stream holds, in one
// write where the system takes them at once, so that a line that another
// process writes into the same file cannot land inside it. False if not all
// were written.
inline bool write_at_once(std::FILE* stream, const char* text, std::size_t count);

// ---- Stream buffers -----------------------------------------------------------

// A block that the stream's buffer already holds, or has room for, is taken
// or placed as getc_unlocked takes a byte. holds and has_room tell whether
// the buffer holds count bytes to be read, or has room for count bytes to be
// written, and change nothing, so that a caller can see that both sides of a
// copy can take it before it moves anything; read_position and write_position
// are where those bytes are, and advance_read and advance_write move past
// them. take_held and take_room do it all in one step: the next count bytes of
// the buffer, now consumed, or room for count bytes, now taken, or null if
// the buffer holds fewer or has less. held is how many bytes the buffer
// holds.
inline bool holds(const std::FILE* stream, std::size_t count);
inline const std::uint8_t* read_position(const std::FILE* stream);
inline std::size_t held(const std::FILE* stream);
inline void advance_read(std::FILE* stream, std::size_t count);
inline bool has_room(const std::FILE* stream, std::size_t count);
inline std::uint8_t* write_position(const std::FILE* stream);
inline void advance_write(std::FILE* stream, std::size_t count);

// Ask the processor to start fetching, as hints only: nothing is written.
// prefetch_for_writing fetches the place in the stream's buffer where the
// next bytes written to it go (the write pointer is read). prefetch_stream
// fetches the whole of the stream's structure, for a call that is about to
// write its buffer out: glibc then reads the stream's mode, descriptor,
// offset and function table, which lie in cache lines that copying over the
// buffer pointers never touches, and with many outputs they are out of the
// cache by then.
inline void prefetch_for_writing(const std::FILE* stream);
inline void prefetch_stream(const std::FILE* stream);

// glibc keeps a stream's buffer pointers in the open, and its getc_unlocked
// and putc_unlocked are macros over them.
#if defined(__getc_unlocked_body) && defined(__putc_unlocked_body) && !QUORVANE_PORTABLE
#define QUORVANE_HAVE_BUFFER_POINTERS 1
#include "platform/glibc_buffers.h"
#else
#include "platform/plain_buffers.h"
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

// ---- A file written while it is read ------------------------------------------

// Whether the file open on stream was written since before was taken, as far
// as its modification time tells (a write in the same tick of the file
// system's clock as the one before it goes unseen). False where either stamp
// cannot be told.
inline bool written_since(std::FILE* stream, const WriteStamp& before) {
    const WriteStamp now = write_stamp(stream);
    return before.known && now.known && now.modified != before.modified;
}
