// The reading half of the library: report forms, number parsing, readers,
// seeking readers, copies and memory decoders; with the inline forms of
// get_32_be and dump_here that the splitter runs (util_inline.h), and its walk
// along the chunks that the input's buffer holds (held_chunks.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container.h"
#include "death.h"
#include "files.h"
#include "held_chunks.h"
#include "host.h"
#include "util.h"
#include "util_inline.h"

namespace {

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A temporary stream holding bytes, positioned at its start.
Stream stream_of(const Bytes& bytes) {
    Stream s(open_scratch_stream(), &std::fclose);
    if (!s || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), s.get()) != bytes.size()))
        ADD_FAILURE();
    std::rewind(s.get());
    return s;
}

// How a stream is buffered: the mode and the buffer's size. Buffers of a few
// bytes put a refill (or a write-out) inside most transfers; the larger ones
// hold most transfers whole, so that the readers and copies take them from the
// buffer, or place them in it, without a call.
struct Buffering {
    const char* mode_name;
    int mode;
    std::size_t size;
    std::string name() const { return std::string(mode_name) + " buffering, " + std::to_string(size) + " bytes"; }
};

// Those the host's C library takes: setvbuf refuses a buffer smaller than
// smallest_stream_buffer bytes.
const std::vector<Buffering>& bufferings() {
    static const std::vector<Buffering> cases = [] {
        std::vector<Buffering> all = {
            {"full", _IOFBF, 1},  {"full", _IOFBF, 2},    {"full", _IOFBF, 3},    {"full", _IOFBF, 5},
            {"full", _IOFBF, 7},  {"full", _IOFBF, 64},   {"full", _IOFBF, 4096}, {"line", _IOLBF, 7},
            {"line", _IOLBF, 4096}, {"no", _IONBF, 0},
        };
        std::erase_if(all, [](const Buffering& b) { return b.mode != _IONBF && b.size < smallest_stream_buffer; });
        return all;
    }();
    return cases;
}

// The same as stream_of with the given buffering, set before any other use of
// the stream, as the C library requires. The buffer lives in storage.
Stream buffered_stream_of(const Bytes& bytes, const Buffering& buffering, std::vector<char>& storage) {
    storage.assign(buffering.size, 0);
    Stream s(open_scratch_stream(), &std::fclose);
    if (!s || std::setvbuf(s.get(), storage.empty() ? nullptr : storage.data(), buffering.mode, storage.size()) != 0 ||
        (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), s.get()) != bytes.size()))
        ADD_FAILURE();
    std::rewind(s.get());
    return s;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The whole of standard error, as a pattern for the death tests.
testing::Matcher<const std::string&> line(const std::string& pattern) {
    return stderr_matching("^" + pattern + "\n$");
}
std::string util_site(const std::string& function) { return "util\\.cpp:[0-9]+:" + function; }
std::string error_text(int error) { return std::strerror(error); }

// ---- Reports ----------------------------------------------------------------

TEST(Reports, MessageFormNamesBareFileLineFunctionAndMessage) {
    EXPECT_EXIT(report_message("/deep/dir/source.cpp", 42, "fn", "rule broken"),
                testing::ExitedWithCode(1), line("source\\.cpp:42:fn: rule broken"));
}

TEST(Reports, SystemErrorFormEndsInTheErrorText) {
    EXPECT_EXIT(
        {
            errno = ENOENT;
            report_system_error("dir/a.cpp", 7, "fn", "fopen input");
        },
        testing::ExitedWithCode(1), line("a\\.cpp:7:fn:fopen input: " + error_text(ENOENT)));
}

TEST(Reports, ShortTransferAtEndOfFileSaysUnexpectedEof) {
    EXPECT_EXIT(
        {
            Stream s = stream_of({});
            std::fgetc(s.get());
            report_short_transfer("a.cpp", 9, "fn", "fread header", s.get());
        },
        testing::ExitedWithCode(1), line("a\\.cpp:9:fn:fread header: unexpected EOF"));
}

TEST(Reports, ShortTransferWithErrorIndicatorRepeatsLabelAndGivesErrorText) {
    TempDir dir;
    const std::string path = (dir / "w").string();
    EXPECT_EXIT(
        {
            // The read fails with the stream's error indicator set and its
            // end-of-file indicator clear.
            get_32_be(open_failing_reader(path));
        },
        testing::ExitedWithCode(1),
        line(util_site("get_32_be") + ":fread: fread: " + error_text(EBADF)));
}

// ---- Number parsing -----------------------------------------------------------

// The ends of a long's range and one past each, as decimal texts: long has 64
// bits here and 32 on Windows.
const std::string long_max = std::to_string(LONG_MAX);
const std::string long_min = std::to_string(LONG_MIN);
const std::string past_long_max = std::to_string(static_cast<unsigned long long>(LONG_MAX) + 1);
// (Built with append: g++ 12 at -O3 warns, wrongly, of an overlapping copy in
// "-" + std::string.)
const std::string past_long_min =
    std::string(1, '-').append(std::to_string(static_cast<unsigned long long>(LONG_MAX) + 2));

