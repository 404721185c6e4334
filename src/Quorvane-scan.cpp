// Quorvane-scan: finds every container inside larger files and lists them;
// with --split, has Quorvane split each complete one into a folder of its own.
//
//   Quorvane-scan [--split DIR] FILE...
//
// A container starts at offset o when the layout's rules hold from o: a
// stream count from 1 to 999, a first chunk size that is not 0, four zero
// words after it, and a chunk chain that the splitter would walk: type 3,
// every announced size equal to the computed one (in wrapping 32-bit
// arithmetic), chunks back to back. So the last nonzero byte of the first
// chunk size is followed by a run of at least 16 zero bytes, and every
// container is found from the start of such a run: the file is read forward
// once in large blocks, the runs are found a word at a time, the few offsets
// each run allows are checked in memory, and only a candidate that passes
// has its chain walked, by seeking from size table to size table.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "layout.h"
#include "platform.h"
#include "standard_output.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

// ---- Finding candidates -------------------------------------------------------
//
// A container at o has its padding at [o + 68, o + 84) and a nonzero byte in
// [o + 64, o + 68). A zero run that starts at z (the byte before it not 0)
// and holds the padding thus gives o from z - 68 to z - 65, and needs the
// bytes up to z + 19.
constexpr std::size_t padding_at = first_chunk_size_at + 4;             // 68
constexpr std::size_t padding_size = 4 * padding_words;                 // 16
constexpr std::size_t before_run = padding_at;                          // o >= z - 68
constexpr std::size_t first_after_run = padding_at - 3;                 // o <= z - 65
constexpr std::size_t after_run = lead_in_size - first_after_run;       // o + 84 <= z + 19

// The file is read in blocks that stay in the processor's second-level
// cache while they are searched; larger blocks measured no faster.
constexpr std::size_t block_size = 256 * 1024;
constexpr std::size_t word = 8;  // a run of 16 zero bytes holds an aligned zero word
constexpr std::size_t page_size = 4096;
constexpr std::size_t window_size = block_size + page_size;  // a block and what is kept of the last

// The bytes of the file at [base, base + length), read forward a block at a
// time; the last bytes of a block stay for the candidates that reach into
// the next.
struct Window {
    std::uint8_t* bytes;
    std::uint64_t base;
    std::size_t length;
    bool at_end;  // holds the file's last byte
};

std::uint64_t zero_word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The first aligned index from from on where a zero word starts, searched
// while a whole word lies before limit; none if there is no such word.
constexpr std::size_t none = SIZE_MAX;
// Whether any of the 16 aligned 32-bit lanes of the 64 bytes at p is zero, as
// one that is part of a zero word must be: four vector compares (g++ and
// clang++ give each target its own vector instructions, or plain words).
using Lanes = std::uint32_t __attribute__((vector_size(16)));

