// The scanner's command line: its options and files, its usage and help,
// and the checks of the files that --split makes before anything is split.
// Private to the scanner.
#pragma once

#include <string>
#include <vector>

#include "scan_split.h"

namespace scan {

// What the command line asks for.
struct Arguments {
    Splitting split;
    std::vector<char*> files;
    bool show_progress = true;
    // Where else the inputs come from (see scan_inputs.h).
    bool recursive = false;            // -r, --recursive
    const char* files_from = nullptr;  // --files-from LIST ("-": standard input)
    bool null_separated = false;       // --null
};

// The status of a usage error, as grep and diff give it: 2, apart from the
// 1 of a file or a split that failed.
constexpr int usage_status = 2;

// The options, anywhere among the files: --split DIR (or --split=DIR), -j N
// (or -jN), --progress, --no-progress (or -q), -r (--recursive),
// --files-from LIST (or --files-from=LIST), --null, --help (-h), --version
// (-V); "--" ends them, and "-" is a file. The last of --progress and
// --no-progress counts. --help and --version answer and end the run; a usage
// error ends it with usage_status.
Arguments take_arguments(int argc, char** argv);

// --split reads each input again: standard input, a FIFO, a socket or a
// character device cannot be. What keeps path from being split, or empty.
std::string read_only_once(const char* path);

// Each of the command line's files that --split cannot read again is
// reported, and the run ends before anything is made.
void refuse_inputs_read_once(const std::vector<char*>& paths);

}  // namespace scan