TEST(ReadLong, AcceptsTheThreeNumberForms) {
    const struct {
        std::string text;
        long value;
    } cases[] = {
        {"0x40", 64}, {"0X1f", 31},   {"010", 8},  {"0", 0},     {"-5", -5},
        {"+7", 7},    {"  12", 12},   {"\t0x10", 16}, {"", 0},
        {long_max, LONG_MAX}, {long_min, LONG_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(read_long(c.text.c_str()), c.value) << '"' << c.text << '"';
}

TEST(ReadLong, AnErrorNumberLeftByAnEarlierCallIsNoRangeError) {
    for (const int earlier : {ERANGE, EBADF, ENOSPC}) {
        errno = earlier;
        EXPECT_EQ(read_long("0x100"), 256) << std::strerror(earlier);
    }
}

TEST(ReadLong, LeftoverCharactersAreBadNumberFormat) {
    for (const char* text : {"12ab", "   ", "-", "5 ", "abc", "0x", "09", "1.5", "0x1g"}) {
        EXPECT_EXIT(read_long(text), testing::ExitedWithCode(1),
                    line(util_site("read_long") + ": bad number format"))
            << '"' << text << '"';
    }
}

TEST(ReadLong, OutOfRangeIsReportedBeforeLeftoverCharacters) {
    for (const std::string& text : {past_long_max, past_long_min, std::string("99999999999999999999zz"),
                                    std::string("0x10000000000000000")}) {
        EXPECT_EXIT(read_long(text.c_str()), testing::ExitedWithCode(1),
                    line(util_site("read_long") + ":strtol: " + error_text(ERANGE)))
            << '"' << text << '"';
    }
}

// ---- Readers and decoders -----------------------------------------------------

struct ReaderCase {
    const char* name;  // the function a report names
    Bytes bytes;
    std::uint64_t expected;
    std::function<std::uint64_t(std::FILE*)> read;
    std::function<std::uint64_t(const std::uint8_t*)> decode;  // empty where there is none
    const char* form = "";  // " (inline)" for the splitter's inline form
};

const std::vector<ReaderCase>& reader_cases() {
    static const std::vector<ReaderCase> cases = {
        {"get_byte", {0xFF}, 255, get_byte, nullptr},
        {"get_byte", {0x00}, 0, get_byte, nullptr},
        {"get_16_be", {0x01, 0x02}, 258, get_16_be, buf_get_16_be},
        {"get_16_le", {0x01, 0x02}, 513, get_16_le, buf_get_16_le},
        {"get_16_be", {0xFF, 0xFE}, 0xFFFE, get_16_be, buf_get_16_be},
        {"get_16_le", {0xFF, 0xFE}, 0xFEFF, get_16_le, buf_get_16_le},
        {"get_32_be", {0x00, 0x00, 0x00, 0x03}, 3, get_32_be, buf_get_32_be},
        {"get_32_le", {0x03, 0x00, 0x00, 0x00}, 3, get_32_le, buf_get_32_le},
        {"get_32_be", {0x80, 0x01, 0x02, 0xFF}, 0x800102FF, get_32_be, buf_get_32_be},
        {"get_32_le", {0x80, 0x01, 0x02, 0xFF}, 0xFF020180, get_32_le, buf_get_32_le},
        {"get_64_be", {0, 0, 0, 1, 0, 0, 0, 0}, 1ULL << 32, get_64_be, buf_get_64_be},
        {"get_64_be", {0, 0, 0, 0, 0, 0, 1, 0}, 256, get_64_be, buf_get_64_be},
        {"get_64_be", {0xFF, 0x80, 0, 0, 0, 0, 0, 0x81}, 0xFF80000000000081ULL, get_64_be, buf_get_64_be},
        {"get_32_be", {0x00, 0x00, 0x00, 0x03}, 3, inlined::get_32_be, inlined::decode_32_be, " (inline)"},
        {"get_32_be", {0x80, 0x01, 0x02, 0xFF}, 0x800102FF, inlined::get_32_be, inlined::decode_32_be, " (inline)"},
    };
    return cases;
}

TEST(Readers, DecodeTheirWidthInTheirByteOrderAndConsumeOnlyThat) {
    for (const ReaderCase& c : reader_cases()) {
        Bytes bytes = c.bytes;
        bytes.push_back(0x5A);  // one byte more, which must stay unread
        Stream s = stream_of(bytes);
        EXPECT_EQ(c.read(s.get()), c.expected) << c.name << c.form;
        EXPECT_EQ(std::ftell(s.get()), static_cast<long>(c.bytes.size())) << c.name << c.form;
        if (c.decode) {
            EXPECT_EQ(c.decode(c.bytes.data()), c.expected) << "buf_" << c.name << c.form;
        }
    }
}

TEST(Readers, FewerBytesThanTheWidthIsUnexpectedEofUnderTheReadersName) {
    // Every count short of the width: the read may stop at any of its bytes.
    for (const ReaderCase& c : reader_cases()) {
        for (std::size_t have = 0; have < c.bytes.size(); ++have) {
            const Bytes short_bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(have));
            EXPECT_EXIT(
                {
                    Stream s = stream_of(short_bytes);
                    c.read(s.get());
                },
                testing::ExitedWithCode(1), line(util_site(c.name) + ":fread: unexpected EOF"))
                << c.name << c.form << " on " << have << " bytes";
        }
    }
    EXPECT_EXIT(
        {
            Stream s = stream_of({1, 2});
            std::uint8_t buffer[3];
            get_bytes(s.get(), buffer, sizeof buffer);
        },
        testing::ExitedWithCode(1), line(util_site("get_bytes") + ":fread: unexpected EOF"));
}

// Streams whose reads fail with the error indicator set and the end-of-file
// indicator clear, and the error text each gives.
struct FailingSource {
    const char* what;
    std::function<std::FILE*(const TempDir&)> open;
    int error;
};

const std::vector<FailingSource>& failing_sources() {
    static const std::vector<FailingSource> sources = [] {
        std::vector<FailingSource> all = {
            {"a stream whose reads fail", [](const TempDir& dir) { return open_failing_reader(dir / "w"); }, EBADF},
        };
        // Windows opens no folder as a stream.
        if (posix_host)
            all.push_back({"a directory",
                           [](const TempDir& dir) { return std::fopen(dir.path().string().c_str(), "rb"); }, EISDIR});
        return all;
    }();
    return sources;
}

TEST(Readers, FailedReadIsReportedUnderTheReadersNameWithTheErrorText) {
    TempDir dir;
    for (const FailingSource& source : failing_sources()) {
        for (const ReaderCase& c : reader_cases()) {
            EXPECT_EXIT(c.read(source.open(dir)), testing::ExitedWithCode(1),
                        line(util_site(c.name) + ":fread: fread: " + error_text(source.error)))
                << c.name << c.form << " from " << source.what;
        }
        EXPECT_EXIT(
            {
                std::uint8_t buffer[3];
                get_bytes(source.open(dir), buffer, sizeof buffer);
            },
            testing::ExitedWithCode(1),
            line(util_site("get_bytes") + ":fread: fread: " + error_text(source.error)))
            << source.what;
    }
}

TEST(Readers, ValuesReadWholeInEveryBufferingAndAcrossRefills) {
    // Buffers of a few bytes put a refill inside most values: the readers
    // must take the bytes after the refill as they took those before it.
    for (const Buffering& buffering : bufferings()) {
        SCOPED_TRACE(buffering.name());
        Bytes all;
        for (const ReaderCase& c : reader_cases()) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        std::vector<char> buffer;
        Stream s = buffered_stream_of(all, buffering, buffer);
        long at = 0;
        for (const ReaderCase& c : reader_cases()) {
            EXPECT_EQ(c.read(s.get()), c.expected) << c.name << c.form << " after " << at << " bytes";
            at += static_cast<long>(c.bytes.size());
        }
        EXPECT_EQ(std::ftell(s.get()), at);
        EXPECT_EQ(std::fgetc(s.get()), EOF);
    }
}

// The splitter's size table: get_32_be for each of n values, and their sum, in
// one pass when the stream's buffer holds them all. The values are large, so
// that their sum goes past 32 bits.
Bytes table_of(std::uint32_t n) {
    Bytes b;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t v = 0xF1000193u * (i + 1) ^ i;
        b.insert(b.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    return b;
}

TEST(Readers, ATableOfValuesReadsEachInOrderInEveryBufferingAndAcrossRefills) {
    // Bytes ahead of the table move it against the buffer's refills.
    for (const Buffering& buffering : bufferings()) {
        for (const std::uint32_t n : {0u, 1u, 2u, 3u, 5u, 8u, 999u}) {
            for (const std::size_t ahead : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
                SCOPED_TRACE(buffering.name() + ", " + std::to_string(n) + " values, " + std::to_string(ahead) +
                             " bytes ahead");
                Bytes bytes(ahead, 0xEE);
                const Bytes table = table_of(n);
                bytes.insert(bytes.end(), table.begin(), table.end());
                bytes.push_back(0x5A);  // one byte more, which must stay unread
                std::vector<char> buffer;
                Stream s = buffered_stream_of(bytes, buffering, buffer);
                for (std::size_t i = 0; i < ahead; ++i) EXPECT_EQ(std::fgetc(s.get()), 0xEE);
                std::vector<std::uint32_t> values(n + 1, 0xAAAAAAAA);
                const std::uint64_t sum = inlined::get_32_be_each(s.get(), values.data(), n);
                std::uint64_t expected_sum = 0;
                for (std::uint32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(values[i], buf_get_32_be(table.data() + 4 * i)) << i;
                    expected_sum += values[i];
                }
                EXPECT_EQ(sum, expected_sum);  // whole, never wrapped to 32 bits
                EXPECT_EQ(values[n], 0xAAAAAAAA);  // nothing written past the table
                EXPECT_EQ(std::ftell(s.get()), static_cast<long>(ahead + table.size()));
                EXPECT_EQ(std::fgetc(s.get()), 0x5A);
            }
        }
    }
}

TEST(Readers, ATableThatEndsEarlyIsUnexpectedEofUnderGetThirtyTwoBigEndian) {
    // Cut inside every value of a short table, and inside the last value of a
    // long one, whether or not the buffer could have held the whole table.
    const auto report = line(util_site("get_32_be") + ":fread: unexpected EOF");
    for (const Buffering& buffering : {Buffering{"full", _IOFBF, 7}, Buffering{"full", _IOFBF, 4096},
                                       Buffering{"line", _IOLBF, 4096}, Buffering{"no", _IONBF, 0}}) {
        for (const auto& [n, have] : std::vector<std::pair<std::uint32_t, std::size_t>>{
                 {1, 0}, {1, 3}, {3, 4}, {3, 5}, {3, 11}, {999, 3995}, {999, 2000}}) {
            const Bytes table = table_of(n);
            const Bytes cut(table.begin(), table.begin() + static_cast<long>(have));
            EXPECT_EXIT(
                {
                    std::vector<char> buffer;
                    Stream s = buffered_stream_of(cut, buffering, buffer);
                    std::vector<std::uint32_t> values(n);
                    inlined::get_32_be_each(s.get(), values.data(), n);
                },
                testing::ExitedWithCode(1), report)
                << buffering.name() << ", " << have << " bytes of " << n << " values";
        }
    }
}

TEST(Readers, GetBytesReadsTheBlockAndZeroCountTouchesNothing) {
    Stream s = stream_of({10, 20, 30, 40});
    std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    get_bytes(s.get(), buffer, 0);
    get_bytes(s.get(), nullptr, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0xAA));
    EXPECT_EQ(std::ftell(s.get()), 0);
    get_bytes(s.get(), buffer, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{10, 20, 30, 0xAA}));
}

