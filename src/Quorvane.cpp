// Quorvane: splits a multi-stream container into one file per stream.
//
//   Quorvane infile [offset]
//
// The container (big-endian throughout) starts at offset, 0 by default:
//   64-byte header block, stream count N at byte 48 (N <= 999)
//   first chunk size, then four zero words
//   chunks: type 3, size of the next chunk (0 ends the chain),
//           N piece sizes, then the N pieces back to back
// Stream i is written to "infile_iii", next to the input.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "held_chunks.h"
#include "layout.h"
#include "platform.h"
#include "progress.h"
#include "standard_descriptors.h"
#include "standard_output.h"
#include "util.h"
#include "util_inline.h"

namespace {

// Stream buffers. Left to itself the C library gives each stream one 4 KiB
// block, so every 4 KiB moved costs a system call (and glibc ignores setvbuf's
// size unless it is handed the buffer too). The splitter hands each stream a
// buffer of its own, page-aligned: the kernel's copies into a buffer that
// starts off a cache line (where malloc puts large blocks) ran at half speed.
// The outputs share a fixed budget, so that memory stays bounded with 999 of
// them open; a buffer larger than 128 KiB measured no faster. Every buffer
// is a whole number of pages (page_size, platform.h).
constexpr std::size_t input_buffer_size = 128 * 1024;
constexpr std::size_t output_budget = 8 * 1024 * 1024;
constexpr std::size_t output_buffer_max = 128 * 1024;

// Bytes of buffer for each output: the budget shared out in whole pages, at
// least one page and at most output_buffer_max.
std::size_t output_buffer_size(std::uint32_t stream_count) {
    if (stream_count == 0) return 0;
    const std::size_t share = output_budget / stream_count / page_size * page_size;
    return share < page_size ? page_size : share > output_buffer_max ? output_buffer_max : share;
}

// The outputs' buffers lie one cache line further apart than their size, so
// that they start at every cache line of a page in turn. Spaced by whole
// pages, the places where the outputs are written all fell in the few cache
// sets of one offset within a page, and with hundreds of outputs they pushed
// one another out of the cache at every piece. A buffer still starts on a
// cache line, as the kernel's copies out of it want.
constexpr std::size_t cache_line = 64;

std::size_t output_buffer_stride(std::size_t buffer_size) { return buffer_size + cache_line; }

// The block that holds every output's buffer, in whole pages.
std::size_t output_block_size(std::uint32_t stream_count, std::size_t buffer_size) {
    const std::size_t bytes = stream_count * output_buffer_stride(buffer_size);
    return (bytes + page_size - 1) / page_size * page_size;
}

// ---- Guards of the run ------------------------------------------------------

// The offset, which may lie past the range of a long where long has 32 bits
// (on Windows): read_long parses it and makes every report, and only a whole
// number that fits 64 bits but not a long is taken as strtoll gives it.
std::int64_t read_offset(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long long wide = std::strtoll(text, &end, 0);
    if (errno == 0 && *end == '\0' && (wide > LONG_MAX || wide < LONG_MIN)) return wide;
    return read_long(text);
}

// Where standard output is a regular file, it holds the banner and the whole
// listing in its buffer until every output has passed its checks: an output
// that turns out to be standard output (a link to /dev/stdout) must find
// nothing of the run written into it. Left to itself the C library would
// write out a buffer of a few KiB, well before output 999. The buffer is
// sized for the banner, 999 listing lines and "Done!" for input names of up
// to 4096 bytes (a longer one does not open); it lives as long as the
// stream, and only the part that the name needs is ever touched.
constexpr std::size_t listing_bytes(std::size_t name_length) {
    const std::size_t line_max = (sizeof "998: " - 1) + name_length + (sizeof "_000\n" - 1);
    return (sizeof "Quorvane 0.0\n" - 1) + max_streams * line_max + (sizeof "Done!\n" - 1);
}
constexpr std::size_t listing_name_max = 4096;

void hold_listing_until_outputs_pass(const char* file, int line, const char* function, int argc, char** argv,
                                     const StandardFiles& standard) {
    if (!standard.out.is_regular) return;
    alignas(page_size) static char listing_buffer[listing_bytes(listing_name_max)];
    const std::size_t name_length = argc > 1 ? std::strlen(argv[1]) : 0;
    const std::size_t size = listing_bytes(name_length < listing_name_max ? name_length : listing_name_max);
    if (std::setvbuf(stdout, listing_buffer, _IOFBF, size) != 0) report_system_error(file, line, function, "setvbuf");
}

// A report text that carries output names. The names are data, never part of
// the format. The error number is kept, so that a system-error report made
// with the text gives the cause of the failure. The text lives until the
// report ends the process; without memory for it, the format stands in.
[[gnu::format(printf, 1, 2)]] const char* text_of(const char* format, ...) {
    const int error = errno;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* const text = length < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text != nullptr) std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    errno = error;
    return text != nullptr ? text : format;
}

