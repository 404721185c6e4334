#include "run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifndef QUORVANE_EXE
#error "QUORVANE_EXE must name the splitter under test"
#endif
#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the splitter, or be empty"
#endif

namespace fs = std::filesystem;

RunResult run_quorvane(const fs::path& dir, const std::vector<std::string>& args) {
    return run_quorvane_under({}, dir, args);
}

namespace {

// The emulator's words, split at spaces: empty on a native build, the
// splitter's emulator on a cross build (qemu-s390x -L /usr/s390x-linux-gnu).
std::vector<std::string> emulator() {
    std::vector<std::string> words;
    std::istringstream line(QUORVANE_EMULATOR);
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

RunResult spawn(const std::string& program, const std::vector<std::string>& wrapper, const Environment& env,
                const fs::path& dir, const std::vector<std::string>& args) {
    // The captured streams live outside dir, so they never show up among the
    // outputs the test inspects.
    TempDir capture;
    const fs::path out_path = capture / "stdout";
    const fs::path err_path = capture / "stderr";

    std::vector<std::string> copies(wrapper);
    for (std::string& word : emulator()) copies.push_back(std::move(word));
    copies.push_back(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int reader_gone[2] = {-1, -1};
    if (env.stdout_reader_gone) {
        if (::pipe(reader_gone) != 0) throw std::runtime_error("pipe failed");
        ::close(reader_gone[0]);
    }

    // Spawned rather than forked: a fork copies the whole address space of
    // the test, which under AddressSanitizer costs more than the run itself.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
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
    if (env.stdin_file != nullptr) ::posix_spawn_file_actions_addopen(&actions, 0, env.stdin_file, O_RDONLY, 0);
    for (int fd = 0; fd < 3; ++fd)
        if (env.closed[fd]) ::posix_spawn_file_actions_addclose(&actions, fd);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    // The child takes SIGPIPE and SIGXFSZ at their defaults unless asked
    // otherwise; an ignored signal is inherited, so the test ignores them
    // around the spawn.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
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
    files = saved_files;
    if (env.open_files != 0) files.rlim_cur = static_cast<rlim_t>(env.open_files);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_FSIZE, &saved_size);
    size = saved_size;
    if (env.file_size_limit != 0) size.rlim_cur = static_cast<rlim_t>(env.file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &size);

    pid_t pid = 0;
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
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    if (fs::exists(out_path)) r.out = read_text(out_path);
    if (fs::exists(err_path)) r.err = read_text(err_path);
    return r;
}

}  // namespace

RunResult run_quorvane_under(const std::vector<std::string>& wrapper, const fs::path& dir,
                             const std::vector<std::string>& args) {
    return spawn(QUORVANE_EXE, wrapper, Environment{}, dir, args);
}

RunResult run_quorvane_in(const Environment& env, const fs::path& dir, const std::vector<std::string>& args) {
    return spawn(QUORVANE_EXE, {}, env, dir, args);
}

RunResult run_program(const std::string& program, const fs::path& dir, const std::vector<std::string>& args,
                      const Environment& env) {
    return spawn(program, {}, env, dir, args);
}

std::string index3(std::uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03u", i);
    return text;
}

std::string listing(const std::string& name, std::uint32_t n) {
    std::string out = banner;
    for (std::uint32_t i = 0; i < n; ++i) out += std::to_string(i) + ": " + name + "_" + index3(i) + "\n";
    return out;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}
