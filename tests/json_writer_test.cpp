// The JSON writer of the scanner's --json: every byte a string can hold
// against its escape, UTF-8 as RFC 3629 has it against a slow form that
// rebuilds the text from the code points it reads, and base64 against
// RFC 4648's own examples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "json_writer.h"

namespace {

std::string as_json(const std::string& text) {
    std::string out;
    json::put_text(out, text);
    return out;
}

// Every byte below 0x80 alone: the two that JSON escapes with a backslash,
// the control characters and DEL as \b \t \n \f \r or \u00XX, the rest as
// they are.
TEST(JsonWriter, EscapesEveryByteThatNeedsIt) {
    for (int c = 0; c < 0x80; ++c) {
        std::string expected;
        if (c == '"' || c == '\\') {
            expected = std::string("\\") + static_cast<char>(c);
        } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            expected = std::string("\\") + "btnfr"[c == '\b' ? 0 : c == '\t' ? 1 : c == '\n' ? 2 : c == '\f' ? 3 : 4];
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            expected = hex;
        } else {
            expected = std::string(1, static_cast<char>(c));
        }
        EXPECT_EQ(as_json(std::string(1, static_cast<char>(c))), "\"" + expected + "\"") << "byte " << c;
    }
}

struct Case {
    const char* name;
    std::string text;
    std::string json;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class JsonText : public testing::TestWithParam<Case> {};

TEST_P(JsonText, IsWrittenAs) { EXPECT_EQ(as_json(GetParam().text), GetParam().json); }

const Case cases[] = {
    {"Empty", "", "\"\""},
    {"APlainName", "rip.bin", "\"rip.bin\""},
    {"QuotesAndBackslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"ANewlineInAName", "two\nlines.bin", "\"two\\nlines.bin\""},
    {"AnEscapeSequence", "\x1b[31mred", "\"\\u001b[31mred\""},
    {"AWindowsPath", "C:\\rips\\a.bin", "\"C:\\\\rips\\\\a.bin\""},
    {"TwoByteUtf8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
    {"ThreeByteUtf8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
    {"FourByteUtf8", "\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
    {"TheLastCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    {"ALatin1Byte", "caf\xe9", "{\"bytes\":\"Y2Fm6Q==\"}"},
    {"ALoneContinuation", "\x80", "{\"bytes\":\"gA==\"}"},
    {"AnOverlongSlash", "\xc0\xaf", "{\"bytes\":\"wK8=\"}"},
    {"AnOverlongThreeBytes", "\xe0\x80\xaf", "{\"bytes\":\"4ICv\"}"},
    {"ASurrogate", "\xed\xa0\x80", "{\"bytes\":\"7aCA\"}"},
    {"PastTheLastCodePoint", "\xf4\x90\x80\x80", "{\"bytes\":\"9JCAgA==\"}"},
    {"ASequenceCutShort", "a\xe2\x82", "{\"bytes\":\"YeKC\"}"},
    {"InvalidWithAQuoteAndAControl", "\"\x01\xff", "{\"bytes\":\"IgH/\"}"},
};

INSTANTIATE_TEST_SUITE_P(Json, JsonText, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(JsonWriter, Base64IsRfc4648s) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors) EXPECT_EQ(json::base64(bytes), text) << bytes;
    EXPECT_EQ(json::base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// The code point's UTF-8, the one form RFC 3629 allows.
std::string utf8_of(std::uint32_t point) {
    std::string out;
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
    return out;
}

// The slow form: at each place, some code point (not a surrogate) whose
// UTF-8 is the bytes there; the text is UTF-8 when those reach its end.
bool is_utf8_slowly(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        bool matched = false;
        for (std::size_t length = 1; length <= 4 && !matched && at + length <= text.size(); ++length) {
            // The bits a sequence of this length carries, read without
            // checking the form; the form is checked by writing it again.
            const auto lead = static_cast<unsigned char>(text[at]);
            std::uint32_t point = length == 1 ? lead : lead & (0x7fu >> length);
            for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3fu);
            if (point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) continue;
            if (utf8_of(point) == text.substr(at, length)) {
                matched = true;
                at += length;
            }
        }
        if (!matched) return false;
    }
    return true;
}

TEST(JsonWriter, Utf8IsWhatTheSlowFormSays) {
    std::mt19937 random(34);
    // Bytes mostly from the ones UTF-8 is made of, so that many of the
    // texts hold valid sequences beside the invalid ones.
    const unsigned char bytes[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                   0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::uint64_t valid = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        const int length = static_cast<int>(random() % 9);
        for (int i = 0; i < length; ++i)
            text += static_cast<char>(random() % 4 == 0 ? random() % 256 : bytes[random() % sizeof bytes]);
        const bool expected = is_utf8_slowly(text);
        valid += expected ? 1 : 0;
        ASSERT_EQ(json::is_utf8(text), expected) << testing::PrintToString(text);
    }
    // The inputs reached both answers.
    EXPECT_GT(valid, 1000u);
    EXPECT_LT(valid, 190000u);
    // Every code point's own form is valid.
    for (std::uint32_t point = 0; point <= 0x10ffff; ++point) {
        if (point < 0xd800 || point > 0xdfff) {
            ASSERT_TRUE(json::is_utf8(utf8_of(point))) << point;
        }
    }
}

}  // namespace