// A name that the system would not take as it is typed is refused before it
// is opened: on Windows a device such as CON, AUX or COM1, with or without an
// extension, whose reads may never end (and the outputs' names would be the
// same device), or a name that ends in a space or a dot, which Windows
// drops.
void refuse_name_not_taken(const char* file, int line, const char* function, const char* path) {
    if (const char* const why = name_refusal(path)) report_message(file, line, function, text_of("fopen input: %s", why));
}

// Before the banner: standard output or error must not be the file that the
// input's name names. The input as opened is checked again in step 3.
void refuse_standard_files_on_input_name(const char* file, int line, const char* function, int argc, char** argv,
                                         const StandardFiles& standard) {
    FileIdentity named{};
    if ((argc == 2 || argc == 3) && identify_path(argv[1], &named))
        refuse_standard_file(file, line, function, standard, named, "the input", nullptr);
}

// Output i's name: the input path as typed, "_" and the index in three digits.
// The caller frees it.
char* output_name(const char* file, int line, const char* function, const char* in_path, std::uint32_t i) {
    const std::size_t length = std::strlen(in_path) + std::strlen("_000");
    char* const name = static_cast<char*>(std::malloc(length + 1));
    if (name == nullptr) report_system_error(file, line, function, "malloc");
    const int written = std::snprintf(name, length + 1, "%s_%03u", in_path, unsigned{i});
    if (written < 0 || static_cast<std::size_t>(written) != length) report_system_error(file, line, function, "snprintf");
    return name;
}

// Which file an open stream is, and whether emptying it means truncating it.
struct FileId {
    FileIdentity file;
    bool holds_data;  // a regular file with bytes in it, to be emptied
};

FileId file_id(const char* file, int line, const char* function, std::FILE* stream) {
    FileIdentity id{};
    if (!identify_stream(stream, &id)) report_system_error(file, line, function, "fstat");
    return FileId{id, id.is_regular && id.size > 0};
}

// The outputs opened so far, found by their file: an open-addressed table of
// output indices, each stored plus one so that 0 is a free slot, with at least
// twice as many slots as outputs. Finding an output costs the same however
// many were opened before it; comparing each with every earlier one cost
// about 4 M instructions with 999 outputs.
struct OutputsByFile {
    std::uint32_t* slots;
    std::size_t mask;  // the slot count, a power of two, less 1
};

OutputsByFile outputs_by_file(const char* file, int line, const char* function, std::uint32_t stream_count) {
    std::size_t slot_count = 1;
    while (slot_count < 2 * std::size_t{stream_count}) slot_count *= 2;
    auto* const slots = static_cast<std::uint32_t*>(std::calloc(slot_count, sizeof(std::uint32_t)));
    if (slots == nullptr) report_system_error(file, line, function, "malloc");
    return OutputsByFile{slots, slot_count - 1};
}

std::size_t slot_of(const FileIdentity& id, std::size_t mask) {
    const std::uint64_t mixed = (id.index ^ id.volume * 0x9E3779B97F4A7C15u) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(mixed >> 32 ^ mixed) & mask;
}

// The earliest output on the same file as output i; i itself, now entered,
// if there is none.
std::uint32_t first_output_on_file(OutputsByFile& by_file, const FileId* ids, std::uint32_t i) {
    for (std::size_t slot = slot_of(ids[i].file, by_file.mask);; slot = (slot + 1) & by_file.mask) {
        if (by_file.slots[slot] == 0) {
            by_file.slots[slot] = i + 1;
            return i;
        }
        const std::uint32_t earlier = by_file.slots[slot] - 1;
        if (same_file(ids[earlier].file, ids[i].file)) return earlier;
    }
}

