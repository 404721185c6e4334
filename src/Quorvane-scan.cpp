// Quorvane-scan: finds every container inside larger files and lists them;
// with --split, has Quorvane split each complete one into a folder of its own.
//
//   Quorvane-scan [--split DIR] [-j N] [-q] [-r] [--files-from LIST [--null]] [--] FILE...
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
//   scan_format     the listing's form, and its text
//   scan_json       the listing as JSON Lines (--json)
//   scan_split      --split
//   scan_command_line  the options
//   scan_inputs     the inputs: the files named, folders walked, lists read
//   scan_report     the reports
//
// and here, a run: each file's scan, from its header to its summary.

#include <algorithm>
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
#include "scan_inputs.h"
#include "scan_output.h"
#include "scan_report.h"
#include "scan_split.h"
#include "scan_walks.h"
#include "standard_descriptors.h"
#include "standard_output.h"

namespace fs = std::filesystem;

namespace {

using namespace scan;

// Scans the input from its start, reading it once, and lists what it holds.
void scan_input(Input& in, Finds& finds, Output& out) {
    Window& w = in.window;
    open_window(in);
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
        refill(in, keep);
        if (in.unreadable) break;
        next -= keep;
        // Every lead-in before found_to is found: its zero run starts before
        // the block's last 19 bytes.
        const std::size_t runs_before = block_runs_before(w.length, w.at_end);
        next = take_lead_ins(in, finds, next, runs_before);
        finds.found_to = w.at_end ? unknown_size : w.base + block_takes_all_before(runs_before);
        walk_on(finds, window_view(in));
        list_settled(finds, out);
        keep_within_bound(finds, in, out);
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

// Where standard output or error is the file id, an input, the run ends,
// saying which file it is, before any of the run reaches that file.
void refuse_standard_file_as_input(const StandardFiles& standard, const FileIdentity& id, const char* path) {
    if (const char* const why = standard_file_refusal(standard, id, "the input", nullptr)) fail_run(path, why);
}

// Scans the input at path ("-": standard input) and lists what it holds; a
// file that cannot be opened, read or split is reported and left, false.
bool scan_file(const char* path, bool show_progress, Splitting& split, const StandardFiles& standard, Format& format,
               Tally* tally) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    if (const char* const why = name_refusal(path)) {
        tell(path, why);
        format.not_scanned(path, why);
        return false;
    }
    // A FIFO would wait for a writer before it is known that it cannot be split.
    if (split.dir != nullptr) {
        const std::string why = read_only_once(path);
        if (!why.empty()) {
            tell(path, why);
            format.not_scanned(path, why.c_str());
            return false;
        }
    }
    std::FILE* const in = standard_input ? stdin : open_for_reading(path);
    if (in == nullptr) {
        const int error = errno;
        tell_system_error(path);
        format.not_scanned(path, std::strerror(error));
        return false;
    }
    FileIdentity opened{};
    if (!identify_stream(in, &opened)) {
        tell(path, "cannot tell which file it is");
        format.not_scanned(path, "cannot tell which file it is");
        if (in != stdin) std::fclose(in);
        return false;
    }
    refuse_standard_file_as_input(standard, opened, path);
    std::uint64_t size = 0;
    const bool again = seekable_size(in, &size);
    const WriteStamp written = write_stamp(in);
    if (!again && split.dir != nullptr) {
        tell(path, "--split cannot read it again");
        if (in != stdin) std::fclose(in);
        return false;
    }
    if (!again) widen_pipe(in);
    format.header(path);
    if (split.dir != nullptr) begin_splits(split, path, printable(base_name(path)), opened);
    Input input{.path = path, .in = in, .known = again ? size : unknown_size, .again = again};
    Finds finds{};
    Output out{.split = &split, .format = &format};
    make_line_room(out);
    const std::uint64_t total = again ? size : progress::unknown_total;
    out.meter = show_progress ? progress::start(total) : progress::start_on(nullptr, 0, total, 0, {});
    scan_input(input, finds, out);
    progress::finish(out.meter);
    if (split.dir != nullptr) end_splits(split, &finds.tally.split, &finds.tally.split_failed);
    flush_listing();
    std::fflush(stdout);
    FileIdentity after{};
    if (input.unreadable) {
        format.unreadable(path, input.window.end());
    } else if (again && identify_stream(in, &after) && after.is_regular && after.size != size) {
        format.changed_size(path, size, after.size, input.known);
    } else if (again && written_since(in, written)) {
        format.changed_in_place(path);
    }
    if (in != stdin) std::fclose(in);
    format.summary(path, finds.tally, split.dir != nullptr);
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
    if (!held_closed_standard_descriptors()) fail_run_system("/dev/null");
    print_lines_as_written();
    read_standard_input_as_is();
    progress::hold_standard_error();
    StandardFiles standard{};
    if (const char* const stream = untold_standard_file(&standard)) fail_run(stream, "cannot tell which file it is");

    // 1. Arguments: options anywhere among the files, "--" before files
    // only; --help and --version answer and end the run. The files named
    // are checked before anything is printed; those a folder or a list gives
    // are checked as they are opened.
    Arguments arguments = take_arguments(argc, argv);
    Splitting& split = arguments.split;
    Format format = arguments.json ? json_format() : text_format(arguments.with_filename);
    split.format = &format;
    const std::vector<char*>& files = arguments.files;
    for (const char* const path : files) {
        if (const char* const why = name_refusal(path)) fail_run(path, why);
        FileIdentity named{};
        const bool standard_input = std::strcmp(path, "-") == 0;
        if (standard_input ? identify_descriptor(0, &named) : identify_path(path, &named))
            refuse_standard_file_as_input(standard, named, path);
    }

    // 2. For --split, before the folder is made: named inputs that can be
    // read again, and a splitter beside this program that runs. Then the
    // folder, and from there on no interrupt leaves a link to an input
    // behind.
    if (split.dir != nullptr) {
        if (const char* const why = name_refusal(split.dir)) fail_run(split.dir, why);
        refuse_inputs_read_once(files);
        split.quorvane = splitter_beside();
        split.dir_shown = printable(without_trailing_separators(split.dir));
        // No folder is made for a run of files that are not there.
        const bool inputs_there = arguments.files_from != nullptr || std::any_of(files.begin(), files.end(), something_at);
        if (inputs_there && !make_folders(split.dir)) fail_run_system(split.dir);
        remove_links_before_an_interrupt();
    }

    // 3. Each input in turn (see scan_inputs.h): its listing and its
    // summary. A file that cannot be opened, read or split is reported and
    // the others are still scanned; the total over them all follows. Out of
    // memory for what a scan holds, the run ends with its report; what was
    // listed before is written.
    Inputs inputs(files, arguments.files_from, arguments.null_separated, arguments.recursive);
    if (split.dir != nullptr) inputs.pass_over(split.dir);
    bool failed = false;
    std::string path;
    try {
        Tally total;
        std::uint64_t taken = 0, unscanned = 0;
        while (inputs.next(&path)) {
            Tally tally;
            const bool scanned = scan_file(path.c_str(), arguments.show_progress, split, standard, format, &tally);
            add(total, tally);
            ++taken;
            unscanned += scanned ? 0 : 1;
            failed |= !scanned || tally.split_failed != 0;
        }
        format.total(taken, unscanned, total, split.dir != nullptr);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        fail_run_system(path);
    }
    failed |= inputs.failed();

    // 4. The whole listing written; 1 if a file could not be taken, opened
    // or read, or a split failed.
    if (!standard_output_written()) fail_run_system("standard output");
    return failed ? 1 : 0;
}
