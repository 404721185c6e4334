// Checked binary I/O over standard streams and byte buffers.
//
// No operation here returns an error. Each one checks every standard call it
// makes and, on failure, writes a single report line to standard error and
// ends the process with exit status 1. Exit processing flushes and closes every
// stream still open, so output files keep all that was written before the
// report. The memory codecs make no call and cannot fail. put_spaces alone
// checks nothing: it returns what the formatted write returns.
//
// The stream operations take no stream lock: they use the C library's unlocked
// calls (getc_unlocked, fread_unlocked, fwrite_unlocked) where it has them,
// and with glibc take a transfer that the stream's buffer holds, or has room
// for, straight from or into that buffer, as getc_unlocked does. A caller
// that shares a stream between threads holds its lock around each call
// (flockfile, funlockfile); a single-threaded caller need do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The library's version, that of the Quorvane package that installs it. Before
// 1.0 a new minor version may change what is declared here.
#define QUORVANE_VERSION_MAJOR 0
#define QUORVANE_VERSION_MINOR 0
#define QUORVANE_VERSION "0.0"

// ---- Reports ----------------------------------------------------------------
//
// Every report starts with "FILE:LINE:FUNCTION:" where FILE is the bare name of
// the source file holding the failing check. Call sites pass UTIL_HERE for the
// first three arguments so that the line and function are those of the check.
#define UTIL_HERE __FILE__, __LINE__, __func__

// "file:line:function: message" - the input broke one of the program's rules.
[[noreturn]] void report_message(const char* file, int line, const char* function,
                                 const char* message);

// "file:line:function:label: <system error text>" - a standard call failed.
[[noreturn]] void report_system_error(const char* file, int line, const char* function,
                                      const char* label);

// The same line as report_system_error, without ending the process: for a
// failure that ends one task of several, such as one file of a batch.
void note_system_error(const char* file, int line, const char* function, const char* label);

// A read or write moved fewer bytes than asked. Ends in "unexpected EOF" when
// the end-of-file indicator of the transferred stream is set, otherwise in
// "label: <system error text>".
[[noreturn]] void report_short_transfer(const char* file, int line, const char* function,
                                        const char* label, std::FILE* stream);

// ---- Parsing ----------------------------------------------------------------

// Whole text as a long, base taken from the prefix (0x hex, 0 octal, else
// decimal). Out of range: "strtol"; anything left after the number: "bad
// number format". The empty text is 0.
long read_long(const char* text);

// ---- Stream readers -----------------------------------------------------------
//
// Each reads its width from the stream's buffer, in one copy when the buffer
// holds it, otherwise a byte at a time, stopping at the first byte that does
// not come; a short read is an "fread" report under the reader's name.

std::uint8_t get_byte(std::FILE* stream);
std::uint16_t get_16_be(std::FILE* stream);
std::uint16_t get_16_le(std::FILE* stream);
std::uint32_t get_32_be(std::FILE* stream);
std::uint32_t get_32_le(std::FILE* stream);
std::uint64_t get_64_be(std::FILE* stream);
void get_bytes(std::FILE* stream, std::uint8_t* buffer, std::size_t count);

// Seek to the absolute offset first, then read as above.
std::uint8_t get_byte_seek(long offset, std::FILE* stream);
std::uint16_t get_16_be_seek(long offset, std::FILE* stream);
std::uint16_t get_16_le_seek(long offset, std::FILE* stream);
std::uint32_t get_32_be_seek(long offset, std::FILE* stream);
std::uint32_t get_32_le_seek(long offset, std::FILE* stream);
std::uint64_t get_64_be_seek(long offset, std::FILE* stream);
void get_bytes_seek(long offset, std::FILE* stream, std::uint8_t* buffer, std::size_t count);

// ---- Copying ----------------------------------------------------------------

// Copies count bytes from the current position of in to that of out, through
// a 2048-byte buffer.
void dump_here(std::FILE* in, std::FILE* out, std::uint32_t count);
// Seeks in to the absolute offset, then dump_here.
void dump(std::FILE* in, std::FILE* out, long offset, std::uint32_t count);

// ---- Memory decoders --------------------------------------------------------

std::uint16_t buf_get_16_le(const std::uint8_t* p);
std::uint16_t buf_get_16_be(const std::uint8_t* p);
std::uint32_t buf_get_32_le(const std::uint8_t* p);
std::uint32_t buf_get_32_be(const std::uint8_t* p);
std::uint64_t buf_get_64_be(const std::uint8_t* p);

// ---- Memory encoders --------------------------------------------------------
//
// Only the low bits of the written width count.

void buf_put_16_le(std::uint32_t value, std::uint8_t* p);
void buf_put_16_be(std::uint32_t value, std::uint8_t* p);
void buf_put_32_le(std::uint32_t value, std::uint8_t* p);
void buf_put_32_be(std::uint32_t value, std::uint8_t* p);

// ---- Stream writers -----------------------------------------------------------
//
// Each writes the low bits of value for its width, in one write; a short write
// is an "fwrite" report under the writer's name.

void put_byte(std::uint32_t value, std::FILE* stream);
void put_16_be(std::uint32_t value, std::FILE* stream);
void put_16_le(std::uint32_t value, std::FILE* stream);
void put_32_be(std::uint32_t value, std::FILE* stream);
void put_32_le(std::uint32_t value, std::FILE* stream);
void put_bytes(std::FILE* stream, const std::uint8_t* data, std::size_t count);

// Seek to the absolute offset first, then write as above.
void put_byte_seek(std::uint32_t value, long offset, std::FILE* stream);
void put_16_be_seek(std::uint32_t value, long offset, std::FILE* stream);
void put_16_le_seek(std::uint32_t value, long offset, std::FILE* stream);
void put_32_be_seek(std::uint32_t value, long offset, std::FILE* stream);
void put_32_le_seek(std::uint32_t value, long offset, std::FILE* stream);
void put_bytes_seek(long offset, std::FILE* stream, const std::uint8_t* data, std::size_t count);

// ---- Padding and text ---------------------------------------------------------

// Writes zero bytes from position up to the next multiple of alignment (each
// byte sought and written on its own) and returns that multiple. A position
// already aligned leaves the stream untouched. Needs position >= 0 and
// alignment >= 1.
long put_zero_pad(long position, long alignment, std::FILE* stream);

// Writes n spaces (as many as |n| for a negative n) and returns the count the
// formatted write reports. Checks nothing.
int put_spaces(std::FILE* stream, int n);
