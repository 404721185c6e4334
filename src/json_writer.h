// The scanner's JSON strings: a text as a JSON string where its bytes are
// UTF-8, and otherwise as {"bytes":"<base64>"} (as ripgrep's JSON gives a
// path that is not UTF-8), so that every byte of a file name comes through.
// Pure functions over bytes; private to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Whether the bytes are UTF-8 as RFC 3629 has it: no overlong form, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
inline bool is_utf8(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = at + text.size();
    while (at != end) {
        const unsigned char lead = *at++;
        if (lead < 0x80) continue;
        std::size_t more = 0;
        std::uint32_t low = 0;  // the smallest code point of the sequence's length
        std::uint32_t point = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1, low = 0x80, point = lead & 0x1fu;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2, low = 0x800, point = lead & 0x0fu;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3, low = 0x10000, point = lead & 0x07u;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - at) < more) return false;
        for (std::size_t i = 0; i < more; ++i, ++at) {
            if ((*at & 0xc0u) != 0x80) return false;
            point = (point << 6) | (*at & 0x3fu);
        }
        if (point < low || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    }
    return true;
}

// The bytes in base64 (RFC 4648, with its padding).
inline std::string base64(std::string_view bytes) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += letters[v >> 18];
        out += letters[(v >> 12) & 63];
        out += letters[(v >> 6) & 63];
        out += letters[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 2 == bytes.size();
        const std::uint32_t v = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                (two ? std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 : 0);
        out += letters[v >> 18];
        out += letters[(v >> 12) & 63];
        out += two ? letters[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Appends the UTF-8 text as a JSON string: the quote and the backslash
// escaped, and every control character (and DEL) as \b, \t, \n, \f, \r or
// \u00XX, so that a line of JSON Lines stays one line, and a terminal shows
// no control character of a name.
inline void put_utf8(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            out += '\\';
            out += c == '\b' ? 'b' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\f' ? 'f' : 'r';
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
}

// Appends the text as a JSON value: a string where it is UTF-8, otherwise
// {"bytes":"<its bytes in base64>"}.
inline void put_text(std::string& out, std::string_view text) {
    if (is_utf8(text)) return put_utf8(out, text);
    out += "{\"bytes\":\"";
    out += base64(text);
    out += "\"}";
}

}  // namespace json
