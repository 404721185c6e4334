// The scanner's command line (see scan_command_line.h).
#include "scan_command_line.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "scan_format.h"
#include "standard_output.h"
#include "util.h"

namespace fs = std::filesystem;

namespace scan {

void refuse_inputs_read_once(const char* file, int line, const char* function, const std::vector<char*>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (std::strcmp(paths[i], "-") == 0) report_message(file, line, function, "--split needs a named file");
        std::error_code error;
        const fs::file_type type = fs::status(paths[i], error).type();
        if (type == fs::file_type::fifo || type == fs::file_type::socket || type == fs::file_type::character)
            report_message(file, line, function, naming("--split cannot read again", paths[i]));
    }
}

namespace {

// The number of splits to run at once: a whole number from 1 to max_jobs.
unsigned jobs_of(const char* file, int line, const char* function, const char* text) {
    unsigned jobs = 0;
    const char* const end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, jobs);
    if (error != std::errc{} || at != end || jobs == 0 || jobs > max_jobs)
        report_message(file, line, function, naming("-j takes a number of splits from 1 to 64, not", text));
    return jobs;
}

// The command line's usage, and where to learn more: on standard output
// for --help, on standard error before a usage error (with its cause).
void print_usage(std::FILE* stream) {
    std::fputs("usage: Quorvane-scan [--split DIR] [-j N] [-q] [--] FILE...", stream);
    std::fputc('\n', stream);
}

[[noreturn]] void usage_error(const char* why, const char* argument) {
    std::fflush(stdout);
    print_usage(stderr);
    std::fprintf(stderr, "Quorvane-scan: %s%s; try 'Quorvane-scan --help'\n", why, printable(argument).c_str());
    std::exit(1);
}

void print_help() {
    print_usage(stdout);
    std::fputs("Lists every Quorvane container inside each FILE (-: standard input).\n"
               "  --split DIR, --split=DIR  split each complete one into DIR/<hex offset>/\n"
               "  -j N, -jN                 run up to N splits at once (default: one per processor)\n"
               "  --progress                show a progress line on a terminal (the default)\n"
               "  --no-progress, -q         show no progress line\n"
               "  --help                    show this help\n"
               "  --version                 show the version\n"
               "  --                        every argument after it is a FILE\n",
               stdout);
}

}  // namespace

Arguments take_arguments(const char* file, int line, const char* function, int argc, char** argv) {
    Arguments arguments;
    Splitting* const split = &arguments.split;
    bool* const show_progress = &arguments.show_progress;
    std::vector<char*>* const files = &arguments.files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char* const arg = options ? option_form(argv[i]) : argv[i];
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            files->push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (std::strcmp(arg, "--help") == 0) {
            print_help();
            check_standard_output(file, line, function);
            std::exit(0);
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("Quorvane-scan %s\n", QUORVANE_VERSION);
            check_standard_output(file, line, function);
            std::exit(0);
        } else if (std::strcmp(arg, "--progress") == 0) {
            *show_progress = true;
        } else if (std::strcmp(arg, "--no-progress") == 0 || std::strcmp(arg, "-q") == 0) {
            *show_progress = false;
        } else if (std::strcmp(arg, "--split") == 0) {
            if (i + 1 == argc) usage_error("--split needs a folder", "");
            split->dir = argv[++i];
        } else if (std::strncmp(arg, "--split=", 8) == 0) {
            split->dir = arg + 8;
        } else if (std::strcmp(arg, "-j") == 0) {
            if (i + 1 == argc) usage_error("-j needs a number", "");
            split->jobs = jobs_of(file, line, function, argv[++i]);
        } else if (std::strncmp(arg, "-j", 2) == 0) {
            split->jobs = jobs_of(file, line, function, arg + 2);
        } else {
            usage_error("unknown option (-- before a FILE that starts with -) ", arg);
        }
    }
    if (files->empty()) usage_error("no FILE to scan", "");
    if (split->dir != nullptr && split->dir[0] == '\0') usage_error("--split needs a folder", "");
    return arguments;
}

void check_base_names(const char* file, int line, const char* function, const std::vector<char*>& paths) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!seen.insert(name_key(base_name(paths[i]))).second)
            report_message(file, line, function, naming("two inputs to split share the base name of", paths[i]));
}


}  // namespace scan
