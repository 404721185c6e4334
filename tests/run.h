// Runs the built splitter as a user would, in a folder of the test's own, and
// says what a run prints and leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"

struct RunResult {
    int status = -1;  // exit status, or -1 if the process did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// What the run finds around it besides its arguments. By default standard
// input is inherited, standard output and error are captured, and the limits
// and signal dispositions are those of the test.
struct Environment {
    bool closed[3] = {false, false, false};  // standard descriptors closed for the run
    const char* stdout_file = nullptr;        // standard output opened on this file instead of captured
    bool stdout_reader_gone = false;          // standard output is a pipe whose read end is closed
    bool ignore_sigpipe = false;              // SIGPIPE ignored (otherwise at its default)
    long open_files = 0;                      // limit on open descriptors; 0: the test's own
    // Standard output or error opened on this file of the run's folder, with
    // these open flags, instead of captured (the shell's >, >>, 1<>).
    const char* stdout_in_dir = nullptr;
    int stdout_flags = 0;
    const char* stderr_in_dir = nullptr;
    int stderr_flags = 0;
    // On Windows, those files opened as cmd.exe opens the target of >, >> and
    // 2>: sharing reads but not writes, so that the run cannot open them for
    // writing (2> onto the file of > takes the same handle, as 2>&1 does).
    // Otherwise, and always on POSIX systems, opened with every kind of sharing.
    bool standard_files_as_cmd_opens_them = false;
    long file_size_limit = 0;                 // limit on the size of a written file; 0: the test's own
    bool ignore_sigxfsz = false;              // SIGXFSZ ignored (otherwise at its default)
    const char* stdin_file = nullptr;         // standard input opened on this file (a FIFO, say)
    int stdin_descriptor = -1;                // standard input this descriptor of the test's (POSIX only)
};

// Runs the splitter with args (no shell in between) with dir as its working
// folder, and collects what it printed and how it ended. Runs may be started
// from several threads at once.
RunResult run_quorvane(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The same with the splitter started by a wrapper such as valgrind: wrapper is
// the wrapper's path and its options; the splitter's path and args follow.
RunResult run_quorvane_under(const std::vector<std::string>& wrapper, const std::filesystem::path& dir,
                             const std::vector<std::string>& args);

// The same in the given environment.
RunResult run_quorvane_in(const Environment& env, const std::filesystem::path& dir,
                          const std::vector<std::string>& args);

// The same for another program of the build, such as the scanner.
RunResult run_program(const std::string& program, const std::filesystem::path& dir,
                      const std::vector<std::string>& args, const Environment& env = {});

inline const std::string banner = "Quorvane 0.0\n";

// Patterns for the start of a report from the splitter's own checks and from
// the library's (the function name follows the latter).
inline const std::string main_site = "Quorvane\\.cpp:[0-9]+:main";
inline const std::string util_site = "util\\.cpp:[0-9]+:";

// A stream index in the three digits of the output names.
std::string index3(std::uint32_t i);

// What a run that creates n outputs for the input name prints before the chain.
std::string listing(const std::string& name, std::uint32_t n);

// The names of the entries of a folder.
std::set<std::string> files_in(const std::filesystem::path& dir);
