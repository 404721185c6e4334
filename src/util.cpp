#include "util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "util_inline.h"

using inlined::copy_block;

// ---- Reports ----------------------------------------------------------------

namespace {

// Chooses how a report line ends: after the text alone, with the error text for errno, or with
// whichever of end of file and errno explains a short transfer. Only short_transfer looks at the
// stream, so the other two may pass a null one.
enum class Tail { message, system_error, short_transfer };

const char* bare_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The one place that writes a report. The error number is taken on entry,
// before the report's own writes can change it. The whole line is formatted
// first and written in one write, so that a log that standard output and
// error share never holds half a report before the listing and the rest
// after it; the bytes are those of the three forms: the prefix, then the
// message, "unexpected EOF", or the text perror writes for the label (none
// for a system error).
void write_report(const char* file, int line, const char* function, const char* text, Tail tail,
                  std::FILE* stream) {
    const int error = errno;
    file = bare_name(file);
    const char* const reason = tail == Tail::message ? "" : std::strerror(error);
    const auto format = [&](char* into, std::size_t size) {
        if (tail == Tail::message) return std::snprintf(into, size, "%s:%d:%s: %s\n", file, line, function, text);
        if (tail == Tail::short_transfer && std::feof(stream) != 0)
            return std::snprintf(into, size, "%s:%d:%s:%s: unexpected EOF\n", file, line, function, text);
        if (tail == Tail::short_transfer)
            return std::snprintf(into, size, "%s:%d:%s:%s: %s: %s\n", file, line, function, text, text, reason);
        return std::snprintf(into, size, "%s:%d:%s:%s: %s\n", file, line, function, text, reason);
    };
    char small[1024];
    const int length = format(small, sizeof small);
    if (length < 0) return;
    char* const whole = static_cast<std::size_t>(length) < sizeof small
                            ? small
                            : static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (whole == nullptr) {
        // Without memory for the line, it is written as far as it fits.
        write_at_once(stderr, small, sizeof small - 1);
        write_at_once(stderr, "\n", 1);
        errno = error;
        return;
    }
    if (whole != small) format(whole, static_cast<std::size_t>(length) + 1);
    write_at_once(stderr, whole, static_cast<std::size_t>(length));
    if (whole != small) std::free(whole);
    errno = error;
}

// A report, and the end of the process.
[[noreturn]] void report(const char* file, int line, const char* function, const char* text,
                         Tail tail, std::FILE* stream) {
    write_report(file, line, function, text, tail, stream);
    // exit, unlike abort, flushes the open streams, so output still buffered at the failure is not
    // lost.
    std::exit(1);
}

// All or nothing from the buffer: a null from take_held means that the ordinary read call must do
// the whole transfer. Only that path can return less than count.
std::size_t read_block(std::uint8_t* buffer, std::size_t count, std::FILE* stream) {
    const std::uint8_t* const held = take_held(stream, count);
    if (held == nullptr) return read_block_call(buffer, count, stream);
    copy_block(buffer, held, count);
    return count;
}

// The counterpart of read_block. A full count means that the stream accepted the bytes, perhaps
// only into its buffer, so a full disk may not show until a later write or flush.
std::size_t write_block(const std::uint8_t* data, std::size_t count, std::FILE* stream) {
    std::uint8_t* const room = take_room(stream, count);
    if (room == nullptr) return write_block_call(data, count, stream);
    copy_block(room, data, count);
    return count;
}

// The checked transfers and seek shared by the operations below. The caller
// passes its own site, so a report names the operation and the line of its
// check, not these helpers. An empty transfer makes no call at all, so an
// empty block may come without a buffer.
void read_checked(const char* file, int line, const char* function, std::FILE* stream,
                  std::uint8_t* buffer, std::size_t count) {
    if (count != 0 && read_block(buffer, count, stream) != count)
        report_short_transfer(file, line, function, "fread", stream);
}

// The fixed-width readers' read: the width's bytes in one copy when the
// stream's buffer holds them all, otherwise one at a time (getc_unlocked is a
// test and a load while the buffer holds bytes), either a fraction of the cost
// of a block read of 4 bytes. Like a block read, it stops at the first byte
// that does not come and leaves the stream's end-of-file or error indicator
// set, which the report then tells apart.
template <std::size_t width>
void read_width_checked(const char* file, int line, const char* function, std::FILE* stream,
                        std::uint8_t (&bytes)[width]) {
    // The constant width lets the compiler turn this copy into a plain load.
    if (const std::uint8_t* const held = take_held(stream, width)) {
        std::memcpy(bytes, held, width);
        return;
    }
    for (std::uint8_t& byte : bytes) {
        // Kept as an int until EOF is ruled out: narrowed first, EOF would look like the valid
        // byte 0xFF.
        const int c = read_char(stream);
        // Does not return, so a caller never decodes a partly filled array.
        if (c == EOF) report_short_transfer(file, line, function, "fread", stream);
        byte = static_cast<std::uint8_t>(c);
    }
}

void write_checked(const char* file, int line, const char* function, std::FILE* stream,
                   const std::uint8_t* data, std::size_t count) {
    if (count != 0 && write_block(data, count, stream) != count)
        report_short_transfer(file, line, function, "fwrite", stream);
}

void seek_checked(const char* file, int line, const char* function, std::FILE* stream,
                  long offset) {
    if (seek_to(stream, offset) != 0) report_system_error(file, line, function, "fseek");
}

}  // namespace