// ---- Seeking readers ------------------------------------------------------------

struct SeekCase {
    const char* name;
    std::function<std::uint64_t(long, std::FILE*)> read;
    long offset;
    std::uint64_t expected;  // over a stream holding 0, 1, 2, ...
    long width;
};

const std::vector<SeekCase>& seek_cases() {
    static const std::vector<SeekCase> cases = {
        {"get_byte_seek", get_byte_seek, 200, 200, 1},
        {"get_16_be_seek", get_16_be_seek, 3, 0x0304, 2},
        {"get_16_le_seek", get_16_le_seek, 3, 0x0403, 2},
        {"get_32_be_seek", get_32_be_seek, 9, 0x090A0B0C, 4},
        {"get_32_le_seek", get_32_le_seek, 9, 0x0C0B0A09, 4},
        {"get_64_be_seek", get_64_be_seek, 1, 0x0102030405060708ULL, 8},
        {"get_bytes_seek",
         [](long offset, std::FILE* s) -> std::uint64_t {
             std::uint8_t b[2];
             get_bytes_seek(offset, s, b, sizeof b);
             return buf_get_16_be(b);
         },
         250, 0xFAFB, 2},
    };
    return cases;
}

TEST(SeekingReaders, ReadAtTheAbsoluteOffsetWhereverTheStreamWas) {
    for (const SeekCase& c : seek_cases()) {
        Stream s = stream_of(counting(256));
        std::fseek(s.get(), 100, SEEK_SET);
        EXPECT_EQ(c.read(c.offset, s.get()), c.expected) << c.name;
        EXPECT_EQ(std::ftell(s.get()), c.offset + c.width) << c.name;
    }
}

