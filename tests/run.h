// Runs the built splitter as a user would, in a folder of the test's own.
#pragma once

#include <filesystem>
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