void report_message(const char* file, int line, const char* function, const char* message) {
    report(file, line, function, message, Tail::message, nullptr);
}

void report_system_error(const char* file, int line, const char* function, const char* label) {
    report(file, line, function, label, Tail::system_error, nullptr);
}

void note_system_error(const char* file, int line, const char* function, const char* label) {
    write_report(file, line, function, label, Tail::system_error, nullptr);
}

// Call it straight after the transfer: a seek or clearerr in between would clear the end-of-file
// indicator, and the report would then blame errno instead.
void report_short_transfer(const char* file, int line, const char* function, const char* label,
                           std::FILE* stream) {
    report(file, line, function, label, Tail::short_transfer, stream);
}

// ---- Parsing ----------------------------------------------------------------

long read_long(const char* text) {
    // strtol leaves errno alone on success, so a stale value would look like a failure. The result
    // cannot tell, since LONG_MAX is also a valid number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0) report_system_error(UTIL_HERE, "strtol");
    // end points at the first character not used. "12k" stops at the k; "08" is taken as octal,
    // stops at the 8 and is rejected too.
    if (*end != '\0') report_message(UTIL_HERE, "bad number format");
    return value;
}

// ---- Stream readers -----------------------------------------------------------

std::uint8_t get_byte(std::FILE* stream) {
    // An array even for one byte, since read_width_checked deduces its width from the array type.
    std::uint8_t b[1];
    read_width_checked(UTIL_HERE, stream, b);
    return b[0];
}

std::uint16_t get_16_be(std::FILE* stream) {
    std::uint8_t b[2];
    read_width_checked(UTIL_HERE, stream, b);
    return buf_get_16_be(b);
}

std::uint16_t get_16_le(std::FILE* stream) {
    std::uint8_t b[2];
    read_width_checked(UTIL_HERE, stream, b);
    return buf_get_16_le(b);
}

std::uint32_t get_32_be(std::FILE* stream) {
    std::uint8_t b[4];
    read_width_checked(UTIL_HERE, stream, b);
    return buf_get_32_be(b);
}

std::uint32_t get_32_le(std::FILE* stream) {
    std::uint8_t b[4];
    read_width_checked(UTIL_HERE, stream, b);
    return buf_get_32_le(b);
}

std::uint64_t get_64_be(std::FILE* stream) {
    std::uint8_t b[8];
    read_width_checked(UTIL_HERE, stream, b);
    return buf_get_64_be(b);
}

void get_bytes(std::FILE* stream, std::uint8_t* buffer, std::size_t count) {
    read_checked(UTIL_HERE, stream, buffer, count);
}

// ---- Seeking readers ----------------------------------------------------------

std::uint8_t get_byte_seek(long offset, std::FILE* stream) {
    // A failed seek is reported under this function's name, a failed read under get_byte's,
    // because each passes its own UTIL_HERE. The other seeking forms behave alike.
    seek_checked(UTIL_HERE, stream, offset);
    return get_byte(stream);
}

std::uint16_t get_16_be_seek(long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    return get_16_be(stream);
}

std::uint16_t get_16_le_seek(long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    return get_16_le(stream);
}

std::uint32_t get_32_be_seek(long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    return get_32_be(stream);
}

std::uint32_t get_32_le_seek(long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    return get_32_le(stream);
}

std::uint64_t get_64_be_seek(long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    return get_64_be(stream);
}

void get_bytes_seek(long offset, std::FILE* stream, std::uint8_t* buffer, std::size_t count) {
    seek_checked(UTIL_HERE, stream, offset);
    get_bytes(stream, buffer, count);
}

// ---- Copying ----------------------------------------------------------------

void dump_here(std::FILE* in, std::FILE* out, std::uint32_t count) {
    std::uint8_t buffer[2048];
    while (count > 0) {
        // A count of 5000 goes as 2048, 2048 and 904 bytes. The second arm is taken only below
        // 2048, so a piece never exceeds the buffer.
        const std::size_t piece = count > sizeof buffer - 1 ? sizeof buffer : count;
        const std::size_t got = read_block(buffer, piece, in);
        if (got != piece) {
            // The bytes that did arrive belong to the output before the read
            // failure is reported; the report needs the read's error number.
            const int read_error = errno;
            // got may be 0, in which case nothing is written. If this write fails, its own report
            // ends the process and the read failure goes unreported.
            write_checked(UTIL_HERE, out, buffer, got);
            errno = read_error;
            report_short_transfer(UTIL_HERE, "fread", in);
        }
        write_checked(UTIL_HERE, out, buffer, piece);
        // The cast loses nothing, as piece is at most 2048, and piece never exceeds count, so the
        // subtraction stops exactly at 0.
        count -= static_cast<std::uint32_t>(piece);
    }
}

