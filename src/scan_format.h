// The scanner's listing: what it counts of a find and of an input, the
// interface every form of the listing gives (Format), the text form, and
// names as the listing and the reports print them. Another form is another
// file with a Format of its own (scan_json.cpp). Private to the scanner.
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

// The room a find's line of the text listing needs at most: nine numbers,
// the longest state and rule, with room for the bytes put_decimal and
// put_hex write past them.
constexpr std::size_t max_line = 9 * listing::number_room + 128;

class Format;

// What one form of the listing does at each step (see Format).
struct FormSteps {
    void (*header)(Format& form, const char* path);
    std::size_t (*found)(const Format& form, char* line, const Found& f, const std::uint64_t* overlapped);
    void (*split_result)(std::string& line, bool made, bool already, const std::string& folder,
                         const std::string& why);
    void (*not_scanned)(const char* path, const char* reason);
    void (*unreadable)(const char* path, std::uint64_t end);
    void (*changed_size)(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned);
    void (*changed_in_place)(const char* path);
    void (*summary)(const char* path, const Tally& t, bool splitting);
    void (*total)(const Format& form, std::uint64_t inputs, std::uint64_t unscanned, const Tally& t, bool splitting);
    std::size_t line_room;  // what a find's line needs at most beside the name
};

// A listing's form: what the scan lists of each input, from its first line
// to its summary, and of the whole run. The scan hands every find to found,
// from its own thread or from a formatter's; found and line_max only read
// what header set, and header, the trailers and the summaries are called
// while no formatter runs. The lines other than the finds' are written to
// standard output at once, after flush_listing.
//
// Each form is a table of its steps rather than a class with virtual
// functions: under UndefinedBehaviorSanitizer each virtual call checks the
// object's type, and that check needs a pipe, which a run left without
// descriptors cannot open.
class Format {
public:
    Format(const FormSteps& steps, bool with_filename) : with_filename(with_filename), steps_(&steps) {}
    // The input's first lines; the finds listed until its summary are its.
    void header(const char* path) { steps_->header(*this, path); }
    // The room a find's line of that input needs at most.
    std::size_t line_max() const { return steps_->line_room + name.size(); }
    // The find's line, without its newline, into line (line_max bytes);
    // returns its length. A find that overlaps the one listed after it says
    // at which offset that one starts (overlapped, if not null).
    std::size_t found(char* line, const Found& f, const std::uint64_t* overlapped) const {
        return steps_->found(*this, line, f, overlapped);
    }
    // A complete find's line (as found made it) says what became of its
    // split: made into folder (by an earlier run: already), or failed, and
    // why.
    void split_result(std::string& line, bool made, bool already, const std::string& folder,
                      const std::string& why) const {
        steps_->split_result(line, made, already, folder, why);
    }
    // A file that was not scanned (not opened, refused), and why.
    void not_scanned(const char* path, const char* reason) { steps_->not_scanned(path, reason); }
    // A scan that ended where the input could not be read, past byte end.
    void unreadable(const char* path, std::uint64_t end) { steps_->unreadable(path, end); }
    // An input whose size changed during its scan, from size to now, of
    // which the first scanned bytes were scanned.
    void changed_size(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned) {
        steps_->changed_size(path, size, now, scanned);
    }
    // An input written in place during its scan, its size the same.
    void changed_in_place(const char* path) { steps_->changed_in_place(path); }
    // The input's summary; with the splits' counts where it was split.
    void summary(const char* path, const Tally& t, bool splitting) { steps_->summary(path, t, splitting); }
    // The counts over every input of the run, of which unscanned could not
    // be opened or read to their end. The text gives them where more than
    // one input was opened.
    void total(std::uint64_t inputs, std::uint64_t unscanned, const Tally& t, bool splitting) {
        steps_->total(*this, inputs, unscanned, t, splitting);
    }

    // The steps' own: set by header, read by found.
    std::string name;             // the input's name as each find's line gives it, or empty
    std::uint64_t opened = 0;     // the inputs whose header was written
    const bool with_filename;     // -H

private:
    const FormSteps* steps_;
};

// The text listing; with_filename: each find's line starts with its input's
// name and a colon.
Format text_format(bool with_filename);

// The listing as JSON Lines (scan_json.cpp).
Format json_format();

// Adds the counts of one input to the run's.
void add(Tally& total, const Tally& t);

}  // namespace scan