TEST(SeekingReaders, FailedSeekIsReportedUnderTheVariantsName) {
    for (const SeekCase& c : seek_cases()) {
        EXPECT_EXIT(
            {
                Stream s = stream_of(counting(16));
                c.read(-1, s.get());
            },
            testing::ExitedWithCode(1), line(util_site(c.name) + ":fseek: " + error_text(EINVAL)))
            << c.name;
    }
}

TEST(SeekingReaders, SeekPastTheEndSucceedsAndThePlainReaderReportsEof) {
    EXPECT_EXIT(
        {
            Stream s = stream_of(counting(16));
            get_32_be_seek(1000, s.get());
        },
        testing::ExitedWithCode(1), line(util_site("get_32_be") + ":fread: unexpected EOF"));
}

// ---- Copying ----------------------------------------------------------------

// An output stream that records each write it is given, unbuffered, so that
// every fwrite reaches it as one call.
struct Recorder {
    std::vector<std::size_t> writes;
    Bytes data;
    WriteSpy spy = [this](const char* buf, std::size_t n) {
        writes.push_back(n);
        data.insert(data.end(), buf, buf + n);
    };
};

Stream recording_stream(Recorder& r) { return Stream(open_write_spy(&r.spy), &std::fclose); }

// The library's dump_here and the splitter's copy of a chunk's pieces,
// dump_each, which must copy, and report, as the library does; reports name
// dump_here either way. dump_each goes one piece at a time along a short run
// of pieces and a block of pieces at a time along a long one (64 and more,
// as with 64 streams and more), so it runs here both ways.
struct DumpForm {
    const char* name;
    void (*dump)(std::FILE*, std::FILE*, std::uint32_t);
};

// dump_each with one piece, to one output (its look-ahead entry the same).
void dump_each_one(std::FILE* in, std::FILE* out, std::uint32_t count) {
    std::FILE* const outputs[] = {out, out};
    inlined::dump_each(in, outputs, &count, 1);
}

// dump_each with the piece in the middle of a run of 64, the others empty,
// all to one output.
void dump_each_in_a_long_run(std::FILE* in, std::FILE* out, std::uint32_t count) {
    constexpr std::uint32_t run = 64;
    std::FILE* outputs[run + 1];
    std::uint32_t counts[run] = {};
    for (std::FILE*& output : outputs) output = out;
    counts[run / 2 + 1] = count;
    inlined::dump_each(in, outputs, counts, run);
}

const DumpForm dump_forms[] = {{"dump_here", dump_here},
                               {"dump_each, one piece", dump_each_one},
                               {"dump_each, a piece in a run of 64", dump_each_in_a_long_run}};

TEST(Dump, CopiesInPiecesOf2048Bytes) {
    Recorder probe;
    if (!recording_stream(probe)) GTEST_SKIP() << "the C library makes no stream that sees each write (fopencookie)";
    const struct {
        std::uint32_t count;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {2047, {2047}},
        {2048, {2048}},
        {2049, {2048, 1}},
        {4096, {2048, 2048}},
        {4097, {2048, 2048, 1}},
    };
    for (const DumpForm& form : dump_forms) {
        for (const auto& c : cases) {
            const Bytes input = piece(1, 2, c.count + 3);
            Stream in = stream_of(input);
            Recorder rec;
            {
                Stream out = recording_stream(rec);
                form.dump(in.get(), out.get(), c.count);
            }
            EXPECT_EQ(rec.writes, c.pieces) << form.name << ' ' << c.count;
            EXPECT_EQ(rec.data, Bytes(input.begin(), input.begin() + c.count)) << form.name << ' ' << c.count;
            EXPECT_EQ(std::ftell(in.get()), static_cast<long>(c.count)) << form.name << ' ' << c.count;
            EXPECT_FALSE(std::feof(in.get())) << form.name << ' ' << c.count;
        }
    }
}

