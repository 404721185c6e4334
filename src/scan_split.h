// The scanner's --split: each complete container that the listing names is
// split by the Quorvane beside the scanner into DIR/<hex offset>/, several
// at once, while the listing keeps its offset order. Private to the scanner.
//
// A split is made in a folder of its own under a name that says it is not
// done (DIR/<hex>.partial), made where nothing was; Quorvane runs there on a
// hard link to the input named as the input (a copy of the container's bytes
// where no hard link can be made: FAT, exFAT, another volume), so that its
// outputs get the input's base name. The link goes as soon as Quorvane ends,
// and the folder takes its name DIR/<hex> only once the split is complete;
// a split that fails is removed. Quorvane's standard error comes back
// through a pipe, and a failed split's report is written whole just before
// its line. Each split, from its folder to its rename, runs on a thread of
// its own (one per split that runs at once), so that the splits start side
// by side and the scan goes on meanwhile. Every signal whose default action
// ends the process (Ctrl-C, Ctrl-Break or a closed console on Windows) ends
// the running Quorvanes and removes every link still there before the
// process ends; only a folder DIR/<hex>.partial is then left, with what was
// written so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

struct SplitQueue;
namespace scan {
class Format;
}

// What --split needs: the folder to split into, how many splits run at once
// and the splitter to run; queue holds the splits of the file being scanned.
struct Splitting {
    const char* dir = nullptr;  // null: no splitting
    std::string dir_shown;      // as the listing prints it
    unsigned jobs = 0;          // 0: the number of processors
    std::string quorvane;
    const scan::Format* format = nullptr;  // says in each complete find's line what became of its split
    SplitQueue* queue = nullptr;
};

// At most this many splits run at once.
constexpr unsigned max_jobs = 64;

// The number of splits run at once when -j does not say: one for each
// processor this process may run on (its affinity mask), at most max_jobs.
unsigned default_jobs();

// Before DIR is made: the Quorvane beside this program, which must start
// (it is run once with no arguments, its output on the null device).
// Reports and ends the process if there is none or it cannot run.
std::string splitter_beside();

// From here on, every signal whose default action ends the process (Ctrl-C,
// Ctrl-Break or a closed console on Windows) ends the running Quorvanes,
// waits until they are gone and removes every link and copy of the input
// before the process ends; and so does a run that ends with a report of its
// own while splits run.
void remove_links_before_an_interrupt();

// The splits of one input: path as named, shown as the listing prints it,
// and the file that was opened, which every link or copy must be.
void begin_splits(Splitting& split, const char* path, const std::string& base_shown, const FileIdentity& input);

// Whether a line listed now is held back behind a split still running (the
// listing's buffer takes it then only through list_line).
bool lines_held_back(const Splitting& split);

// One listing line (without its newline): written at once where no split
// is still running before it, otherwise once they have ended.
void list_line(const Splitting& split, const char* line, std::size_t size);

// Where a line of at most size bytes can be formatted straight into the
// listing, to be listed by list_line_there with its length: where no split's
// line is held back. Null where one is (the line goes to list_line then).
char* line_room(const Splitting& split, std::size_t size);
void list_line_there(std::size_t length);

// The line (without its newline) of the complete container at offset, up to
// end, of streams streams: it is split, and the line is written with what
// became of the split (", split into DIR/<hex>/" or ", split failed: ...")
// once that split and every one before it have ended. A failed split's
// reports from Quorvane are written to standard error just before its line.
void list_and_split(const Splitting& split, const std::string& line, std::uint64_t offset, std::uint64_t end,
                    std::uint32_t streams);

// Waits for the input's splits to end and writes the rest of its listing;
// the number of splits made and failed.
void end_splits(Splitting& split, std::uint64_t* made, std::uint64_t* failed);