// Reports that output name cannot be opened, with the cause in errno. A file
// that is open elsewhere without sharing its writes (cmd.exe opens the target
// of >, >> and 2> so) cannot be opened for writing, and may still be the
// input or standard output or error: its identity is taken by its name,
// without opening it for writing, and the same refusal as for an output that
// opened comes first, so that nothing of the run lands in that file.
[[noreturn]] void report_unopened_output(const char* file, int line, const char* function, const char* name,
                                         const FileId& input, const StandardFiles& standard) {
    const int error = errno;
    FileIdentity named{};
    if (identify_path(name, &named)) {
        if (same_file(named, input.file)) report_message(file, line, function, text_of("output %s is the input", name));
        refuse_standard_file(file, line, function, standard, named, "output", name);
    }
    errno = error;
    report_system_error(file, line, function, text_of("fopen output %s", name));
}

// Opens output i without changing the file, then refuses it if it is the
// input, standard output or error, or an output opened before it: a link
// among the names must never write over the input, mix two streams into one
// file, or mix the listing or a report into a stream. The identity is that of
// the file actually opened, so a link swapped after a check cannot slip
// through. Nothing is emptied here; empty_outputs does that once every output
// has passed. The output is written at offsets from 0, not appended to, so
// that two runs of one split at once both write each byte where it belongs.
std::FILE* open_output(const char* file, int line, const char* function, const char* in_path,
                       std::uint32_t i, const char* name, const FileId& input, const StandardFiles& standard,
                       FileId* ids, OutputsByFile& by_file) {
    std::FILE* const out = open_for_writing(name);
    if (out == nullptr) report_unopened_output(file, line, function, name, input, standard);
    ids[i] = file_id(file, line, function, out);
    if (same_file(ids[i].file, input.file)) report_message(file, line, function, text_of("output %s is the input", name));
    refuse_standard_file(file, line, function, standard, ids[i].file, "output", name);
    if (ids[i].file.is_device) return out;
    const std::uint32_t earlier = first_output_on_file(by_file, ids, i);
    if (earlier != i) {
        char* const earlier_name = output_name(file, line, function, in_path, earlier);
        report_message(file, line, function,
                       text_of("outputs %s and %s are one file", earlier_name, name));
    }
    return out;
}

// Reports that output i cannot be emptied, with the cause in errno.
[[noreturn]] void report_truncate(const char* file, int line, const char* function, const char* in_path,
                                  std::uint32_t i) {
    const int error = errno;
    char* const name = output_name(file, line, function, in_path, i);
    errno = error;
    report_system_error(file, line, function, text_of("truncate output %s", name));
}

// Empties every output that held data, now that none of them is the input,
// standard output or error, or another output. Every output that can be
// told not to allow it is refused first, so that a refused run changes no
// file; only a failure that the cut itself meets (an I/O error, a file
// system that refuses it) can still come after others were emptied.
void empty_outputs(const char* file, int line, const char* function, const char* in_path,
                   std::FILE* const* outputs, const FileId* ids, std::uint32_t stream_count) {
    for (std::uint32_t i = 0; i < stream_count; ++i)
        if (ids[i].holds_data && !can_be_emptied(outputs[i])) report_truncate(file, line, function, in_path, i);
    for (std::uint32_t i = 0; i < stream_count; ++i)
        if (ids[i].holds_data && !empty_file(outputs[i])) report_truncate(file, line, function, in_path, i);
}

// Closes the outputs, each one's last bytes written out in index order, as
// closing them in that order writes them; a flush or close that fails is a
// write that never landed, the "fclose" report. The C library drops an
// output's buffer when writing it out fails, so exit processing writes out
// the same outputs after a report as it did when the outputs were closed one
// by one. The streams are closed newest first: the C library finds a stream
// in its list of open streams from the newest, and closing 999 outputs from
// the oldest walked most of the list at every close.
void close_outputs(const char* file, int line, const char* function, std::FILE* const* outputs,
                   std::uint32_t stream_count) {
    for (std::uint32_t i = 0; i < stream_count; ++i)
        if (std::fflush(outputs[i]) != 0) report_system_error(file, line, function, "fclose");
    for (std::uint32_t i = stream_count; i-- > 0;)
        if (std::fclose(outputs[i]) != 0) report_system_error(file, line, function, "fclose");
}

}  // namespace