TEST(Dump, PiecesOfEverySmallSizeInARowArriveWholeAndInOrderInEveryBuffering) {
    // With full buffering on both sides most pieces are taken from the
    // input's buffer and placed in the output's without a call, and some
    // cross a refill of the input's buffer or a write-out of the output's;
    // with line buffering or none every piece goes through the calls.
    std::vector<std::uint32_t> counts;
    for (std::uint32_t n = 0; n <= 40; ++n) counts.push_back(n);
    for (std::uint32_t n : {63u, 64u, 65u, 255u, 2047u, 2048u, 2049u, 5000u, 1u, 2047u}) counts.push_back(n);
    std::size_t total = 0;
    for (std::uint32_t n : counts) total += n;
    const Bytes input = piece(3, 4, total);
    for (const DumpForm& form : dump_forms) {
        for (const Buffering& in_buffering : bufferings()) {
            for (const Buffering& out_buffering : bufferings()) {
                SCOPED_TRACE(std::string(form.name) + ", input with " + in_buffering.name() + ", output with " +
                             out_buffering.name());
                std::vector<char> in_buffer, out_buffer;
                Stream in = buffered_stream_of(input, in_buffering, in_buffer);
                Stream out = buffered_stream_of({}, out_buffering, out_buffer);
                for (std::uint32_t n : counts) form.dump(in.get(), out.get(), n);
                EXPECT_EQ(std::ftell(in.get()), static_cast<long>(total));
                EXPECT_EQ(std::ftell(out.get()), static_cast<long>(total));
                std::rewind(out.get());
                Bytes copied(total + 1);
                EXPECT_EQ(std::fread(copied.data(), 1, copied.size(), out.get()), total);
                copied.resize(total);
                ASSERT_EQ(copied, input);
            }
        }
    }
}

TEST(Dump, EachOfAChunksPiecesReachesItsOwnOutputWholeInEveryBufferingAndAcrossRefills) {
    // The splitter's copy of a chunk: piece i of a table to output i % 3, the
    // tables one after another. Small pieces run along the input's buffer
    // until one is past what it holds or has no room in its output; pieces of
    // 2048 bytes and more are copied 2048 at a time when both buffers can take
    // them (the 64 KiB buffers) and by the library's dump_here otherwise. The
    // tables of 64 pieces and more are copied a block at a time, and the
    // same output comes back within a block.
    std::vector<std::vector<std::uint32_t>> tables = {
        {16, 16, 16, 16, 16, 16, 16, 16}, {0, 1, 2, 3, 4, 5, 7, 8, 9, 15}, {17, 31, 32, 33, 63, 64, 65},
        {0, 0, 0}, {2047, 2048, 2049}, {5000, 1, 4097}, {255, 1000, 3}, {}, {12}};
    for (const std::uint32_t n : {64u, 100u}) {
        std::vector<std::uint32_t> table;
        for (std::uint32_t i = 0; i < n; ++i) table.push_back(i * 13 % 70);
        table[40] = 2048;
        table[41] = 0;
        table[70 % n] = 2049;
        tables.push_back(table);
    }
    std::vector<Buffering> all = bufferings();
    all.push_back({"full", _IOFBF, 65536});
    std::size_t total = 0;
    for (const auto& table : tables)
        for (std::uint32_t n : table) total += n;
    for (const std::size_t ahead : {std::size_t{0}, std::size_t{5}}) {
        Bytes input(ahead, 0xEE);
        const Bytes body = piece(5, 6, total);
        input.insert(input.end(), body.begin(), body.end());
        input.push_back(0x5A);  // one byte more, which must stay unread
        for (const Buffering& in_buffering : all) {
            for (const Buffering& out_buffering : all) {
                SCOPED_TRACE("input with " + in_buffering.name() + ", outputs with " + out_buffering.name() + ", " +
                             std::to_string(ahead) + " bytes ahead");
                std::vector<char> in_buffer, out_buffers[3];
                Stream in = buffered_stream_of(input, in_buffering, in_buffer);
                Stream outs[3] = {buffered_stream_of({}, out_buffering, out_buffers[0]),
                                  buffered_stream_of({}, out_buffering, out_buffers[1]),
                                  buffered_stream_of({}, out_buffering, out_buffers[2])};
                for (std::size_t k = 0; k < ahead; ++k) ASSERT_EQ(std::fgetc(in.get()), 0xEE);
                Bytes expected[3];
                std::size_t at = ahead;
                for (const auto& table : tables) {
                    std::vector<std::FILE*> outputs;
                    for (std::size_t i = 0; i <= table.size(); ++i) outputs.push_back(outs[i % 3].get());
                    for (std::size_t i = 0; i < table.size(); ++i) {
                        expected[i % 3].insert(expected[i % 3].end(), input.begin() + static_cast<long>(at),
                                               input.begin() + static_cast<long>(at + table[i]));
                        at += table[i];
                    }
                    inlined::dump_each(in.get(), outputs.data(), table.data(), static_cast<std::uint32_t>(table.size()));
                    ASSERT_EQ(std::ftell(in.get()), static_cast<long>(at));
                }
                EXPECT_EQ(std::fgetc(in.get()), 0x5A);
                for (int o = 0; o < 3; ++o) {
                    EXPECT_EQ(std::ftell(outs[o].get()), static_cast<long>(expected[o].size())) << "output " << o;
                    std::rewind(outs[o].get());
                    Bytes copied(expected[o].size() + 1);
                    copied.resize(std::fread(copied.data(), 1, copied.size(), outs[o].get()));
                    ASSERT_EQ(copied, expected[o]) << "output " << o;
                }
            }
        }
    }
}

