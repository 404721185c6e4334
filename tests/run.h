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
    std::string out;
    std::string err;
};

// Runs the splitter with args (no shell in between) with dir as its working
// folder, and collects what it printed and how it ended.
RunResult run_quorvane(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The same with the splitter started by a wrapper such as valgrind: wrapper is
// the wrapper's path and its options; the splitter's path and args follow.
RunResult run_quorvane_under(const std::vector<std::string>& wrapper, const std::filesystem::path& dir,
                             const std::vector<std::string>& args);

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
