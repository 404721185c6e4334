// Quorvane-scan: finds every container inside larger files and lists them;
// with --split, has Quorvane split each complete one into a folder of its own.
//
//   Quorvane-scan [--split DIR] [-j N] [-q] [--] FILE...
//
// The input is read once, forward, in large blocks: a file, a pipe and a
// device are read alike. The parts, in the order the bytes flow:
//
//   scan_input      where the blocks come from (the window, the searchers
//                   ahead of it, a stream's reader) and the lead-ins in them
//   scan_rules.h    the rules of a find: the zero mask, the lead-in, the
//                   first chunk, a step along the chain, the block's end
//   scan_walks      the walks along the chains, the order of the finds and
//                   the memory bound; each settled find goes to the output
//   scan_output     where the lines go: the listing's buffer, its
//                   formatter threads, the splits' queue
//   scan_format     the listing's text
//   scan_split      --split
//   scan_command_line  the options
//
// and here, a run: each file's scan, from its header to its summary.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "platform.h"
#include "progress.h"
#include "scan_command_line.h"
#include "scan_format.h"
#include "scan_input.h"
#include "scan_output.h"
#include "scan_split.h"
#include "scan_walks.h"
#include "standard_descriptors.h"
#include "standard_output.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

using namespace scan;

// Scans the input from its start, reading it once, and lists what it holds.
void scan_input(const char* file, int line, const char* function, Input& in, Finds& finds, Output& out) {
    Window& w = in.window;
    open_window(file, line, function, in);
    flush_listing();
    // A small file is scanned sooner than threads start: a batch of many
    // takes no thread for any; nor does a scan on one processor.
    if (threads_pay(in)) start_writer(out, !in.again);
    start_search(in);
    std::size_t next = 0;  // every offset before bytes[next] is tried
    for (;;) {
        std::size_t keep = next < w.length ? next : w.length;
        if (!finds.open.empty()) {
            const std::uint64_t first = finds.open.first().position;
            if (first < w.base + keep) keep = static_cast<std::size_t>(first - w.base);
        }
        refill(file, line, function, in, keep);
        if (in.unreadable) break;
        next -= keep;
        // Every lead-in before found_to is found: its zero run starts before
        // the block's last 19 bytes.
        const std::size_t runs_before = block_runs_before(w.length, w.at_end);
        next = take_lead_ins(in, finds, next, runs_before);
        finds.found_to = w.at_end ? unknown_size : w.base + block_takes_all_before(runs_before);
        walk_on(finds, window_view(in));
        list_settled(finds, out);
        keep_within_bound(file, line, function, finds, in, out);
        if (in.unreadable) break;
        flush_listing();
        progress::update(out.meter, w.end(), finds.tally.complete + finds.tally.cut + finds.tally.broken);
        // What a stream's scan has settled is seen at once, not when it ends.
        end_block(out, !in.again);
        if (w.at_end) break;
    }
    // The searchers end, and the writer has written every line.
    close_window(in);
    end_writer(out);
}

