#include "run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifndef QUORVANE_EXE
#error "QUORVANE_EXE must name the splitter under test"
#endif

namespace fs = std::filesystem;

RunResult run_quorvane(const fs::path& dir, const std::vector<std::string>& args) {
    return run_quorvane_under({}, dir, args);
}

RunResult run_quorvane_under(const std::vector<std::string>& wrapper, const fs::path& dir,
                             const std::vector<std::string>& args) {
    // The captured streams live outside dir, so they never show up among the
    // outputs the test inspects.
    TempDir capture;
    const fs::path out_path = capture / "stdout";
    const fs::path err_path = capture / "stderr";

    std::vector<std::string> copies(wrapper);
    copies.push_back(QUORVANE_EXE);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Spawned rather than forked: a fork copies the whole address space of
    // the test, which under AddressSanitizer costs more than the run itself.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned));
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid) throw std::runtime_error("waitpid failed");

    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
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
