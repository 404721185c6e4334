// The scanner's listing as JSON Lines: one object per line, each with its
// "type": "begin" when an input begins, "find" for each find, "error" where
// an input could not be opened or read, or changed, "summary" at an
// input's end and "total", the run's counts, last. Every name and message
// goes through json::put_text, so each line is JSON whatever a name holds.
// The manual page gives every key.
#include <cstdio>
#include <cstring>
#include <string>

#include "json_writer.h"
#include "scan_format.h"
#include "scan_output.h"

namespace scan {

namespace {

const char* state_word(State state) {
    return state == State::complete ? "complete" : state == State::cut ? "cut" : state == State::broken ? "broken" : "unsettled";
}

char* put_text(char* at, const char* text, std::size_t size) {
    std::memcpy(at, text, size);
    return at + size;
}

template <std::size_t size>
char* put_literal(char* at, const char (&text)[size]) {
    return put_text(at, text, size - 1);
}

void put_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Writes the line and its newline to standard output, after what the
// listing's buffer holds.
void write_object(const std::string& line) {
    flush_listing();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string object_of(const char* type, const std::string& file_value) {
    std::string out = "{\"type\":\"";
    out += type;
    out += "\",\"file\":";
    out += file_value;
    return out;
}

void put_counts(std::string& out, const Tally& t, bool splitting) {
    const auto key = [&out](const char* name, std::uint64_t value) {
        out += ",\"";
        out += name;
        out += "\":";
        put_number(out, value);
    };
    key("found", t.complete + t.cut + t.broken + t.unsettled);
    key("complete", t.complete);
    key("cut", t.cut);
    key("broken", t.broken);
    key("unsettled", t.unsettled);
    key("false_starts", t.false_starts);
    key("inside", t.inside);
    if (splitting) {
        key("split", t.split);
        key("split_failed", t.split_failed);
    } else {
        out += ",\"split\":null,\"split_failed\":null";
    }
}

std::string value_of(const char* text) {
    std::string value;
    json::put_text(value, text);
    return value;
}

// Each find's line holds the name as a JSON value.
void json_header(Format& form, const char* path) {
    ++form.opened;
    form.name = value_of(path);
    write_object(object_of("begin", form.name) + "}");
}

std::size_t json_found(const Format& form, char* line, const Found& f, const std::uint64_t* overlapped) {
    using listing::put_decimal;
    char* at = put_literal(line, "{\"type\":\"find\",\"file\":");
    at = put_text(at, form.name.data(), form.name.size());
    at = put_literal(at, ",\"offset\":");
    at = put_decimal(at, f.offset, 0);
    at = put_literal(at, ",\"state\":\"");
    const char* const word = state_word(f.state);
    at = put_text(at, word, std::strlen(word));
    at = put_literal(at, "\",\"streams\":");
    at = put_decimal(at, f.streams, 0);
    at = put_literal(at, ",\"chunks\":");
    at = put_decimal(at, f.chunks, 0);
    at = put_literal(at, ",\"data\":");
    at = put_decimal(at, f.data, 0);
    at = put_literal(at, ",\"end\":");
    at = put_decimal(at, f.end, 0);
    if (f.state == State::broken) {
        at = put_literal(at, ",\"broken_at\":");
        at = put_decimal(at, f.end, 0);
        at = put_literal(at, ",\"rule\":\"");
        const char* const rule = rule_text(f.rule);
        at = put_text(at, rule, std::strlen(rule));
        *at++ = '"';
    } else {
        at = put_literal(at, ",\"broken_at\":null,\"rule\":null");
    }
    at = put_literal(at, ",\"overlaps\":");
    if (overlapped != nullptr) {
        at = put_decimal(at, *overlapped, 0);
    } else {
        at = put_literal(at, "null");
    }
    *at++ = '}';
    return static_cast<std::size_t>(at - line);
}

// The line's closing brace gives way to the split's object.
void json_split_result(std::string& line, bool made, bool already, const std::string& folder,
                       const std::string& why) {
    if (!line.empty() && line.back() == '}') line.pop_back();
    line += ",\"split\":{\"folder\":";
    json::put_text(line, folder);
    if (made) {
        line += already ? ",\"made\":true,\"already\":true,\"reason\":null}}" : ",\"made\":true,\"already\":false,\"reason\":null}}";
    } else {
        line += ",\"made\":false,\"already\":false,\"reason\":";
        json::put_text(line, why);
        line += "}}";
    }
}

// An error object: the file and the message.
void write_error(const char* path, const std::string& message) {
    std::string out = object_of("error", value_of(path));
    out += ",\"message\":";
    json::put_text(out, message);
    write_object(out + "}");
}

void json_not_scanned(const char* path, const char* reason) {
    write_error(path, reason);
}

void json_unreadable(const char* path, std::uint64_t end) {
    write_error(path, "could not be read past byte " + std::to_string(end) +
                          ": the scan ended there, and the finds it had not settled are not listed");
}

void json_changed_size(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned) {
    write_error(path, "changed size during the scan, from " + std::to_string(size) + " to " + std::to_string(now) +
                          " bytes; the first " + std::to_string(scanned) + " were scanned");
}

void json_changed_in_place(const char* path) {
    write_error(path, "changed during the scan, its size the same; the listing may match neither its old bytes nor "
                      "its new ones");
}

void json_summary(const char* path, const Tally& t, bool splitting) {
    std::string out = object_of("summary", value_of(path));
    put_counts(out, t, splitting);
    write_object(out + "}");
}

// Whatever the number of inputs: a script finds the run's end in it.
void json_total(const Format&, std::uint64_t inputs, std::uint64_t unscanned, const Tally& t, bool splitting) {
    std::string out = "{\"type\":\"total\",\"files\":";
    put_number(out, inputs);
    out += ",\"unscanned\":";
    put_number(out, unscanned);
    put_counts(out, t, splitting);
    write_object(out + "}");
}

// The fixed keys and seven numbers, with room for what put_decimal writes
// past them, beside the name.
constexpr FormSteps json_steps{json_header,     json_found,        json_split_result,     json_not_scanned,
                               json_unreadable, json_changed_size, json_changed_in_place, json_summary,
                               json_total,      1024};

}  // namespace

Format json_format() { return Format(json_steps, false); }

}  // namespace scan
