// The scanner's command line: its options and files, its usage and help,
// and the checks of the files that --split makes before anything is split.
// Private to the scanner.
#pragma once

#include <vector>

#include "scan_split.h"

namespace scan {

// What the command line asks for.
struct Arguments {
    Splitting split;
    std::vector<char*> files;
    bool show_progress = true;
    // The listing's form: --json, or the text with -H.
    bool json = false;
    bool with_filename = false;
};

// The options, anywhere among the files: --split DIR (or --split=DIR), -j N
// (or -jN), --progress, --no-progress (or -q), --help, --version; "--" ends
// them, and "-" is a file. The last of --progress and --no-progress counts.
// --help and --version answer and end the run; a usage error ends it with
// status 1.
Arguments take_arguments(const char* file, int line, const char* function, int argc, char** argv);

// --split reads each input again: standard input, a FIFO, a socket or a
// character device cannot be.
void refuse_inputs_read_once(const char* file, int line, const char* function, const std::vector<char*>& paths);

// Two inputs of one base name would split into the same output names.
void check_base_names(const char* file, int line, const char* function, const std::vector<char*>& paths);

}  // namespace scan
