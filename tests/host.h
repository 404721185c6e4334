// What the tests need from the system they run on: starting a process with
// its standard streams set up, the null device, pipes, scratch streams, the
// environment, and the errors the C library gives for the same failures. One
// form for POSIX systems (host_posix.cpp), one for Windows (host_windows.cpp);
// the tests themselves read the same on both.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "run.h"

#ifndef _WIN32
#include <csignal>
#endif

// POSIX alone has FIFOs, symbolic links any user may make, devices such as
// /dev/full and /dev/zero, limits to lower, signals, and closing a descriptor
// before a program starts. A test that rests on one of them skips elsewhere,
// saying which.
//
// Where the two C libraries fail differently, the constants say how: a seek
// on a pipe fails with pipe_seek_error, a write into a pipe whose reader has gone with
// broken_pipe_error where broken_pipe_signal (0: none) does not end the
// writer first; a write past the file size limit ends the writer by
// file_too_large_signal. setvbuf takes no buffer of fewer than
// smallest_stream_buffer bytes.
#ifdef _WIN32
inline constexpr bool posix_host = false;
inline constexpr const char* null_device = "NUL";
inline constexpr int pipe_seek_error = EINVAL;
inline constexpr std::size_t smallest_stream_buffer = 2;
inline constexpr int broken_pipe_signal = 0;
inline constexpr int broken_pipe_error = EINVAL;
inline constexpr int file_too_large_signal = 0;
#else
inline constexpr bool posix_host = true;
inline constexpr const char* null_device = "/dev/null";
inline constexpr int pipe_seek_error = ESPIPE;
inline constexpr std::size_t smallest_stream_buffer = 1;
inline constexpr int broken_pipe_signal = SIGPIPE;
inline constexpr int broken_pipe_error = EPIPE;
inline constexpr int file_too_large_signal = SIGXFSZ;
#endif
// Both tools tell a name too long and a folder where a file was wanted as
// the same errors on every platform.
inline constexpr int name_too_long_error = ENAMETOOLONG;
inline constexpr int folder_open_error = EISDIR;

// Runs argv[0] with the rest of argv as its arguments (no shell in between),
// with dir as its working folder and its standard output and error written to
// out_path and err_path (standard output as env says), and says how it ended.
// Throws std::runtime_error when the process cannot be started or the
// environment asks for what the system does not have.
RunResult run_process(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& dir,
                      const std::filesystem::path& out_path, const std::filesystem::path& err_path);

// The longest file name that the file system of the folder takes.
std::size_t name_max(const std::filesystem::path& dir);

// The two ends of a new pipe as streams, for reading and for writing; false
// if the system gives no pipe.
bool open_pipe(std::FILE** read_end, std::FILE** write_end);

// A stream for writing, without a buffer of its own, that hands each write it
// takes to on_write in one call; null where the C library cannot make such a
// stream (glibc's fopencookie makes it). on_write outlives the stream.
using WriteSpy = std::function<void(const char* data, std::size_t size)>;
std::FILE* open_write_spy(const WriteSpy* on_write);

// A new stream on the file at path whose reads fail with EBADF, setting its
// error indicator: one opened only for writing, or on Windows, whose C
// library then fails the read without an error number, one whose descriptor
// is closed under it.
std::FILE* open_failing_reader(const std::filesystem::path& path);

// A new empty file open for reading and writing, removed once closed: what
// std::tmpfile gives, which on Windows makes its file in the root folder of
// the drive, where a user may not write.
std::FILE* open_scratch_stream();

// Sets an environment variable for this process and those it starts; a null
// value removes it.
void set_environment(const char* name, const char* value);

// Where a case of a table rests on what POSIX alone has (posix_reason says
// what) and this system has not, says so on standard output and gives false.
bool case_runs_here(const std::string& what, const char* posix_reason);

// Feeds bytes into a FIFO made at the path once a reader has opened it, so
// that the splitter reads its input from a pipe; when it is destroyed
// without a reader having come, it ends at once. The FIFO must still be
// there then (made in a folder that outlives the feeder). Throws where there
// are no FIFOs.
class FifoFeeder {
public:
    FifoFeeder(const std::filesystem::path& fifo, Bytes bytes);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
};

// Descriptors below limit that this process hands down to those it starts
// besides the standard three; each takes a place an output could have had.
int inherited_descriptors(int limit);

// Up to count bytes from the start of the file under stream, read past the
// stream and its buffer, which stay as they are.
std::string bytes_at_start(std::FILE* stream, std::size_t count);
