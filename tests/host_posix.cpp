#include "host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

RunResult run_process(const std::vector<std::string>& args, const Environment& env, const fs::path& dir,
                      const fs::path& out_path, const fs::path& err_path) {
    // posix_spawn wants pointers to writable strings and a null at the end. The pointers lead into
    // copies, which must not change until the spawn is done.
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // -1 marks that no pipe was made. With one, the read end is closed before the start, so the
    // child's first write already finds no reader.
    int reader_gone[2] = {-1, -1};
    if (env.stdout_reader_gone) {
        if (::pipe(reader_gone) != 0) throw std::runtime_error("pipe failed");
        ::close(reader_gone[0]);
    }

    // Spawned rather than forked: a fork copies the whole address space of
    // the test, which under AddressSanitizer costs more than the run itself.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. The change of folder is
    // added last, so a relative output path still counts from the test's own working folder.
    if (env.stdout_reader_gone) {
        ::posix_spawn_file_actions_adddup2(&actions, reader_gone[1], 1);
        ::posix_spawn_file_actions_addclose(&actions, reader_gone[1]);
    } else if (env.stdout_file != nullptr) {
        ::posix_spawn_file_actions_addopen(&actions, 1, env.stdout_file, O_WRONLY, 0);
    } else if (env.stdout_in_dir != nullptr) {
        ::posix_spawn_file_actions_addopen(&actions, 1, (dir / env.stdout_in_dir).c_str(), env.stdout_flags, 0600);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (env.stderr_in_dir != nullptr)
        ::posix_spawn_file_actions_addopen(&actions, 2, (dir / env.stderr_in_dir).c_str(), env.stderr_flags, 0600);
    else
        ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A descriptor given for standard input replaces the file, since its action comes later.
    if (env.stdin_file != nullptr) ::posix_spawn_file_actions_addopen(&actions, 0, env.stdin_file, O_RDONLY, 0);
    if (env.stdin_descriptor != -1) ::posix_spawn_file_actions_adddup2(&actions, env.stdin_descriptor, 0);
    // Closing comes after the opens, so an output file is still created even when its descriptor
    // is then closed.
    for (int fd = 0; fd < 3; ++fd)
        if (env.closed[fd]) ::posix_spawn_file_actions_addclose(&actions, fd);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    // The child takes SIGPIPE and SIGXFSZ at their defaults unless asked
    // otherwise; an ignored signal is inherited, so the test ignores them
    // around the spawn.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Signals in this set go back to their defaults in the child; one left out keeps the ignored
    // state it inherits.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (!env.ignore_sigpipe) sigaddset(&defaults, SIGPIPE);
    if (!env.ignore_sigxfsz) sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The dispositions and limits below belong to the whole test process, so
    // one spawn at a time changes them.
    static std::mutex spawning;
    std::unique_lock<std::mutex> one_at_a_time(spawning);
    struct sigaction ignore {}, previous_pipe {}, previous_xfsz {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
    ::sigaction(SIGXFSZ, &ignore, &previous_xfsz);
    // Limits on descriptors and file size are inherited too.
    rlimit files{}, saved_files{}, size{}, saved_size{};
    ::getrlimit(RLIMIT_NOFILE, &saved_files);
    // Only the soft limit changes, so the saved value can be set again without privileges. A 0 in
    // env leaves the limit as it is.
    files = saved_files;
    if (env.open_files != 0) files.rlim_cur = static_cast<rlim_t>(env.open_files);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_FSIZE, &saved_size);
    size = saved_size;
    if (env.file_size_limit != 0) size.rlim_cur = static_cast<rlim_t>(env.file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &size);

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, so the result is kept until
    // the settings are restored and then given to strerror.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);

    ::setrlimit(RLIMIT_FSIZE, &saved_size);
    ::setrlimit(RLIMIT_NOFILE, &saved_files);
    ::sigaction(SIGXFSZ, &previous_xfsz, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    one_at_a_time.unlock();
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (reader_gone[1] != -1) ::close(reader_gone[1]);
    if (spawned != 0) throw std::runtime_error(std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned));
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");

    RunResult r;
    // An exit with 1 gives status 1 and signal 0; an end by SIGPIPE gives status -1 and signal
    // SIGPIPE.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return r;
}

std::size_t name_max(const fs::path& dir) {
    // pathconf gives -1 both on an error and where there is no limit; either one throws.
    const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (longest <= 0) throw std::runtime_error("pathconf failed for " + dir.string());
    return static_cast<std::size_t>(longest);
}

bool open_pipe(std::FILE** read_end, std::FILE** write_end) {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    *read_end = ::fdopen(ends[0], "rb");
    *write_end = ::fdopen(ends[1], "wb");
    return *read_end != nullptr && *write_end != nullptr;
}

std::FILE* open_write_spy(const WriteSpy* on_write) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buf, std::size_t n) -> ssize_t {
        (*static_cast<const WriteSpy*>(cookie))(buf, n);
        // Reporting all n bytes as taken keeps the C library from seeing a short write.
        return static_cast<ssize_t>(n);
    };
    std::FILE* const s = ::fopencookie(const_cast<WriteSpy*>(on_write), "w", io);
    if (s != nullptr) std::setvbuf(s, nullptr, _IONBF, 0);
    return s;
}

// Mode "wb" creates the file or empties one already there, so its old contents are lost.
std::FILE* open_failing_reader(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* open_scratch_stream() { return std::tmpfile(); }

void set_environment(const char* name, const char* value) {
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

bool case_runs_here(const std::string&, const char*) { return true; }

struct FifoFeeder::Writer {
    fs::path fifo;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;  // the thread's open has returned; under lock
};

FifoFeeder::FifoFeeder(const fs::path& fifo, Bytes bytes) : writer_(new Writer) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_->fifo = fifo;
    writer_->thread = std::thread([fifo, bytes = std::move(bytes), w = writer_.get()] {
        // A reader that stops early must not end the test by SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Blocks until a reader opens the FIFO: the program under test, or
        // the destructor once the run is over without one.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        {
            const std::lock_guard<std::mutex> hold(w->lock);
            w->opened = true;
        }
        w->changed.notify_all();
        if (fd == -1) return;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

// The run is over: a reader of our own releases a writer still waiting in
// its open, and, closed once that open has returned, ends any write still
// waiting for room with EPIPE.
FifoFeeder::~FifoFeeder() {
    const int fd = ::open(writer_->fifo.c_str(), O_RDONLY | O_NONBLOCK);
    {
        std::unique_lock<std::mutex> hold(writer_->lock);
        writer_->changed.wait(hold, [this] { return writer_->opened; });
    }
    if (fd != -1) ::close(fd);
    writer_->thread.join();
}

int inherited_descriptors(int limit) {
    int count = 0;
    // With limit 6, descriptor 3 open, 4 marked close-on-exec and 5 not open, the count is 1.
    for (int fd = 3; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) == 0) ++count;
    }
    return count;
}

std::string bytes_at_start(std::FILE* stream, std::size_t count) {
    std::string text(count, '\0');
    // pread leaves the file offset alone. Bytes still in the stream's buffer are not seen; a
    // shorter file gives a shorter string, and a failed read an empty one.
    const ssize_t n = ::pread(::fileno(stream), text.data(), text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text;
}
