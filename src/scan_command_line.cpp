// The scanner's command line (see scan_command_line.h).
#include "scan_command_line.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "scan_format.h"
#include "scan_report.h"
#include "standard_output.h"
#include "util.h"

namespace fs = std::filesystem;

namespace scan {

// The test for "-" comes first because it stands for standard input and names no file that status
// could look up.
std::string read_only_once(const char* path) {
    if (std::strcmp(path, "-") == 0) return "--split cannot read standard input again";
    std::error_code error;
    // With an error_code, status reports trouble in its result instead of throwing. It follows
    // symbolic links, so a link to a FIFO counts as a FIFO. A path that does not exist matches
    // none of the types below and gets the empty answer: a missing file is not refused here.
    const fs::file_type type = fs::status(path, error).type();
    if (type == fs::file_type::fifo || type == fs::file_type::socket || type == fs::file_type::character)
        return "--split cannot read it again";
    return "";
}

void refuse_inputs_read_once(const std::vector<char*>& paths) {
    for (const char* const path : paths) {
        const std::string why = read_only_once(path);
        if (!why.empty()) fail_run(path, why);
    }
}

namespace {

// Declared ahead of its definition because jobs_of calls it; [[noreturn]] tells the compiler here
// already that jobs_of does not go on after the call.
[[noreturn]] void usage_error(const char* why, const char* argument);

// The number of splits to run at once: a whole number from 1 to max_jobs.
unsigned jobs_of(const char* text) {
    unsigned jobs = 0;
    const char* const end = text + std::strlen(text);
    // from_chars skips no blanks and takes no sign for an unsigned number, so " 4", "+4" and "-4"
    // all fail. An empty text fails too, and a number too large for unsigned gives an error
    // instead of wrapping.
    const auto [at, error] = std::from_chars(text, end, jobs);
    // "4x" parses as 4 but stops at the x, so at != end refuses it. The 64 in the message is
    // written out, so a change of max_jobs needs a change here too.
    if (error != std::errc{} || at != end || jobs == 0 || jobs > max_jobs)
        usage_error("-j takes a number of splits from 1 to 64, not ", text);
    return jobs;
}

// The command line's usage, and where to learn more: on standard output
// for --help, on standard error before a usage error (with its cause).
void print_usage(std::FILE* stream) {
    std::fputs("usage: Quorvane-scan [--split DIR] [-j N] [-q] [-r] [--files-from LIST [--null]] [--] FILE...", stream);
    std::fputc('\n', stream);
}

[[noreturn]] void usage_error(const char* why, const char* argument) {
    // What standard output still holds goes out first, so that the two streams keep their order
    // where they share a terminal or a file.
    std::fflush(stdout);
    print_usage(stderr);
    // The argument comes from the user and goes through printable, so a newline in it cannot break
    // the message; callers with nothing to quote pass "".
    std::fprintf(stderr, "Quorvane-scan: %s%s; try 'Quorvane-scan --help'\n", why, printable(argument).c_str());
    std::exit(usage_status);
}

void print_help() {
    print_usage(stdout);
    std::fputs("Lists every Quorvane container inside each FILE (-: standard input).\n"
               "  --split DIR, --split=DIR  split each complete one into DIR/<FILE>/<hex offset>/\n"
               "  -j N, -jN                 run up to N splits at once (default: one per processor)\n"
               "  --progress                show a progress line on a terminal (the default)\n"
               "  --no-progress, -q         show no progress line\n"
               "  -r, --recursive           scan every file in each FILE that is a folder\n"
               "  --files-from LIST         scan the files LIST names, one a line (-: standard input)\n"
               "  --null                    the names in LIST end in NUL bytes instead\n"
               "  -h, --help                show this help\n"
               "  -V, --version             show the version\n"
               "  --                        every argument after it is a FILE\n"
               "Exit status: 0 if every file was scanned, 1 if one or a split failed, 2 for a usage error.\n",
               stdout);
}

}  // namespace

// Goes over the arguments once, then makes the checks that involve several options, as these may
// come in any order. Where an option is repeated, the last value stays. The result holds pointers
// to the argument strings, not copies, so those strings must outlive it.
Arguments take_arguments(int argc, char** argv) {
    Arguments arguments;
    Splitting* const split = &arguments.split;
    bool* const show_progress = &arguments.show_progress;
    std::vector<char*>* const files = &arguments.files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char* const arg = options ? option_form(argv[i]) : argv[i];
        // An empty argument is a FILE as well: its first character is the NUL, not '-', and arg[1]
        // is then not read.
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            files->push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            // The "--" itself is not kept, and a second one is taken as a FILE.
            options = false;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            // Answered as soon as it is met: "--help --bogus" prints the help, while "--bogus
            // --help" is a usage error.
            print_help();
            if (!standard_output_written()) fail_run_system("standard output");
            std::exit(0);
        } else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
            std::printf("Quorvane-scan %s\n", QUORVANE_VERSION);
            if (!standard_output_written()) fail_run_system("standard output");
            std::exit(0);
        } else if (std::strcmp(arg, "--progress") == 0) {
            *show_progress = true;
        } else if (std::strcmp(arg, "--no-progress") == 0 || std::strcmp(arg, "-q") == 0) {
            *show_progress = false;
        } else if (std::strcmp(arg, "--split") == 0) {
            // Checked before the step to the next argument, as argv[argc] is a null pointer. The
            // value is taken whatever it looks like: "--split -q" names a folder "-q".
            if (i + 1 == argc) usage_error("--split needs a folder", "");
            split->dir = argv[++i];
        } else if (std::strncmp(arg, "--split=", 8) == 0) {
            // "--split=" is 8 characters long; an empty rest passes here and is refused after the
            // loop.
            split->dir = arg + 8;
        } else if (std::strcmp(arg, "-j") == 0) {
            if (i + 1 == argc) usage_error("-j needs a number", "");
            split->jobs = jobs_of(argv[++i]);
        } else if (std::strncmp(arg, "-j", 2) == 0) {
            // Reached by whatever else starts with "-j": "-j8" gives "8", and "-jx" is reported as
            // a bad number, not as an unknown option.
            split->jobs = jobs_of(arg + 2);
        // ---- The sources of inputs: folders and lists ----
        } else if (std::strcmp(arg, "-r") == 0 || std::strcmp(arg, "--recursive") == 0) {
            arguments.recursive = true;
        } else if (std::strcmp(arg, "--files-from") == 0) {
            if (i + 1 == argc) usage_error("--files-from needs a file", "");
            arguments.files_from = argv[++i];
        } else if (std::strncmp(arg, "--files-from=", 13) == 0) {
            arguments.files_from = arg + 13;
        } else if (std::strcmp(arg, "--null") == 0) {
            arguments.null_separated = true;
        // ---- (end of the sources of inputs)
        } else {
            // Short options cannot be joined, so "-qr" ends up here.
            usage_error("unknown option ", (std::string(arg) + " (a FILE whose name starts with - goes after --)").c_str());
        }
    }
    // ---- The sources of inputs: what they need
    if (arguments.files_from != nullptr && arguments.files_from[0] == '\0') usage_error("--files-from needs a file", "");
    // Tested only after the loop, so that --null may stand before --files-from.
    if (arguments.null_separated && arguments.files_from == nullptr) usage_error("--null is for the names of --files-from", "");
    // Standard input can be read through only once, so it cannot give both the list of names and
    // the bytes of a FILE.
    if (arguments.files_from != nullptr && std::strcmp(arguments.files_from, "-") == 0)
        for (const char* const named : *files)
            if (std::strcmp(named, "-") == 0) usage_error("--files-from - and - both read standard input", "");
    // A list alone is enough; whether it names any file is not known yet.
    if (files->empty() && arguments.files_from == nullptr) usage_error("no FILE to scan", "");
    // ---- (end)
    if (split->dir != nullptr && split->dir[0] == '\0') usage_error("--split needs a folder", "");
    return arguments;
}


}  // namespace scan