// Scans the input at path ("-": standard input) and lists what it holds; a
// file that cannot be opened or read is reported and left, false.
bool scan_file(const char* file, int line, const char* function, const char* path, bool show_progress, Splitting& split,
               const StandardFiles& standard, Tally* tally) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE* const in = standard_input ? stdin : open_input(path);
    if (in == nullptr) {
        note_system_error(file, line, function, naming("fopen input", path));
        return false;
    }
    FileIdentity opened{};
    if (!identify_stream(in, &opened))
        report_message(file, line, function, (naming("input", path) + std::string(": cannot tell which file it is")).c_str());
    refuse_standard_file(file, line, function, standard, opened, "the input", printable(path).c_str());
    if (split.dir != nullptr && standard_input) report_message(file, line, function, "--split needs a named file");
    std::uint64_t size = 0;
    const bool again = seekable_size(in, &size);
    const WriteStamp written = write_stamp(in);
    if (!again && split.dir != nullptr) report_message(file, line, function, naming("--split cannot read again", path));
    if (!again) widen_pipe(in);
    print_header(path);
    if (split.dir != nullptr) begin_splits(split, path, printable(base_name(path)), opened);
    Input input{.path = path, .in = in, .known = again ? size : unknown_size, .again = again};
    Finds finds{};
    Output out{.split = &split};
    const std::uint64_t total = again ? size : progress::unknown_total;
    out.meter = show_progress ? progress::start(total) : progress::start_on(nullptr, 0, total, 0, {});
    scan_input(file, line, function, input, finds, out);
    progress::finish(out.meter);
    if (split.dir != nullptr) end_splits(split, &finds.tally.split, &finds.tally.split_failed);
    flush_listing();
    std::fflush(stdout);
    FileIdentity after{};
    if (input.unreadable) {
        print_unreadable(path, input.window.end());
    } else if (again && identify_stream(in, &after) && after.is_regular && after.size != size) {
        print_changed_size(path, size, after.size, input.known);
    } else if (again && written_since(in, written)) {
        print_changed_in_place(path);
    }
    if (in != stdin) std::fclose(in);
    print_summary(path, finds.tally, split.dir != nullptr);
    *tally = finds.tally;
    return !input.unreadable;
}

}  // namespace

int main(int argc, char** argv) {
    // 0. No input may take the place of a closed standard descriptor, the
    // listing's lines end in "\n" alone, standard input gives its bytes as
    // they are, and standard output and error are never an input: every
    // one named is refused before anything is printed (and each is checked
    // again as it is opened).
    hold_closed_standard_descriptors(UTIL_HERE);
    print_lines_as_written();
    read_standard_input_as_is();
    progress::hold_standard_error();
    const StandardFiles standard = identify_standard_files(UTIL_HERE);

    // 1. Arguments: options anywhere among the files, "--" before files
    // only; --help and --version answer and end the run.
    Arguments arguments = take_arguments(UTIL_HERE, argc, argv);
    Splitting& split = arguments.split;
    const std::vector<char*>& files = arguments.files;
    for (const char* const path : files) {
        if (const char* const why = name_refusal(path))
            report_message(UTIL_HERE, (naming("fopen input", path) + std::string(": ") + why).c_str());
        FileIdentity named{};
        const bool standard_input = std::strcmp(path, "-") == 0;
        if (standard_input ? identify_descriptor(0, &named) : identify_path(path, &named))
            refuse_standard_file(UTIL_HERE, standard, named, "the input", printable(path).c_str());
    }

    // 2. For --split, before the folder is made: inputs that can be read
    // again, whose outputs cannot meet, and a splitter beside this program
    // that runs. Then the folder, and from there on no interrupt leaves a
    // link to an input behind.
    if (split.dir != nullptr) {
        if (const char* const why = name_refusal(split.dir))
            report_message(UTIL_HERE, (naming("mkdir", split.dir) + std::string(": ") + why).c_str());
        refuse_inputs_read_once(UTIL_HERE, files);
        check_base_names(UTIL_HERE, files);
        split.quorvane = splitter_beside(UTIL_HERE);
        split.dir_shown = printable(without_trailing_separators(split.dir));
        if (std::any_of(files.begin(), files.end(), something_at) && !make_folders(split.dir))
            report_system_error(UTIL_HERE, naming("mkdir", split.dir));
        remove_links_before_an_interrupt();
    }

    // 3. Each file in turn: its listing and its summary. A file that cannot
    // be opened or read is reported and the others are still scanned.
    // Out of memory for what a scan holds, the run ends with its report;
    // what was listed before is written.
    bool failed = false;
    try {
        for (const char* const path : files) {
            Tally tally;
            if (!scan_file(UTIL_HERE, path, arguments.show_progress, split, standard, &tally)) {
                failed = true;
                continue;
            }
            failed |= tally.split_failed != 0;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        report_system_error(UTIL_HERE, "malloc");
    }

    // 4. The whole listing written; 1 if a file could not be opened or read,
    // or a split failed.
    check_standard_output(UTIL_HERE);
    return failed ? 1 : 0;
}