bool any_zero_lane(const std::uint8_t* p) {
    Lanes v[4];
    std::memcpy(v, p, sizeof v);
    const Lanes zero = (v[0] == 0) | (v[1] == 0) | (v[2] == 0) | (v[3] == 0);
    std::uint64_t halves[2];
    std::memcpy(halves, &zero, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

std::size_t next_zero_word(const std::uint8_t* bytes, std::size_t from, std::size_t limit) {
    std::size_t a = (from + word - 1) / word * word;
    for (; a + word <= limit; a += word) {
        // Past the words that have no zero lane, 64 bytes at a time.
        if (a % 64 == 0)
            while (a + 64 <= limit && !any_zero_lane(bytes + a)) a += 64;
        if (a + word > limit) break;
        if (zero_word_at(bytes + a) == 0) return a;
    }
    return none;
}

// Whether the 64 bytes at p are all zero.
bool all_zero(const std::uint8_t* p) {
    std::uint64_t w[8];
    std::memcpy(w, p, sizeof w);
    return (w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0;
}

// Where the zero run through from ends, at most limit.
std::size_t zero_run_end(const std::uint8_t* bytes, std::size_t from, std::size_t limit) {
    std::size_t e = from;
    while (e < limit && e % 64 != 0 && bytes[e] == 0) ++e;
    if (e % 64 == 0)
        while (e + 64 <= limit && all_zero(bytes + e)) e += 64;
    while (e < limit && bytes[e] == 0) ++e;
    return e;
}

// ---- Checking a candidate -------------------------------------------------------

enum class State { complete, cut, broken };

// One container found, or what there is of one.
struct Found {
    std::uint64_t offset;
    std::uint32_t streams;
    std::uint64_t chunks;  // chunks whose checks passed
    std::uint64_t data;    // bytes of stream data the file holds for them
    std::uint64_t end;     // just past the last chunk; the file's end if cut; the broken chunk if broken
    State state;
    const char* rule;      // the rule a broken one breaks, in the splitter's words
};

// The stream count and first chunk size at lead_in if the lead-in's rules
// hold there; false otherwise.
bool lead_in_holds(const std::uint8_t* lead_in, std::uint32_t* streams, std::uint32_t* first_size) {
    *streams = buf_get_32_be(lead_in + stream_count_at);
    *first_size = buf_get_32_be(lead_in + first_chunk_size_at);
    if (*streams == 0 || *streams > max_streams || *first_size == 0) return false;
    for (std::size_t i = 0; i < padding_words; ++i)
        if (buf_get_32_be(lead_in + padding_at + 4 * i) != 0) return false;
    return true;
}

// Reads count bytes at offset, which the caller has made sure the file
// holds.
void read_at(const char* file, int line, const char* function, std::FILE* in, std::uint64_t offset,
             std::uint8_t* buffer, std::size_t count) {
    if (seek_to(in, static_cast<std::int64_t>(offset)) != 0) report_system_error(file, line, function, "fseek");
    get_bytes(in, buffer, count);
}

// Walks the chain of the container whose lead-in holds at offset, with the
// splitter's checks in the splitter's order, seeking from one size table to
// the next: no piece is read. The file is size bytes long.
Found walk_chain(const char* file, int line, const char* function, std::FILE* in, std::uint64_t size,
                 std::uint64_t offset, std::uint32_t streams, std::uint32_t first_size) {
    Found f{offset, streams, 0, 0, size, State::cut, nullptr};
    const std::size_t table = chunk_fixed_size + 4 * std::size_t{streams};
    std::uint8_t sizes[chunk_fixed_size + 4 * max_streams];
    std::uint64_t at = offset + lead_in_size;
    std::uint32_t expected = first_size;
    while (expected != 0) {
        if (at + chunk_fixed_size > size) return f;
        read_at(file, line, function, in, at, sizes, chunk_fixed_size);
        const std::uint32_t next_size = buf_get_32_be(sizes + 4);
        if (buf_get_32_be(sizes) != chunk_type_pieces)
            return Found{offset, streams, f.chunks, f.data, at, State::broken, "expected 0x03 chunk"};
        if (at + table > size) return f;
        get_bytes(in, sizes + chunk_fixed_size, table - chunk_fixed_size);
        std::uint64_t payload = 0;
        for (std::size_t i = chunk_fixed_size; i < table; i += 4) payload += buf_get_32_be(sizes + i);
        if (static_cast<std::uint32_t>(table + payload) != expected)
            return Found{offset, streams, f.chunks, f.data, at, State::broken, "size doesn't match calculated"};
        ++f.chunks;
        const std::uint64_t pieces_at = at + table;
        if (pieces_at + payload > size) {
            f.data += size - pieces_at;
            return f;
        }
        f.data += payload;
        at = pieces_at + payload;
        expected = next_size;
    }
    f.end = at;
    f.state = State::complete;
    return f;
}

// ---- Splitting ----------------------------------------------------------------------

// What --split needs: the folder to split into and the splitter to run.
struct Splitting {
    const char* dir = nullptr;  // null: no splitting
    std::string quorvane;
};

// The splitter installed or built beside this program.
std::string splitter_beside(const char* file, int line, const char* function) {
    char folder[4096];
    if (!own_folder(folder, sizeof folder)) report_system_error(file, line, function, "own folder");
    const std::string quorvane = std::string(folder) + path_separator + "Quorvane" + program_suffix;
    if (!is_runnable(quorvane.c_str()))
        report_system_error(file, line, function, ("no Quorvane to split with: " + quorvane).c_str());
    return quorvane;
}

// Splits the complete container at offset into DIR/<hex offset>/, running
// Quorvane there on a symbolic link named after the input, so that the
// outputs get the input's base name and land in that folder. The input is
// only ever opened for reading: Quorvane writes the files named after the
// link with _000, _001, ... and refuses any of them that is the input. The
// link goes again after the run. Returns what the listing says of the split.
std::string split_one(const Splitting& split, const char* path, const char* hex) {
    const fs::path folder = fs::path(split.dir) / hex;
    const fs::path base = fs::path(path).filename();
    const fs::path link = folder / base;
    std::error_code error;
    const fs::path target = fs::absolute(path, error);
    if (error) return "split failed: " + error.message();
    fs::create_directories(folder, error);
    if (error) return "split failed: cannot create " + folder.string() + ": " + error.message();
    const fs::file_status existing = fs::symlink_status(link, error);
    if (fs::is_symlink(existing)) {
        fs::remove(link, error);
    } else if (fs::exists(existing)) {
        return "split failed: " + link.string() + " is in the way";
    }
    fs::create_symlink(target, link, error);
    if (error) return "split failed: cannot link " + link.string() + ": " + error.message();

    std::string program = split.quorvane;
    std::string name = base.string();
    std::string at = hex;
    char* const argv[] = {program.data(), name.data(), at.data(), nullptr};
    std::fflush(stdout);
    const int status = run_in_folder(program.c_str(), argv, folder.string().c_str());
    const int run_error = errno;
    fs::remove(link, error);
    if (status < 0) return std::string("split failed: cannot run Quorvane: ") + std::strerror(run_error);
    if (status != 0) return "split failed: Quorvane ended with status " + std::to_string(status);
    if (error) return "split failed: cannot remove " + link.string() + ": " + error.message();
    return "split into " + folder.string() + path_separator;
}

// ---- The listing ----------------------------------------------------------------------

struct Tally {
    std::uint64_t complete = 0, cut = 0, broken = 0, split = 0, split_failed = 0;
    std::uint64_t false_starts = 0;  // lead-ins whose first chunk breaks a rule
};

void print_header(const char* path) {
    std::printf("# %s\n", path);
    std::printf("%-12s %14s %7s %8s %14s %14s  %s\n", "#     offset", "hex", "streams", "chunks", "data", "end",
                "state");
}

void print_found(const Found& f, const std::string& note) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(f.offset));
    std::printf("%12llu %14s %7u %8llu %14llu %14llu  ", static_cast<unsigned long long>(f.offset), hex,
                unsigned{f.streams}, static_cast<unsigned long long>(f.chunks),
                static_cast<unsigned long long>(f.data), static_cast<unsigned long long>(f.end));
    if (f.state == State::complete && note.empty()) {
        std::puts("complete");
    } else if (f.state == State::complete) {
        std::printf("complete, %s\n", note.c_str());
    } else if (f.state == State::cut) {
        std::puts("cut short by the end of the file");
    } else {
        std::printf("broken at %llu (0x%llx): %s\n", static_cast<unsigned long long>(f.end),
                    static_cast<unsigned long long>(f.end), f.rule);
    }
}

void print_summary(const char* path, const Tally& t, bool splitting) {
    std::printf("# %s: %llu found: %llu complete, %llu cut short, %llu broken; false starts: %llu", path,
                static_cast<unsigned long long>(t.complete + t.cut + t.broken),
                static_cast<unsigned long long>(t.complete), static_cast<unsigned long long>(t.cut),
                static_cast<unsigned long long>(t.broken), static_cast<unsigned long long>(t.false_starts));
    if (splitting)
        std::printf("; %llu split, %llu failed", static_cast<unsigned long long>(t.split),
                    static_cast<unsigned long long>(t.split_failed));
    std::putchar('\n');
}

// The listing of one file. Finds that are cut or broken wait until no
// complete container can overlap them any more: one that does takes their
// place in the listing.
struct Listing {
    const char* path;
    const Splitting* split;
    std::deque<Found> waiting;
    Tally tally;
};

void list(Listing* listing, const Found& f, const std::string& note) {
    print_found(f, note);
    Tally& t = listing->tally;
    (f.state == State::complete ? t.complete : f.state == State::cut ? t.cut : t.broken) += 1;
}

// Lists the waiting finds that end by offset, where the scan now stands.
void reached(Listing* listing, std::uint64_t offset) {
    while (!listing->waiting.empty() && listing->waiting.front().end <= offset) {
        list(listing, listing->waiting.front(), "");
        listing->waiting.pop_front();
    }
}

// A lead-in whose first chunk already breaks a rule has no chunks: it is
// counted, not listed, as a lead-in without chunks would be. So is one that
// the file's end cuts before its first chunk is checked, if it lies inside a
// find before it. Inside data that holds containers such false starts are
// common: the byte after the start of one with up to three streams starts
// another lead-in, for one.
bool false_start(const Listing& listing, const Found& f) {
    if (f.chunks != 0 || f.state == State::complete) return false;
    if (f.state == State::broken) return true;
    for (const Found& w : listing.waiting)
        if (w.end > f.offset) return true;
    return false;
}

void add(Listing* listing, const Found& f) {
    if (false_start(*listing, f)) {
        ++listing->tally.false_starts;
        return;
    }
    if (f.state != State::complete) {
        listing->waiting.push_back(f);
        return;
    }
    // The waiting finds start before f; those that reach into it go.
    std::deque<Found> kept;
    for (const Found& w : listing->waiting)
        if (w.end <= f.offset) kept.push_back(w);
    listing->waiting.clear();
    for (const Found& w : kept) list(listing, w, "");
    std::string note;
    if (listing->split->dir != nullptr) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(f.offset));
        note = split_one(*listing->split, listing->path, hex);
        (note.rfind("split failed", 0) == 0 ? listing->tally.split_failed : listing->tally.split) += 1;
    }
    list(listing, f, note);
}

