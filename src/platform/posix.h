// The POSIX forms (Linux, glibc or another C library) of the functions that
// platform.h names. Included by platform.h alone.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// A binary write stream on descriptor fd, which it then owns; null, with
// errno set, if fd is -1 or no stream can be made on it (fd is closed then).
inline std::FILE* write_stream_on(int fd) {
    if (fd == -1) return nullptr;
    std::FILE* const stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

// Opens the file name for binary writing, creating it if missing (read and
// write for all, less the umask) but neither emptying it nor appending to it:
// the stream is at offset 0 and each write lands at its own offset. A file
// that cannot be written as such (append-only, immutable, no permission, a
// folder) is refused here. Null, with errno set, on failure.
inline std::FILE* open_for_writing(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
    return write_stream_on(fd);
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

// Asks for a larger buffer in the pipe or FIFO open on stream, as far as the
// system lets a reader set it (1 MiB, else 256 KiB): a stream scanned as it
// comes is then read in fewer, larger pieces, with fewer switches between
// the writer and the reader. Nothing changes where it cannot be done.
inline void widen_pipe([[maybe_unused]] std::FILE* stream) {
#ifdef F_SETPIPE_SZ
    const int error = errno;
    struct stat st {};
    const int fd = ::fileno(stream);
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::fcntl(fd, F_SETPIPE_SZ, 1 << 20) == -1)
        ::fcntl(fd, F_SETPIPE_SZ, 256 << 10);
    errno = error;
#endif
}

// When the file open on stream was last written: st_mtim, to the nanosecond
// where the file system keeps it so.
inline WriteStamp write_stamp(std::FILE* stream) {
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return WriteStamp{false, 0};
    return WriteStamp{true, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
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

// The file open on stream, read at any offset from any thread without
// moving the stream: the scanner's search ahead. Here pread on the stream's
// descriptor. False where it cannot be offered.
struct OffsetReader {
    int fd;
};

inline bool offset_reader(std::FILE* stream, OffsetReader* reader) {
    reader->fd = ::fileno(stream);
    return reader->fd >= 0;
}

// Reads up to count bytes at offset into buffer; *got is how many came,
// fewer than count only at the file's end or on an error (then false, with
// errno set).
inline bool read_at_offset(const OffsetReader& reader, std::uint64_t offset, std::uint8_t* buffer,
                           std::size_t count, std::size_t* got) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(reader.fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *got = done;
            return n == 0;
        }
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return true;
}

// Threads started while the signals are held take none: a signal that ends
// the process is handled on a thread that was there before, as if there were
// no others (so that a second one waits while the first is handled).
struct HeldSignals {
    sigset_t before;
    bool held;
};

inline HeldSignals hold_signals() {
    HeldSignals h{};
    sigset_t all;
    ::sigfillset(&all);
    h.held = ::pthread_sigmask(SIG_SETMASK, &all, &h.before) == 0;
    return h;
}

inline void release_signals(const HeldSignals& h) {
    if (h.held) ::pthread_sigmask(SIG_SETMASK, &h.before, nullptr);
}

// Threads started from here on get stacks of size bytes instead of the
// system's default (8 MiB each with glibc, which counts against a limit on
// the process's address space, ulimit -v). Where the C library cannot be told,
// they keep the default.
inline void small_thread_stacks([[maybe_unused]] std::size_t size) {
#if defined(__GLIBC__) && !QUORVANE_PORTABLE
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    if (::pthread_attr_setstacksize(&attributes, size) == 0) ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
#endif
}

// How many processors this process may run on: those of its affinity mask
// (taskset, cgroups' cpusets, a batch job pinned to a core), not the
// machine's count; at least 1. Where the mask cannot be read, the
// processors online.
inline unsigned allowed_processors() {
#if defined(__linux__)
    // A mask for up to 4096 processors; a machine with more is told by
    // the count online.
    constexpr int most = 4096;
    cpu_set_t* const set = CPU_ALLOC(most);
    if (set != nullptr) {
        const std::size_t size = CPU_ALLOC_SIZE(most);
        const int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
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

// Each stream is used by one thread alone, so it can skip the lock that every
// read and write otherwise takes.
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

// ---- Splits: folders, links, children and the end of the process -----------
//
// What the scanner's --split needs from the system: a folder made only where
// nothing is, a hard link removed again, a rename that never replaces, the
// splitter started without waiting and several of them waited for, and a
// last step before a signal ends the process.

// Makes the folder path for this user alone (others get in once
// open_folder_to_all is called); false, with errno set (EEXIST where any
// file, folder or link is already there, followed or not), on failure.
inline bool make_private_folder(const char* path) { return ::mkdir(path, 0700) == 0; }

// The umask, read once. Reading it sets it for a moment, so the first read
// must come while no other thread makes a file or starts a program (see
// learn_creation_mask).
inline mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Reads the mask that new files and folders get, before threads start that
// make them.
inline void learn_creation_mask() { creation_mask(); }

// Gives the folder path the access a new folder gets (0777 less the umask).
inline bool open_folder_to_all(const char* path) { return ::chmod(path, 0777 & ~creation_mask()) == 0; }

// Whether anything is at path, a link not followed.
inline bool something_at(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 || errno != ENOENT;
}

// What is at path, a link not followed; other where it cannot be told.
inline Kind kind_at(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return errno == ENOENT ? Kind::none : Kind::other;
    return S_ISREG(st.st_mode)   ? Kind::file
           : S_ISDIR(st.st_mode) ? Kind::folder
           : S_ISLNK(st.st_mode) ? Kind::link
                                 : Kind::other;
}

// Makes link a new hard link to the file that target names (a symbolic
// link at target followed); false, with errno set, where the file system
// has no hard links (FAT, exFAT: EPERM), on another volume (EXDEV), or where
// link is already taken (EEXIST).
inline bool link_file(const char* target, const char* link) {
    return ::linkat(AT_FDCWD, target, AT_FDCWD, link, AT_SYMLINK_FOLLOW) == 0;
}

// Whether a hard link to a file that is open elsewhere goes at once when
// removed: always, on POSIX systems.
inline bool links_go_at_once(const char*) { return true; }

// Removes the name path (a link is removed, never what it leads to);
// false, with errno set, on failure. Safe in a signal handler.
inline bool remove_name(const char* path) { return ::unlink(path) == 0; }

inline bool remove_folder(const char* path) { return ::rmdir(path) == 0; }

// Renames from to to, which must not exist: false with EEXIST (or
// ENOTEMPTY) if anything is there. Where the file system cannot rename
// without replacing, anything at to is looked for first; only an empty
// folder put there between the look and the rename could then be replaced.
inline bool rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    if (something_at(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

// Creates the file path, which must not exist, for writing by this user
// alone; null, with errno set, on failure.
inline std::FILE* create_new_file(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    return write_stream_on(fd);
}

// A started child process, and how it ended: its exit status, or the signal
// that ended it (0 if none did).
struct Child {
    pid_t pid = 0;
};

struct ChildEnd {
    int status;
    int signal;
};

// The read end of a pipe that holds what a child wrote to its standard
// error. A pipe, not a file: its text is kept whole whatever the disk of the
// outputs or the child's own failure, and its size (64 KiB on Linux) holds
// the one line that a report of the splitter is many times over, so that
// the child never waits for it to be read.
struct ChildReport {
    int fd = -1;
};

namespace split_signals {
// The signals a started child is given where the thread that starts it holds
// them all (see children_start_with); null until then.
inline const sigset_t* mask_for_children = nullptr;
inline sigset_t mask_of_the_process;

// Holds every signal until the guard goes: a handler that runs then finds
// a child's place either empty or filled.
struct Hold {
    HeldSignals held = hold_signals();
    Hold() = default;
    ~Hold() { release_signals(held); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};
}  // namespace split_signals

// Starts program with the arguments argv (argv[0] first, then a null) in
// folder as its working folder, with its standard output on the null device,
// its standard error into a new pipe whose read end goes to *report (null:
// the null device too) and its standard input the caller's; no shell is
// involved. A null folder is the caller's. Does not wait. *child is filled in
// before any signal can reach the caller, so that a handler ends every child
// that was started. False, with errno set, if it could not be started (a
// folder it cannot change to, a program that cannot run, no descriptor left
// for the pipe).
inline bool start_in_folder(const char* program, char* const* argv, const char* folder, ChildReport* report,
                            Child* child) {
    int pipe_ends[2] = {-1, -1};
    if (report != nullptr && ::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    const split_signals::Hold hold;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error == 0 && (error = ::posix_spawnattr_init(&attributes)) != 0) ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        if (report != nullptr) ::close(pipe_ends[0]), ::close(pipe_ends[1]);
        errno = error;
        return false;
    }
    // The child starts with the signals the caller had before the hold, or,
    // from a thread that holds them all for good, those the process had.
    error = ::posix_spawnattr_setsigmask(&attributes, split_signals::mask_for_children != nullptr
                                                          ? split_signals::mask_for_children
                                                          : &hold.held.before);
    if (error == 0) error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (error == 0)
        error = report == nullptr ? ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)
                                  : ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    if (error == 0 && folder != nullptr) error = ::posix_spawn_file_actions_addchdir_np(&actions, folder);
    pid_t pid = 0;
    if (error == 0) error = ::posix_spawn(&pid, program, &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (report != nullptr) ::close(pipe_ends[1]);
    if (error != 0) {
        if (report != nullptr) ::close(pipe_ends[0]);
        errno = error;
        return false;
    }
    child->pid = pid;
    if (report != nullptr) {
        ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
        report->fd = pipe_ends[0];
    }
    return true;
}

// Reads into buffer up to size bytes of what the child wrote to its
// standard error and that is there now: the count; 0 once there is no more
// (the child has ended and nothing else holds the pipe's other end, or that
// holder writes nothing now); -1, with errno set, on failure.
inline long read_child_report(const ChildReport& report, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(report.fd, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

inline void close_child_report(ChildReport* report) {
    if (report->fd != -1) ::close(report->fd);
    report->fd = -1;
}

// Starts run(argument) on a thread of its own, never joined, which ends with
// the process; false, with errno set, where no thread can be started.
namespace split_threads {
struct Start {
    void (*run)(void*);
    void* argument;
};
inline void* start(void* given) {
    const Start what = *static_cast<Start*>(given);
    std::free(given);
    what.run(what.argument);
    return nullptr;
}
}  // namespace split_threads

inline bool start_detached_thread(void (*run)(void*), void* argument) {
    auto* const what = static_cast<split_threads::Start*>(std::malloc(sizeof(split_threads::Start)));
    if (what == nullptr) {
        errno = ENOMEM;
        return false;
    }
    *what = split_threads::Start{run, argument};
    pthread_t thread{};
    const int error = ::pthread_create(&thread, nullptr, split_threads::start, what);
    if (error != 0) {
        std::free(what);
        errno = error;
        return false;
    }
    ::pthread_detach(thread);
    return true;
}

// Where threads that take no signals (started while they are held) start
// children: each child starts with the signals that were there before the
// hold, not with every one held. Called with that hold, before the first
// such thread starts; later calls change nothing.
inline void children_start_with(const HeldSignals& held) {
    if (held.held && split_signals::mask_for_children == nullptr) {
        split_signals::mask_of_the_process = held.before;
        split_signals::mask_for_children = &split_signals::mask_of_the_process;
    }
}

// Waits for child to end, and leaves it to be reaped (reap_child): until
// then its process number is not taken by another, and a handler that ends
// it ends no other process. False, with errno set, if the wait failed.
inline bool wait_for_child_to_end(const Child& child) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Reaps a child that has ended: how it ended into *end, and its place
// emptied. A caller whose handler reads the place holds the signals (or
// calls it from a thread that takes none).
inline void reap_child(Child* child, ChildEnd* end) {
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(child->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    *end = got < 0                ? ChildEnd{-1, 0}
           : WIFEXITED(status)    ? ChildEnd{WEXITSTATUS(status), 0}
                                  : ChildEnd{-1, WTERMSIG(status)};
    *child = Child{};
}

// What ended a child that a signal ended, in words ("File size limit
// exceeded").
inline const char* signal_text(int signal) { return ::strsignal(signal); }

// The status with which the system, not the program, ends a child it could
// not load (a shared library that cannot be opened): the program never ran.
constexpr int status_not_loaded = 127;

// Ends a child at once: SIGKILL, which the child cannot have ignored or be
// holding. Safe in a signal handler.
inline void end_child(const Child& child) {
    if (child.pid > 0) ::kill(child.pid, SIGKILL);
}

// Waits for the children just ended to be gone, so that none of them is
// still running once the caller ends. Safe in a signal handler.
inline void await_ended_children(const Child* children, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        int status = 0;
        if (children[i].pid > 0)
            while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
            }
    }
}

// Has last_step run when a signal ends the process: every signal whose
// default action ends it (SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT,
// SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
// SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS and
// the real-time signals), all but SIGKILL, which no program can see. The
// signal then ends it as it would have. All of them are held off while
// last_step runs, so that a second one (a second Ctrl-C, or the same signal
// sent to the whole group) cannot end the process half way through it. A
// signal that the process was started with ignored stays ignored.
// last_step may use only what is safe in a signal handler.
namespace split_signals {
inline void (*last_step)() = nullptr;
// The signals whose default action stops the process, goes on with it or
// does nothing, and those that cannot be caught.
inline bool ends_the_process(int signal) {
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
    }
}
inline void on_signal(int signal) {
    if (last_step != nullptr) last_step();
    last_step = nullptr;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    sigset_t now;
    ::sigemptyset(&now);
    ::sigaddset(&now, signal);
    ::sigprocmask(SIG_UNBLOCK, &now, nullptr);
}
}  // namespace split_signals

inline void before_an_interrupt_ends_the_process(void (*last_step)()) {
    split_signals::last_step = last_step;
    struct sigaction action {};
    action.sa_handler = split_signals::on_signal;
    ::sigfillset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!split_signals::ends_the_process(signal)) continue;
        struct sigaction old {};
        // The C library keeps a few real-time signals of its own, which it
        // refuses here.
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

// ---- Names ------------------------------------------------------------------

// A POSIX system takes every name as it is typed: no name is a device by
// its spelling, none is changed, and case counts.
inline const char* name_refusal(const char*) { return nullptr; }

inline std::string base_name(const char* path) {
    const char* const slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

inline std::string name_key(const std::string& name) { return name; }

inline std::string without_trailing_separators(const char* path) {
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

inline std::string absolute_path(const char* path) {
    std::error_code error;
    std::string full = std::filesystem::absolute(path, error).string();
    return error ? std::string(path) : full;
}

inline bool make_folders(const char* path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) errno = error.value();
    return !error;
}

inline bool folder_names(const char* path, std::vector<std::string>* names) {
    DIR* const folder = ::opendir(path);
    if (folder == nullptr) return false;
    errno = 0;
    for (const dirent* entry; (entry = ::readdir(folder)) != nullptr; errno = 0)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names->push_back(entry->d_name);
    const int error = errno;
    ::closedir(folder);
    errno = error;
    return error == 0;
}

inline bool folder_at(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::vector<std::string> root_folders(const char* path, std::size_t* length) {
    std::size_t at = 0;
    while (path[at] == '/') ++at;
    *length = at;
    return at == 0 ? std::vector<std::string>{} : std::vector<std::string>{"@root"};
}

inline char* option_form(char* arg) { return arg; }

// ---- Reports ----------------------------------------------------------------

inline bool write_at_once(std::FILE* stream, const char* text, std::size_t count) {
    if (std::fflush(stream) != 0) return false;
    const int fd = ::fileno(stream);
    while (count > 0) {
        const ssize_t written = ::write(fd, text, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}