// The splitter's chunk walk, as main runs it: the chunks that the input's
// buffer holds whole through held_chunks::copy, any other one through the
// library's readers and dump_each. The stream starts at the chunk chain; the
// walk ends at the end of the chain, or at the first chunk whose type or size
// is wrong (main would report it there). Returns where the walk stopped.
held_chunks::Walk walk_chunks(std::FILE* in, std::vector<std::FILE*>& outputs, std::uint32_t first_size) {
    const auto n = static_cast<std::uint32_t>(outputs.size() - 1);
    std::vector<std::uint32_t> sizes(n);
    held_chunks::Walk walk{first_size, 84};
    for (;;) {
        held_chunks::copy(in, outputs.data(), sizes.data(), n, walk);
        EXPECT_EQ(std::ftell(in), static_cast<long>(walk.position));
        if (walk.expected_size == 0) return walk;
        const std::uint32_t type = inlined::get_32_be(in);
        const std::uint32_t next = inlined::get_32_be(in);
        const std::uint64_t payload = inlined::get_32_be_each(in, sizes.data(), n);
        const std::uint64_t table = 8 + 4 * std::uint64_t{n};
        if (type != 3 || static_cast<std::uint32_t>(table + payload) != walk.expected_size) {
            std::fseek(in, static_cast<long>(walk.position), SEEK_SET);
            return walk;
        }
        inlined::dump_each(in, outputs.data(), sizes.data(), n);
        walk = {next, walk.position + table + payload};
    }
}

TEST(HeldChunks, EveryPieceReachesItsOutputInEveryBufferingAndAcrossRefills) {
    // Runs of small pieces, which the walk copies straight from the input's
    // buffer; empty pieces and chunks; pieces around 2048 bytes and past
    // them; chunks whose table or pieces cross a refill of the input's
    // buffer; outputs whose buffers fill in the middle of a chunk. With 3
    // streams the walk copies one piece at a time; with 70 a block of them
    // at a time, and a piece past the input's buffer or with no room in its
    // output's falls anywhere in a block.
    std::vector<std::vector<std::size_t>> few = {{16, 16, 16}, {0, 1, 2},        {3, 4, 7},    {8, 15, 17},
                                                 {0, 0, 0},    {31, 32, 33},     {63, 64, 65}, {2047, 2048, 2049},
                                                 {5000, 1, 4097}, {255, 1000, 3}};
    for (int k = 0; k < 300; ++k)
        few.push_back({static_cast<std::size_t>(k % 37), static_cast<std::size_t>(k * 7 % 50), 16});
    std::vector<std::vector<std::size_t>> many;
    for (std::size_t k = 0; k < 24; ++k) {
        std::vector<std::size_t> table;
        for (std::size_t i = 0; i < 70; ++i) table.push_back((i * 7 + k * 3) % 70);
        many.push_back(table);
    }
    many[5].assign(70, 0);
    many[9][33] = 2048;
    many[9][34] = 5000;
    many[9][69] = 2049;
    const Container containers[] = {with_pieces(3, few), with_pieces(70, many)};
    std::vector<Buffering> all = bufferings();
    all.push_back({"full", _IOFBF, 65536});
    for (const Container& c : containers) {
        const std::uint32_t n = c.stream_count;
        Bytes input = to_bytes(c);
        input.push_back(0x5A);  // one byte more, which must stay unread
        const std::uint32_t first_size = buf_get_32_be(input.data() + 64);
        for (const Buffering& in_buffering : all) {
            for (const Buffering& out_buffering : all) {
                SCOPED_TRACE(std::to_string(n) + " streams, input with " + in_buffering.name() + ", outputs with " +
                             out_buffering.name());
                std::vector<char> in_buffer;
                std::vector<std::vector<char>> out_buffers(n);
                Stream in = buffered_stream_of(input, in_buffering, in_buffer);
                std::vector<Stream> outs;
                std::vector<std::FILE*> outputs;
                for (std::uint32_t o = 0; o < n; ++o) {
                    outs.push_back(buffered_stream_of({}, out_buffering, out_buffers[o]));
                    outputs.push_back(outs.back().get());
                }
                outputs.push_back(outputs.back());
                Bytes lead_in(84);
                ASSERT_EQ(std::fread(lead_in.data(), 1, lead_in.size(), in.get()), lead_in.size());
                const held_chunks::Walk walk = walk_chunks(in.get(), outputs, first_size);
                EXPECT_EQ(walk.expected_size, 0u);
                EXPECT_EQ(walk.position, input.size() - 1);
                EXPECT_EQ(std::fgetc(in.get()), 0x5A);
                for (std::uint32_t o = 0; o < n; ++o) {
                    const Bytes expected = stream_data(c, o);
                    EXPECT_EQ(std::ftell(outs[o].get()), static_cast<long>(expected.size())) << "output " << o;
                    std::rewind(outs[o].get());
                    Bytes copied(expected.size() + 1);
                    copied.resize(std::fread(copied.data(), 1, copied.size(), outs[o].get()));
                    ASSERT_EQ(copied, expected) << "output " << o;
                }
            }
        }
    }
}