// ---- Scanning one file ------------------------------------------------------------------

// Reads the next block after the bytes from keep on, which move to the front.
// A block ends at a multiple of the page size in the file, so that the C
// library reads it with one call straight into the window.
void refill(const char* file, int line, const char* function, std::FILE* in, Window* w, std::size_t keep) {
    std::memmove(w->bytes, w->bytes + keep, w->length - keep);
    w->base += keep;
    w->length -= keep;
    const std::size_t want = block_size - static_cast<std::size_t>((w->base + w->length) % page_size);
    const std::size_t got = std::fread(w->bytes + w->length, 1, want, in);
    if (got != want && std::ferror(in) != 0) report_short_transfer(file, line, function, "fread", in);
    w->length += got;
    w->at_end = got != want;
}

// Scans a file of size bytes that can be read again at any offset.
void scan(const char* file, int line, const char* function, std::FILE* in, std::uint64_t size,
          Listing* listing) {
    Window w{static_cast<std::uint8_t*>(allocate_aligned(page_size, window_size)), 0, 0, false};
    if (w.bytes == nullptr) report_system_error(file, line, function, "malloc");
    std::uint64_t scan_from = 0;  // no container is looked for before this offset
    std::size_t lo = 0;           // every zero run that starts before bytes[lo] is done
    bool moved = false;           // a walk moved the stream away from base + length
    for (;;) {
        if (moved && seek_to(in, static_cast<std::int64_t>(w.base + w.length)) != 0)
            report_system_error(file, line, function, "fseek");
        moved = false;
        const std::size_t keep = lo > before_run ? lo - before_run : 0;
        refill(file, line, function, in, &w, keep < w.length ? keep : w.length);
        lo -= keep < lo ? keep : lo;
        // Runs that start before hi have all the bytes their candidates need.
        const std::size_t hi = w.at_end ? w.length : w.length > after_run ? w.length - after_run : 0;
        std::uint64_t skip_to = 0;  // past a complete container beyond the window
        while (lo < hi) {
            // A run from z < hi holds the aligned zero word a, z <= a <= z + 8.
            const std::size_t a = next_zero_word(w.bytes, lo, hi + 2 * word < w.length ? hi + 2 * word : w.length);
            if (a == none) break;
            std::size_t z = a;
            while (z > lo && w.bytes[z - 1] == 0) --z;
            if (z >= hi) break;
            const std::size_t e = zero_run_end(w.bytes, a, w.length);
            lo = e;
            // A run that began before lo is done, and a run too short or too
            // near the start gives no candidate.
            if (z == 0 || w.bytes[z - 1] == 0 || e - z < padding_size || z < first_after_run) continue;
            for (std::size_t o = z > before_run ? z - before_run : 0;
                 o <= z - first_after_run && o + lead_in_size <= e; ++o) {
                const std::uint64_t offset = w.base + o;
                if (offset < scan_from) continue;
                std::uint32_t streams = 0, first_size = 0;
                if (!lead_in_holds(w.bytes + o, &streams, &first_size)) continue;
                reached(listing, offset);
                const Found f = walk_chain(file, line, function, in, size, offset, streams, first_size);
                moved = true;
                add(listing, f);
                if (f.state != State::complete) {
                    scan_from = offset + 1;
                    continue;
                }
                scan_from = f.end;
                if (f.end - w.base <= w.length) {
                    lo = static_cast<std::size_t>(f.end - w.base);
                } else {
                    skip_to = f.end;
                }
                break;
            }
            if (skip_to != 0) break;
        }
        if (skip_to != 0) {
            if (seek_to(in, static_cast<std::int64_t>(skip_to)) != 0) report_system_error(file, line, function, "fseek");
            moved = false;
            w.base = skip_to;
            w.length = 0;
            lo = 0;
            continue;
        }
        if (w.at_end) break;
        if (lo < hi) lo = hi;
    }
    free_aligned(w.bytes);
}

