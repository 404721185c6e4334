// The scanner's listing as text (see scan_format.h).
#include "scan_format.h"

#include <cstdio>
#include <cstring>

namespace scan {

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. A backslash is not escaped, so
// the result is for reading, not for turning back into a name.
std::string printable(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters in the comparison below without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        const char* const letters = "abtnvfr";
        // The letters stand in the order of the codes 7 to 13: a newline, 10, takes letters[3],
        // the n.
        if (c >= 7 && c <= 13) {
            out += '\\';
            out += letters[c - 7];
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned{c});
            out += hex;
        }
    }
    return out;
}

const char* naming(const char* label, const char* path) {
    // One buffer serves every call, so a second call ends the use of the first one's pointer: do
    // not call this twice for one message, nor from two threads at once.
    static std::string text;
    text = std::string(label) + " " + printable(path);
    return text.c_str();
}

void print_header(const char* path) {
    std::printf("# %s\n", printable(path).c_str());
    // The widths are those format_found gives its numbers, 12, 14, 7, 8, 14 and 14, with two
    // blanks before the state; change both together.
    std::printf("%-12s %14s %7s %8s %14s %14s  %s\n", "#     offset", "hex", "streams", "chunks", "data", "end",
                "state");
}

namespace {

char* put_text(char* at, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    return at + n;
}

// A text known when compiled: a copy of its fixed size.
template <std::size_t size>
char* put_literal(char* at, const char (&text)[size]) {
    // The array's size counts the closing NUL, which is left out: "complete" has size 9 and 8
    // bytes are copied.
    std::memcpy(at, text, size - 1);
    return at + (size - 1);
}

}  // namespace

// Each step writes at the place where the last one ended and returns the next. The order must stay
// left to right, since a number may write bytes past its end, which the next piece then covers.
// The caller's line needs max_line bytes, and no closing NUL is added, so use the returned length.
std::size_t format_found(char* line, const Found& f, const std::uint64_t* overlapped) {
    using listing::put_decimal;
    using listing::put_hex;
    char* at = put_decimal(line, f.offset, 12);
    *at++ = ' ';
    at = put_hex(at, f.offset, 14);
    *at++ = ' ';
    at = put_decimal(at, f.streams, 7);
    *at++ = ' ';
    at = put_decimal(at, f.chunks, 8);
    *at++ = ' ';
    at = put_decimal(at, f.data, 14);
    *at++ = ' ';
    // The end's digits are kept for "broken at", which writes them again
    // from the words rather than reading back the bytes just stored.
    const listing::DecimalDigits end_digits = listing::decimal_words(f.end);
    at = listing::put_digits(at, end_digits, 14);
    *at++ = ' ';
    *at++ = ' ';
    if (f.state == State::complete) {
        at = put_literal(at, "complete");
    } else if (f.state == State::cut) {
        at = put_literal(at, "cut short by the end of the file");
    } else if (f.state == State::broken) {
        at = put_literal(at, "broken at ");
        at = listing::put_digits(at, end_digits, 0);
        at = put_literal(at, " (");
        at = put_hex(at, f.end, 0);
        at = put_literal(at, "): ");
        // The length of this text is known only at run time. A longer rule text has to fit the
        // room that max_line keeps for words.
        at = put_text(at, rule_text(f.rule));
    } else {
        // Every state other than the three above gets this text.
        at = put_literal(at, "not settled within the memory bound");
    }
    if (overlapped != nullptr) {
        at = put_literal(at, ", overlaps ");
        // This can be the ninth number of the line, after six in the columns and two in "broken
        // at", which is the count max_line allows for.
        at = put_hex(at, *overlapped, 0);
    }
    return static_cast<std::size_t>(at - line);
}

void print_unreadable(const char* path, std::uint64_t end) {
    // The casts make the arguments fit %llu where uint64_t is unsigned long, as on 64-bit Linux.
    std::printf("# %s: could not be read past byte %llu: the scan ended there, and the finds it had not settled "
                "are not listed\n",
                printable(path).c_str(), static_cast<unsigned long long>(end));
}

void print_changed_size(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned) {
    std::printf("# %s: changed size during the scan, from %llu to %llu bytes; the first %llu were scanned\n",
                printable(path).c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(scanned));
}

void print_changed_in_place(const char* path) {
    std::printf("# %s: changed during the scan, its size the same; the listing may match neither its old bytes "
                "nor its new ones\n", printable(path).c_str());
}

void print_summary(const char* path, const Tally& t, bool splitting) {
    // The number found includes the unsettled ones, named only if there are any: 5 complete, 1
    // cut, 0 broken and 2 unsettled give 8 found. False starts and finds inside complete
    // containers are not part of it.
    std::printf("# %s: %llu found: %llu complete, %llu cut short, %llu broken", printable(path).c_str(),
                static_cast<unsigned long long>(t.complete + t.cut + t.broken + t.unsettled),
                static_cast<unsigned long long>(t.complete), static_cast<unsigned long long>(t.cut),
                static_cast<unsigned long long>(t.broken));
    if (t.unsettled != 0) std::printf(", %llu not settled", static_cast<unsigned long long>(t.unsettled));
    std::printf("; false starts: %llu; inside complete ones: %llu", static_cast<unsigned long long>(t.false_starts),
                static_cast<unsigned long long>(t.inside));
    if (splitting)
        std::printf("; %llu split, %llu failed", static_cast<unsigned long long>(t.split),
                    static_cast<unsigned long long>(t.split_failed));
    // The line is put together from several calls, so nothing else may print to standard output
    // before this newline.
    std::putchar('\n');
}

}  // namespace scan
