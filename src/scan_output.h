// Where the scanner's listing goes: a buffer of the scanner's own that
// reaches standard output in large pieces, or, where the listing goes to a
// file or a pipe and nothing is split, formatter threads that take the
// finds in batches; a complete container to split, and every line after
// one still running, goes to the split's queue. The finds come in offset
// order from the walks (list_found). Private to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "progress.h"
#include "scan_format.h"

struct Splitting;

// The listing's lines go into a buffer of the scanner's own and reach
// standard output in large pieces: at flush_listing, when the buffer fills,
// and at the process's exit (before the C library's last flush), so that a
// report that ends the process still finds what was listed before it on
// standard output. On a terminal each line goes out as it is listed.
void flush_listing();

// Adds the line (without its newline) to the listing's buffer, and its
// newline.
void put_line(const char* line, std::size_t size);

// Where a line of at most size bytes can be formatted straight into the
// listing, to be listed by list_line_there with its length: where no split's
// line is held back. Null where one is (the line goes to list_line then).
char* line_room(const Splitting& split, std::size_t size);
void list_line_there(std::size_t length);

namespace scan {

struct ListingWriter;
struct EndWriter {
    void operator()(ListingWriter* w) const;
};

// Where one input's finds go. The scan's thread alone touches these fields.
struct Output {
    const Splitting* split;
    const Format* format;  // the listing's form, whose header the input has had
    // The progress line on a terminal, taken off it before each line of the
    // listing and each split.
    progress::Meter meter{};
    // The listing's own threads, where there are.
    std::unique_ptr<ListingWriter, EndWriter> writer{};
    std::string line{};  // the room for a line formatted by the scan itself
    // Until the formatters start: whether they may (start_writer), whether
    // the input streams, and the lines the scan formatted itself since the
    // last block's end.
    bool writer_may_start = false;
    bool streams = false;
    std::size_t block_lines = 0;
};

// Where standard output is not a terminal and nothing is split, the
// formatter threads start at the end of the first block of an input that
// held many finds (writer_from_lines), and format every line after it;
// until then, and where they never start, the scan formats and writes each
// line itself. For an input that streams or not.
void start_writer(Output& out, bool streams);

// The room the scan keeps for a find's line it formats itself: the
// format's line_max at the input's header.
void make_line_room(Output& out);

// Lists the find, which overlaps the one listed after it at *overlapped
// (if not null); a complete one is split where the run splits.
void list_found(Output& out, const Found& f, const std::uint64_t* overlapped);

// At each block's end: what is listed goes on its way, and for a stream is
// seen at once.
void end_block(Output& out, bool streams);

// Every line handed to the formatters is written, and they end.
void end_writer(Output& out);

}  // namespace scan