// Only in is moved; the bytes land wherever out currently stands.
void dump(std::FILE* in, std::FILE* out, long offset, std::uint32_t count) {
    seek_checked(UTIL_HERE, in, offset);
    dump_here(in, out, count);
}

// ---- Memory decoders --------------------------------------------------------
//
// Each byte is widened before it is shifted, so no byte is ever sign-extended
// or shifted out of an int.

std::uint16_t buf_get_16_le(const std::uint8_t* p) {
    // The bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | static_cast<unsigned>(p[1]) << 8);
}

std::uint16_t buf_get_16_be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) << 8 | p[1]);
}

std::uint32_t buf_get_32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t buf_get_32_be(const std::uint8_t* p) { return inlined::decode_32_be(p); }

std::uint64_t buf_get_64_be(const std::uint8_t* p) {
    // The first four bytes are the high half. They are widened to 64 bits before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(buf_get_32_be(p)) << 32 | buf_get_32_be(p + 4);
}

// ---- Memory encoders --------------------------------------------------------

void buf_put_16_le(std::uint32_t value, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void buf_put_16_be(std::uint32_t value, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void buf_put_32_le(std::uint32_t value, std::uint8_t* p) {
    // The low half goes first: 0x11223344 is stored as 44 33 22 11. The unmasked value can be
    // passed because buf_put_16_le drops the upper bits.
    buf_put_16_le(value, p);
    buf_put_16_le(value >> 16, p + 2);
}

void buf_put_32_be(std::uint32_t value, std::uint8_t* p) {
    // The high half goes first: 0x11223344 is stored as 11 22 33 44.
    buf_put_16_be(value >> 16, p);
    buf_put_16_be(value, p + 2);
}

// ---- Stream writers -----------------------------------------------------------

void put_byte(std::uint32_t value, std::FILE* stream) {
    // The cast keeps the low 8 bits, so 0x1FF is written as FF.
    const std::uint8_t b[1] = {static_cast<std::uint8_t>(value)};
    write_checked(UTIL_HERE, stream, b, sizeof b);
}

void put_16_be(std::uint32_t value, std::FILE* stream) {
    std::uint8_t b[2];
    buf_put_16_be(value, b);
    write_checked(UTIL_HERE, stream, b, sizeof b);
}

void put_16_le(std::uint32_t value, std::FILE* stream) {
    std::uint8_t b[2];
    buf_put_16_le(value, b);
    write_checked(UTIL_HERE, stream, b, sizeof b);
}

void put_32_be(std::uint32_t value, std::FILE* stream) {
    std::uint8_t b[4];
    buf_put_32_be(value, b);
    write_checked(UTIL_HERE, stream, b, sizeof b);
}

void put_32_le(std::uint32_t value, std::FILE* stream) {
    std::uint8_t b[4];
    buf_put_32_le(value, b);
    write_checked(UTIL_HERE, stream, b, sizeof b);
}

void put_bytes(std::FILE* stream, const std::uint8_t* data, std::size_t count) {
    write_checked(UTIL_HERE, stream, data, count);
}

// ---- Seeking writers ------------------------------------------------------------

void put_byte_seek(std::uint32_t value, long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    put_byte(value, stream);
}

void put_16_be_seek(std::uint32_t value, long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    put_16_be(value, stream);
}

void put_16_le_seek(std::uint32_t value, long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    put_16_le(value, stream);
}

void put_32_be_seek(std::uint32_t value, long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    put_32_be(value, stream);
}

void put_32_le_seek(std::uint32_t value, long offset, std::FILE* stream) {
    seek_checked(UTIL_HERE, stream, offset);
    put_32_le(value, stream);
}

void put_bytes_seek(long offset, std::FILE* stream, const std::uint8_t* data, std::size_t count) {
    seek_checked(UTIL_HERE, stream, offset);
    put_bytes(stream, data, count);
}

// ---- Padding and text ---------------------------------------------------------

long put_zero_pad(long position, long alignment, std::FILE* stream) {
    // Rounds up by integer division: position 13 with alignment 4 gives 16 / 4 * 4 = 16, and
    // position 16 gives 19 / 4 * 4 = 16. The sum position + alignment - 1 must fit in a long.
    const long end = (position + alignment - 1) / alignment * alignment;
    // For 13 and 4 this writes at 13, 14 and 15. Each byte seeks first, so the stream must be
    // seekable but need not already stand at position. Failures are reported under put_byte_seek
    // or put_byte.
    for (long p = position; p < end; ++p) put_byte_seek(0, p, stream);
    return end;
}

// Pads an empty string to width n. A negative width means left-justified in |n| columns, which for
// an empty string is the same run of spaces; 0 writes nothing.
int put_spaces(std::FILE* stream, int n) { return std::fprintf(stream, "%*s", n, ""); }