int main(int argc, char** argv) {
    // 0. No file of the run may take the place of a closed standard descriptor,
    // the lines printed are the same bytes on every platform, and standard
    // output and error are never the input or an output: the one
    // named as input is refused before the banner, and a regular file on
    // standard output keeps the listing from it until the outputs have passed.
    hold_closed_standard_descriptors(UTIL_HERE);
    print_lines_as_written();
    const StandardFiles standard = identify_standard_files(UTIL_HERE);
    refuse_standard_files_on_input_name(UTIL_HERE, argc, argv, standard);
    hold_listing_until_outputs_pass(UTIL_HERE, argc, argv, standard);

    // 1. Banner, on every run that standard output may see; on a console,
    // shown before any report.
    print_formatted(stdout, "Quorvane 0.0\n");

    // 2. Arguments.
    if (argc != 2 && argc != 3) report_message(UTIL_HERE, "usage: Quorvane infile [offset]");
    const char* const in_path = argv[1];

    // 3. Input, with its buffer given before any other use of the stream. The
    // input stays open until the process ends, so its buffer is static.
    refuse_name_not_taken(UTIL_HERE, in_path);
    std::FILE* const in = open_for_reading(in_path);
    if (in == nullptr) report_system_error(UTIL_HERE, "fopen input");
    alignas(page_size) static char in_buffer[input_buffer_size];
    if (std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer) != 0) report_system_error(UTIL_HERE, "setvbuf");
    skip_locking(in);
    // Standard output and error are checked again against the input as opened.
    const FileId input = file_id(UTIL_HERE, in);
    refuse_standard_file(UTIL_HERE, standard, input.file, "the input", nullptr);

    // 4. Where the container starts inside the input. The position is counted
    // from here on, since an input such as a pipe cannot tell it.
    std::uint64_t position = 0;
    if (argc == 3) {
        const std::int64_t offset = read_offset(argv[2]);
        if (seek_to(in, offset) != 0) report_system_error(UTIL_HERE, "fseek");
        position = static_cast<std::uint64_t>(offset);
    }

    // 5, 6. Header block and the stream count inside it.
    std::uint8_t header[header_block_size];
    if (std::fread(header, 1, sizeof header, in) != sizeof header)
        report_short_transfer(UTIL_HERE, "fread header", in);
    const std::uint32_t stream_count = buf_get_32_be(header + stream_count_at);
    position += sizeof header;

    // 7, 8. Size of the first chunk, then four zero words. The words after the
    // first nonzero one are left unread.
    std::uint32_t expected_size = get_32_be(in);
    for (std::size_t word = 0; word < padding_words; ++word)
        if (get_32_be(in) != 0) report_message(UTIL_HERE, "expected 0 padding after...");
    position += lead_in_size - header_block_size;

    // 9. Stream count limit: indices must fit three digits.
    if (stream_count > max_streams) report_message(UTIL_HERE, "arbitrary limit of max 999 streams");

    // 10. Output streams, the current chunk's piece sizes and the outputs'
    // buffers, one block cut into equal parts a cache line apart; while the
    // outputs open, which file each one is. With no streams all of them are
    // empty, and an empty allocation is not a failure.
    // One entry past the outputs is the last output again, fetched ahead
    // after the last piece and never written (dump_each).
    auto** const outputs = static_cast<std::FILE**>(std::malloc((stream_count + 1) * sizeof(std::FILE*)));
    if (outputs == nullptr) report_system_error(UTIL_HERE, "malloc");
    auto* const sizes = static_cast<std::uint32_t*>(std::malloc(stream_count * sizeof(std::uint32_t)));
    if (sizes == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");
    const std::size_t out_buffer_size = output_buffer_size(stream_count);
    const std::size_t out_buffer_stride = output_buffer_stride(out_buffer_size);
    char* const out_buffers =
        stream_count == 0
            ? nullptr
            : static_cast<char*>(allocate_aligned(page_size, output_block_size(stream_count, out_buffer_size)));
    if (out_buffers == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");
    auto* const ids = static_cast<FileId*>(std::malloc(stream_count * sizeof(FileId)));
    if (ids == nullptr && stream_count != 0) report_system_error(UTIL_HERE, "malloc");
    OutputsByFile by_file = outputs_by_file(UTIL_HERE, stream_count);

    // 11. Open every output before the first chunk is read, refusing any that
    // is the input, standard output or error, or another output; only then are
    // the outputs emptied, so a refused run changes no file that existed.
    allow_open_streams(stream_count + 1);
    for (std::uint32_t i = 0; i < stream_count; ++i) {
        char* const name = output_name(UTIL_HERE, in_path, i);
        outputs[i] = open_output(UTIL_HERE, in_path, i, name, input, standard, ids, by_file);
        if (std::setvbuf(outputs[i], out_buffers + i * out_buffer_stride, _IOFBF, out_buffer_size) != 0)
            report_system_error(UTIL_HERE, "setvbuf");
        skip_locking(outputs[i]);
        print_formatted(stdout, "%d: %s\n", static_cast<int>(i), name);
        std::free(name);
    }
    outputs[stream_count] = stream_count == 0 ? nullptr : outputs[stream_count - 1];
    empty_outputs(UTIL_HERE, in_path, outputs, ids, stream_count);
    std::free(by_file.slots);
    std::free(ids);

    // 12. Walk the chunk chain; each chunk's size was announced before it.
    // The fields and pieces go through the inline forms of get_32_be and
    // dump_here (util_inline.h: get_32_be_each and dump_each), which leave
    // all but the plain case to the library's own.
    //
    // Where standard error is a terminal, a progress line there shows the
    // position in the input (of its size, for a regular file), updated
    // between chunks; the held walk returns where the meter next reads the
    // clock. A report or the size diagnostic comes out after the line's
    // erase (progress.h), and the line is gone before the outputs close.
    const std::uint64_t table_bytes = chunk_fixed_size + 4 * std::uint64_t{stream_count};  // type, next size, sizes
    progress::Meter meter =
        progress::start(input.file.is_regular ? input.file.size : progress::unknown_total, position);
    while (!chain_ends(expected_size)) {
        progress::update(meter, position);
        // The chunks whose fields and table the input's buffer holds are
        // checked and copied straight from it; the walk below takes the first
        // one that it does not hold, or that fails a check, reading and
        // checking it through the library.
        held_chunks::Walk walk{expected_size, position, meter.next_look};
        held_chunks::copy(in, outputs, sizes, stream_count, walk);
        expected_size = walk.expected_size;
        position = walk.position;
        if (chain_ends(expected_size)) break;

        const std::uint32_t chunk_type = inlined::get_32_be(in);
        const std::uint32_t next_chunk_size = inlined::get_32_be(in);
        if (!chunk_type_holds(chunk_type)) report_message(UTIL_HERE, rule_text(Rule::chunk_type));

        // The position takes the whole sum.
        const std::uint64_t payload = inlined::get_32_be_each(in, sizes, stream_count);
        position += table_bytes;
        if (!announced_size_holds(table_bytes, payload, expected_size)) {
            std::fprintf(stderr, "offset = %llx size (from previous) = %x\n",
                         static_cast<unsigned long long>(position), unsigned{expected_size});
            report_message(UTIL_HERE, rule_text(Rule::chunk_size));
        }

        inlined::dump_each(in, outputs, sizes, stream_count);
        position += payload;
        expected_size = next_chunk_size;
    }
    progress::finish(meter);

    // 13-15. Release in order; a failed close is a write that never landed.
    // The outputs' buffers go once no stream uses them.
    std::free(sizes);
    close_outputs(UTIL_HERE, outputs, stream_count);
    free_aligned(out_buffers);
    std::free(outputs);
    std::puts("Done!");
    check_standard_output(UTIL_HERE);
    return 0;
}