// A copy of an input whose bytes come once (a pipe, a FIFO), in a temporary
// file that a scan can read again; a broken candidate sends the scan back.
std::FILE* spooled(const char* file, int line, const char* function, std::FILE* in, std::uint64_t* size) {
    std::FILE* const copy = std::tmpfile();
    if (copy == nullptr) report_system_error(file, line, function, "tmpfile");
    static std::uint8_t buffer[block_size];
    *size = 0;
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) != 0;) {
        put_bytes(copy, buffer, got);
        *size += got;
    }
    if (std::ferror(in) != 0) report_short_transfer(file, line, function, "fread", in);
    if (seek_to(copy, 0) != 0) report_system_error(file, line, function, "fseek");
    return copy;
}

// A label and a path in one report text, which lives until the report ends
// the process.
const char* naming(const char* label, const char* path) {
    static char text[8192];
    std::snprintf(text, sizeof text, "%s %s", label, path);
    return text;
}

// Scans the file at path ("-": standard input) and lists what it holds.
Tally scan_file(const char* file, int line, const char* function, const char* path, const Splitting& split) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE* in = standard_input ? stdin : std::fopen(path, "rb");
    if (in == nullptr) report_system_error(file, line, function, naming("fopen input", path));
    if (is_folder(in)) {
        errno = EISDIR;
        report_system_error(file, line, function, naming("fopen input", path));
    }
    if (split.dir != nullptr && standard_input) report_message(file, line, function, "--split needs a named file");
    std::uint64_t size = 0;
    if (!seekable_size(in, &size)) {
        if (split.dir != nullptr) report_message(file, line, function, naming("--split cannot read again", path));
        std::FILE* const copy = spooled(file, line, function, in, &size);
        if (!standard_input) std::fclose(in);
        in = copy;
    }
    print_header(path);
    Listing listing{path, &split, {}, {}};
    scan(file, line, function, in, size, &listing);
    reached(&listing, UINT64_MAX);
    if (in != stdin) std::fclose(in);
    print_summary(path, listing.tally, split.dir != nullptr);
    return listing.tally;
}