TEST(HeldChunks, AChunkOfTheWrongTypeOrSizeStopsTheWalkAtItsStartWithEveryEarlierPieceCopied) {
    // Chunk 150 of 200 is broken. With the whole container in the input's
    // buffer the walk alone stops at it (where the build reads the C
    // library's buffer pointers; elsewhere main's reads take every chunk,
    // and must stop there too); with smaller buffers main's own
    // reads take part, and the chunk straddles the buffer's end (4000 bytes)
    // or most chunks do (64). Either way the chunks before it are copied,
    // the stream stops at its first byte and the walk tells its position and
    // announced size.
    const struct {
        const char* name;
        std::function<void(Chunk&)> change;
    } cases[] = {
        {"type 4", [](Chunk& ch) { ch.type = 4; }},
        {"type 0x03000000", [](Chunk& ch) { ch.type = 0x03000000; }},
        {"announced one byte more", [](Chunk& ch) { ch.announced = 8 + 4 * 2 + 10 + 1; }},
        {"announced one byte less", [](Chunk& ch) { ch.announced = 8 + 4 * 2 + 10 - 1; }},
        {"a table that lists one byte less",
         [](Chunk& ch) {
             ch.listed_sizes = {4, 5};
             ch.announced = 8 + 4 * 2 + 10;
         }},
        {"a table whose sum wraps past 2^32 to another size",
         [](Chunk& ch) {
             ch.listed_sizes = {0xFFFFFFFFu, 6};
             ch.announced = 8 + 4 * 2 + 10;
         }},
    };
    constexpr std::size_t chunk_at = 84 + 150 * (8 + 8 + 10);
    for (const auto& tc : cases) {
        Container c = with_pieces(2, std::vector<std::vector<std::size_t>>(200, {4, 6}));
        tc.change(c.chunks[150]);
        const Bytes input = to_bytes(c);
        for (const std::size_t in_size : {std::size_t{64}, std::size_t{4000}, std::size_t{65536}}) {
            if (in_size < smallest_stream_buffer) continue;
            SCOPED_TRACE(std::string(tc.name) + ", input buffer of " + std::to_string(in_size));
            std::vector<char> in_buffer, out_buffers[2];
            Stream in = buffered_stream_of(input, {"full", _IOFBF, in_size}, in_buffer);
            Stream outs[2] = {buffered_stream_of({}, {"full", _IOFBF, 4096}, out_buffers[0]),
                              buffered_stream_of({}, {"full", _IOFBF, 4096}, out_buffers[1])};
            Bytes lead_in(84);
            ASSERT_EQ(std::fread(lead_in.data(), 1, lead_in.size(), in.get()), lead_in.size());
            std::vector<std::FILE*> outputs = {outs[0].get(), outs[1].get(), outs[1].get()};
            const std::uint32_t first_size = buf_get_32_be(input.data() + 64);
            held_chunks::Walk walk{first_size, 84};
            if (in_size == 65536 && held(in.get()) != 0) {
                std::vector<std::uint32_t> sizes(2);
                held_chunks::copy(in.get(), outputs.data(), sizes.data(), 2, walk);
            } else {
                walk = walk_chunks(in.get(), outputs, first_size);
            }
            EXPECT_EQ(walk.position, chunk_at);
            EXPECT_EQ(std::ftell(in.get()), static_cast<long>(chunk_at));
            EXPECT_EQ(walk.expected_size, announced_size(c, c.chunks[150]));
            EXPECT_EQ(std::ftell(outs[0].get()), 150 * 4);
            EXPECT_EQ(std::ftell(outs[1].get()), 150 * 6);
        }
    }
}

TEST(HeldChunks, ATableWhoseSumWrapsToTheAnnouncedSizeIsTakenByTheWalkAndItsPiecesRunPastTheInput) {
    // 8 + 8 + 4 + (2^32 - 2) wraps to the 18 bytes announced, as main's
    // check wraps. The walk itself must take the chunk: main's own walk would
    // take it too, and make the same report, so the walk runs alone here,
    // with the whole container in the input's buffer. It copies the first
    // piece and hands the second to dump_here, which finds the input's end;
    // a walk that left the chunk to main would return.
    DeathTestDir dir;
    Container c = with_pieces(2, std::vector<std::vector<std::size_t>>(3, {1, 1}));
    c.chunks[1].listed_sizes = {4, 0xFFFFFFFEu};
    c.chunks[1].announced = 8 + 8 + 2;
    write_file(c, (dir / "in").string());
    const Bytes input = to_bytes(c);
    const std::string in_path = (dir / "in").string();
    const std::string out_path = (dir / "out").string();
    // Opens the input with a buffer that holds all of it, past the lead-in.
    static char in_buffer[4096];
    const auto open_input = [&] {
        std::FILE* const in = std::fopen(in_path.c_str(), "rb");
        if (in == nullptr || std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer) != 0) return in;
        Bytes lead_in(84);
        if (std::fread(lead_in.data(), 1, lead_in.size(), in) != lead_in.size()) std::exit(2);
        return in;
    };
    {
        std::FILE* const in = open_input();
        ASSERT_NE(in, nullptr);
        const bool holds_the_chain = held(in) != 0;
        std::fclose(in);
        if (!holds_the_chain)
            GTEST_SKIP() << "the build does not read the C library's buffer pointers: the walk takes no chunk, "
                            "and main's walk reads them all";
    }
    const auto split = [&] {
        std::FILE* const in = open_input();
        std::FILE* const out = std::fopen(out_path.c_str(), "wb");
        if (in == nullptr || out == nullptr) std::exit(2);
        std::FILE* const outputs[] = {out, out, out};
        std::uint32_t sizes[2];
        held_chunks::Walk walk{buf_get_32_be(input.data() + 64), 84};
        held_chunks::copy(in, outputs, sizes, 2, walk);
        std::exit(3);
    };
    EXPECT_EXIT(split(), testing::ExitedWithCode(1), line(util_site("dump_here") + ":fread: unexpected EOF"));
    // The first chunk's pieces, then everything after the second chunk's
    // size table: its first piece and the part of its second that arrived.
    constexpr std::size_t second_table_end = 84 + 18 + 16;
    Bytes expected = {input[84 + 16], input[84 + 17]};
    expected.insert(expected.end(), input.begin() + second_table_end, input.end());
    EXPECT_EQ(read_bytes(dir / "out"), expected);
}

