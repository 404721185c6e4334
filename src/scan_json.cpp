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

class JsonFormat final : public Format {
public:
    void header(const char* path) override {
        file_.clear();
        json::put_text(file_, path);
        write_object(object_of("begin", file_) + "}");
    }

    // The fixed keys and nine numbers, with room for what put_decimal
    // writes past them, and the name.
    std::size_t line_max() const override { return 1024 + file_.size(); }

    std::size_t found(char* line, const Found& f, const std::uint64_t* overlapped) const override {
        using listing::put_decimal;
        char* at = put_literal(line, "{\"type\":\"find\",\"file\":");
        at = put_text(at, file_.data(), file_.size());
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
    void split_result(std::string& line, bool made, const std::string& folder, const std::string& why) const override {
        if (!line.empty() && line.back() == '}') line.pop_back();
        line += ",\"split\":{\"folder\":";
        json::put_text(line, folder);
        if (made) {
            line += ",\"made\":true,\"reason\":null}}";
        } else {
            line += ",\"made\":false,\"reason\":";
            json::put_text(line, why);
            line += "}}";
        }
    }

    void not_opened(const char* path, const char* reason) override {
        std::string out = object_of("error", named(path));
        out += ",\"message\":";
        json::put_text(out, std::string("cannot be opened: ") + reason);
        write_object(out + "}");
    }

    void unreadable(const char* path, std::uint64_t end) override {
        std::string out = object_of("error", named(path));
        out += ",\"message\":";
        json::put_text(out, "could not be read past byte " + std::to_string(end) +
                                ": the scan ended there, and the finds it had not settled are not listed");
        write_object(out + "}");
    }

    void changed_size(const char* path, std::uint64_t size, std::uint64_t now, std::uint64_t scanned) override {
        std::string out = object_of("error", named(path));
        out += ",\"message\":";
        json::put_text(out, "changed size during the scan, from " + std::to_string(size) + " to " +
                                std::to_string(now) + " bytes; the first " + std::to_string(scanned) +
                                " were scanned");
        write_object(out + "}");
    }

    void changed_in_place(const char* path) override {
        std::string out = object_of("error", named(path));
        out += ",\"message\":";
        json::put_text(out, "changed during the scan, its size the same; the listing may match neither its old bytes "
                            "nor its new ones");
        write_object(out + "}");
    }

    void summary(const char* path, const Tally& t, bool splitting) override {
        std::string out = object_of("summary", named(path));
        put_counts(out, t, splitting);
        write_object(out + "}");
    }

    void total(std::uint64_t inputs, std::uint64_t unscanned, const Tally& t, bool splitting) override {
        std::string out = "{\"type\":\"total\",\"files\":";
        put_number(out, inputs);
        out += ",\"unscanned\":";
        put_number(out, unscanned);
        put_counts(out, t, splitting);
        write_object(out + "}");
    }

private:
    static std::string named(const char* path) {
        std::string value;
        json::put_text(value, path);
        return value;
    }

    std::string file_;  // the input begun last, as a JSON value
};

}  // namespace

std::unique_ptr<Format> json_format() { return std::make_unique<JsonFormat>(); }

}  // namespace scan