// Two inputs of one base name would split into the same output names.
void check_base_names(const char* file, int line, const char* function, char** paths, int count) {
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i)
        if (!seen.insert(fs::path(paths[i]).filename().string()).second)
            report_message(file, line, function, naming("two inputs to split share the base name of", paths[i]));
}

}  // namespace

int main(int argc, char** argv) {
    // 0. The listing's lines end in "\n" alone, and standard input gives its
    // bytes as they are, on every platform.
    print_lines_as_written();
    read_standard_input_as_is();

    // 1. Arguments: --split DIR first, then the files ("--" before a file
    // whose name starts with "-").
    Splitting split;
    int first = 1;
    if (first + 1 < argc && std::strcmp(argv[first], "--split") == 0) {
        split.dir = argv[first + 1];
        first += 2;
    }
    const bool files_only = first < argc && std::strcmp(argv[first], "--") == 0;
    first += files_only ? 1 : 0;
    if (first >= argc || (!files_only && argv[first][0] == '-' && argv[first][1] != '\0'))
        report_message(UTIL_HERE, "usage: Quorvane-scan [--split DIR] FILE...");

    // 2. For --split: the splitter beside this program, inputs whose outputs
    // cannot meet, and the folder.
    if (split.dir != nullptr) {
        split.quorvane = splitter_beside(UTIL_HERE);
        check_base_names(UTIL_HERE, argv + first, argc - first);
        std::error_code error;
        fs::create_directories(split.dir, error);
        if (error) {
            errno = error.value();
            report_system_error(UTIL_HERE, naming("mkdir", split.dir));
        }
    }

    // 3. Each file in turn: its listing and its summary.
    bool split_failed = false;
    for (int i = first; i < argc; ++i) split_failed |= scan_file(UTIL_HERE, argv[i], split).split_failed != 0;

    // 4. The whole listing written; 1 if any split failed.
    check_standard_output(UTIL_HERE);
    return split_failed ? 1 : 0;
}