TEST(Dump, ZeroCountReadsNothingEvenAtTheEnd) {
    for (const DumpForm& form : dump_forms) {
        Stream in = stream_of({});
        Recorder rec;
        Stream out = recording_stream(rec);
        form.dump(in.get(), out.get(), 0);
        EXPECT_FALSE(std::feof(in.get())) << form.name;
        EXPECT_TRUE(rec.writes.empty()) << form.name;
    }
}

TEST(Dump, DumpSeeksTheInputFirst) {
    const Bytes input = counting(100);
    Stream in = stream_of(input);
    std::fseek(in.get(), 90, SEEK_SET);
    Stream out = stream_of({});
    dump(in.get(), out.get(), 10, 5);
    EXPECT_EQ(std::ftell(in.get()), 15);
    std::rewind(out.get());
    Bytes written(6);
    written.resize(std::fread(written.data(), 1, written.size(), out.get()));
    EXPECT_EQ(written, (Bytes{10, 11, 12, 13, 14}));
}

TEST(Dump, InputEndingEarlyIsReportedAfterEveryByteThatArrivedIsWritten) {
    DeathTestDir dir;
    const Bytes input = piece(0, 0, 2048 + 500);
    write_bytes(dir / "in", input);
    const std::string in_path = (dir / "in").string();
    const std::string out_path = (dir / "out").string();
    for (const DumpForm& form : dump_forms) {
        EXPECT_EXIT(
            {
                std::FILE* in = std::fopen(in_path.c_str(), "rb");
                std::FILE* out = std::fopen(out_path.c_str(), "wb");
                form.dump(in, out, 4096);
            },
            testing::ExitedWithCode(1), line(util_site("dump_here") + ":fread: unexpected EOF"))
            << form.name;
        EXPECT_EQ(read_bytes(dir / "out"), input) << form.name;
    }
}

TEST(Dump, InputEndingInsideAnyPieceWritesWhatArrivedThenReportsEof) {
    const struct {
        std::size_t have;
        std::uint32_t count;
    } cases[] = {{0, 1}, {0, 16}, {5, 16}, {63, 64}, {2047, 2048}, {2048, 2049}, {4000, 4096}};
    DeathTestDir dir;
    const std::string in_path = (dir / "in").string();
    const std::string out_path = (dir / "out").string();
    for (const DumpForm& form : dump_forms) {
        for (const auto& c : cases) {
            const Bytes input = piece(3, 1, c.have);
            write_bytes(dir / "in", input);
            EXPECT_EXIT(
                {
                    std::FILE* in = std::fopen(in_path.c_str(), "rb");
                    std::FILE* out = std::fopen(out_path.c_str(), "wb");
                    form.dump(in, out, c.count);
                },
                testing::ExitedWithCode(1), line(util_site("dump_here") + ":fread: unexpected EOF"))
                << form.name << ' ' << c.have << " of " << c.count;
            EXPECT_EQ(read_bytes(dir / "out"), input) << form.name << ' ' << c.have << " of " << c.count;
        }
    }
}

TEST(Dump, FailedReadIsReportedWithTheInputsErrorText) {
    TempDir dir;
    for (const DumpForm& form : dump_forms) {
        for (const FailingSource& source : failing_sources()) {
            for (std::uint32_t count : {1u, 16u, 2048u, 5000u}) {
                EXPECT_EXIT(
                    {
                        std::FILE* out = std::fopen(null_device, "wb");
                        form.dump(source.open(dir), out, count);
                    },
                    testing::ExitedWithCode(1),
                    line(util_site("dump_here") + ":fread: fread: " + error_text(source.error)))
                    << form.name << ' ' << count << " from " << source.what;
            }
        }
    }
}

TEST(Dump, FailedWriteIsReportedWithTheOutputsErrorText) {
    for (const DumpForm& form : dump_forms) {
        EXPECT_EXIT(
            {
                // An output opened only for reading: the write fails at once.
                Stream in = stream_of(counting(10));
                std::FILE* read_only = std::fopen(null_device, "rb");
                form.dump(in.get(), read_only, 10);
            },
            testing::ExitedWithCode(1),
            line(util_site("dump_here") + ":fwrite: fwrite: " + error_text(EBADF)))
            << form.name;
    }
}

TEST(Dump, AWriteThatFailsAsTheOutputsBufferGoesOutIsReportedAfterTheEarlierPiecesWentIn) {
    // An output on a full disk, fully buffered: the pieces that its buffer
    // has room for are placed in it, and the piece that needs the buffer
    // written out reports the write that fails.
    if (!posix_host) GTEST_SKIP() << "a full disk is a link to /dev/full";
    for (const DumpForm& form : dump_forms) {
        EXPECT_EXIT(
            {
                Stream in = stream_of(counting(200));
                std::FILE* full = std::fopen("/dev/full", "wb");
                static char buffer[64];
                std::setvbuf(full, buffer, _IOFBF, sizeof buffer);
                for (int k = 0; k < 10; ++k) form.dump(in.get(), full, 16);
            },
            testing::ExitedWithCode(1),
            line(util_site("dump_here") + ":fwrite: fwrite: " + error_text(ENOSPC)))
            << form.name;
    }
}

TEST(Dump, FailedSeekIsReportedUnderDump) {
    EXPECT_EXIT(
        {
            Stream in = stream_of(counting(10));
            std::FILE* out = std::fopen(null_device, "wb");
            dump(in.get(), out, -5, 1);
        },
        testing::ExitedWithCode(1), line(util_site("dump") + ":fseek: " + error_text(EINVAL)));
}

}  // namespace
