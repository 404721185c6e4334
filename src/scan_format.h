// The scanner's listing as text: the header of an input, a find's line, the
// trailers that say how the scan ended and the summary; and names as the
// listing and the reports print them. Every line the listing holds is made
// here, so another format is another file with these functions. Private to
// the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout.h"
#include "listing_numbers.h"
#include "scan_rules.h"

namespace scan {

// A find as the listing gives it.
struct Found {
    std::uint64_t offset;
    std::uint64_t chunks;  // chunks whose checks passed
    std::uint64_t data;    // bytes of stream data the file holds for them
    std::uint64_t end;     // past the last chunk; the file's end if cut; the broken chunk; where it stood
    Rule rule;             // the rule a broken one breaks
    std::uint32_t streams;
    State state;
};

// What the summary counts.
struct Tally {
    std::uint64_t complete = 0, cut = 0, broken = 0, unsettled = 0, split = 0, split_failed = 0;
    std::uint64_t false_starts = 0;  // lead-ins whose first chunk breaks a rule
    std::uint64_t inside = 0;        // finds inside a listed complete container
};

// A find listed counts by its state.
inline void count(Tally& t, State state) {
    (state == State::complete ? t.complete : state == State::cut ? t.cut : state == State::broken ? t.broken : t.unsettled) += 1;
}

// A name as it is printed: every control character written as an escape
// (\n, \t, \x1b, ...), so that no name breaks a line of the listing.
std::string printable(const std::string& name);

// A label and a path in one report text, which lives until the report ends
// the process or the next one is made.
const char* naming(const char* label, const char* path);

// The input's header: its name and the columns' titles.
void print_header(const char* path);

// The room a find's line needs at most: nine numbers, the longest state
// and rule, with room for the bytes put_decimal and put_hex write past them.
constexpr std::size_t max_line = 9 * listing::number_room + 128;

// The find's line, without its newline, into line; returns its length. A
// find that overlaps the one listed after it says at which offset that one
// starts (overlapped, if not null). What a split said follows it, from the
// split's side.
std::size_t format_found(char* line, const Found& f, const std::uint64_t* overlapped);

// The trailer of a scan that ended where the input could not be read, past
// byte end.
void print_unreadable(const char* path, std::uint64_t end);

// The trailer of an input whose size changed during its scan, from size to
// now, of which the first scanned bytes were scanned.
void print_changed_size(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned);

// The trailer of a file written in place during its scan, its size the same.
void print_changed_in_place(const char* path);

// The input's summary; with the splits' counts where it was split.
void print_summary(const char* path, const Tally& t, bool splitting);

}  // namespace scan
