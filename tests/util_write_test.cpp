// The writing half of the library: writers, seeking writers, zero padding,
// spaces and memory encoders.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "container.h"
#include "death.h"
#include "host.h"
#include "util.h"

namespace {

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Closes itself through fclose when it goes out of scope, so each case can take a fresh stream and
// no bytes carry over from the one before.
Stream scratch() { return Stream(open_scratch_stream(), &std::fclose); }

// Everything the stream holds, from its start.
Bytes contents(std::FILE* s) {
    std::fflush(s);
    // The comma operator makes the seek happen before ftell, so the position read is the stream's
    // length.
    const long end = (std::fseek(s, 0, SEEK_END), std::ftell(s));
    // Reading has to restart at the front after the seek to the end. The caller's position is lost
    // here, so a test that checks ftell must do so before calling contents().
    std::rewind(s);
    Bytes b(static_cast<std::size_t>(end));
    // An empty stream skips the read. A short read marks the test as failed but does not stop it,
    // and the unread tail of the result stays zero.
    if (!b.empty() && std::fread(b.data(), 1, b.size(), s) != b.size()) ADD_FAILURE();
    return b;
}

// Matches one whole diagnostic. The source line number is left open as [0-9]+, so edits that move
// code in util.cpp do not break the tests, while the rest of the text is pinned by the anchors.
testing::Matcher<const std::string&> line(const std::string& pattern) {
    return stderr_matching("^util\\.cpp:[0-9]+:" + pattern + "\n$");
}
std::string error_text(int error) { return std::strerror(error); }

struct WriterCase {
    // Also the function name expected in the error message, so it must be spelled exactly like the
    // writer called below.
    const char* name;
    std::function<void(std::FILE*)> write;
    Bytes expected;
};

const std::uint8_t block[] = {9, 8, 7};

const std::vector<WriterCase>& writer_cases() {
    // Several values are wider than the writer, to show that the high bits are dropped: 257 is
    // 0x101 and leaves 0x01, and 0x12345678 through a 16-bit writer leaves 0x5678, stored as 56 78
    // or 78 56.
    static const std::vector<WriterCase> cases = {
        {"put_byte", [](std::FILE* s) { put_byte(0xFF, s); }, {0xFF}},
        {"put_byte", [](std::FILE* s) { put_byte(257, s); }, {0x01}},
        {"put_16_be", [](std::FILE* s) { put_16_be(258, s); }, {0x01, 0x02}},
        {"put_16_le", [](std::FILE* s) { put_16_le(258, s); }, {0x02, 0x01}},
        {"put_16_be", [](std::FILE* s) { put_16_be(0x12345678, s); }, {0x56, 0x78}},
        {"put_16_le", [](std::FILE* s) { put_16_le(0x12345678, s); }, {0x78, 0x56}},
        {"put_32_be", [](std::FILE* s) { put_32_be(3, s); }, {0, 0, 0, 3}},
        {"put_32_le", [](std::FILE* s) { put_32_le(3, s); }, {3, 0, 0, 0}},
        {"put_32_be", [](std::FILE* s) { put_32_be(0xDEADBEEF, s); }, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"put_32_le", [](std::FILE* s) { put_32_le(0xDEADBEEF, s); }, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"put_bytes", [](std::FILE* s) { put_bytes(s, block, sizeof block); }, {9, 8, 7}},
    };
    return cases;
}

TEST(Writers, WriteTheLowBitsOfTheirWidthInTheirByteOrder) {
    for (const WriterCase& c : writer_cases()) {
        Stream s = scratch();
        c.write(s.get());
        EXPECT_EQ(contents(s.get()), c.expected) << c.name;
    }
}

TEST(Writers, ZeroByteBlockWritesNothing) {
    Stream s = scratch();
    put_bytes(s.get(), block, 0);
    // With a length of zero, even a null source has to be accepted.
    put_bytes(s.get(), nullptr, 0);
    EXPECT_TRUE(contents(s.get()).empty());
}

// EXPECT_EXIT runs its statement in a child process, so the writer's exit with status 1 ends only
// the child and the loop goes on to the next case.
TEST(Writers, FailedWriteIsReportedUnderTheWritersNameWithTheErrorText) {
    for (const WriterCase& c : writer_cases()) {
        // Opened only for reading: the end-of-file indicator stays clear and
        // the write fails with the stream's error.
        EXPECT_EXIT(c.write(std::fopen(null_device, "rb")), testing::ExitedWithCode(1),
                    line(std::string(c.name) + ":fwrite: fwrite: " + error_text(EBADF)))
            << c.name;
    }
}

struct SeekWriterCase {
    const char* name;
    // The offset is a parameter so that the same table serves the valid offsets 1 and 8 as well as
    // the failing offset -1.
    std::function<void(long, std::FILE*)> write;
    Bytes expected;  // at the offset
};

const std::vector<SeekWriterCase>& seek_writer_cases() {
    static const std::vector<SeekWriterCase> cases = {
        {"put_byte_seek", [](long o, std::FILE* s) { put_byte_seek(0x1AB, o, s); }, {0xAB}},
        {"put_16_be_seek", [](long o, std::FILE* s) { put_16_be_seek(0xABCDEF, o, s); }, {0xCD, 0xEF}},
        {"put_16_le_seek", [](long o, std::FILE* s) { put_16_le_seek(0xABCDEF, o, s); }, {0xEF, 0xCD}},
        {"put_32_be_seek", [](long o, std::FILE* s) { put_32_be_seek(0x01020304, o, s); }, {1, 2, 3, 4}},
        {"put_32_le_seek", [](long o, std::FILE* s) { put_32_le_seek(0x01020304, o, s); }, {4, 3, 2, 1}},
        {"put_bytes_seek", [](long o, std::FILE* s) { put_bytes_seek(o, s, block, sizeof block); }, {9, 8, 7}},
    };
    return cases;
}

// What reached the file under a stream, its buffer left as it is.
std::string on_file(std::FILE* s) {
    // Unlike contents(), this must not flush or seek the stream: either would push out the waiting
    // bytes whose absence is being checked.
    return bytes_at_start(s, 64);
}

// A block written into a line-buffered or unbuffered stream goes out as the
// C library's own writes would: a line-buffered stream holding a partial line
// writes out all up to the block's last newline and keeps the rest, an
// unbuffered one writes every block at once. The block never waits in the
// buffer behind the stream's back.
TEST(Writers, LineBufferedAndUnbufferedStreamsWriteOutAsTheCLibraryDoes) {
    const std::uint8_t tail[] = {'d', 'e', '\n', 'f'};
    const std::uint8_t word[] = {'x', 'y', 'z'};

    if (case_runs_here("a line-buffered stream", "line buffering (Windows' C library buffers an _IOLBF stream fully)")) {
        Stream lines = scratch();
        // setvbuf has to come before any other operation on the stream. The 256-byte buffer is far
        // larger than the ten bytes written below, so only a newline, never a full buffer, can
        // cause output.
        ASSERT_EQ(std::setvbuf(lines.get(), nullptr, _IOLBF, 256), 0);
        std::fputs("abc", lines.get());
        EXPECT_EQ(on_file(lines.get()), "");
        // "abc" is waiting and "de\nf" arrives: everything through the newline goes out as
        // "abcde\n", and 'f' stays in the buffer.
        put_bytes(lines.get(), tail, sizeof tail);
        EXPECT_EQ(on_file(lines.get()), "abcde\n");
        put_byte('g', lines.get());
        // Only the first two bytes, "de", so no newline is sent and "fgde" keeps waiting until
        // contents() flushes it.
        put_bytes(lines.get(), tail, 2);
        EXPECT_EQ(on_file(lines.get()), "abcde\n");
        EXPECT_EQ(contents(lines.get()), (Bytes{'a', 'b', 'c', 'd', 'e', '\n', 'f', 'g', 'd', 'e'}));
    }

    Stream none = scratch();
    ASSERT_EQ(std::setvbuf(none.get(), nullptr, _IONBF, 0), 0);
    put_bytes(none.get(), word, 1);
    EXPECT_EQ(on_file(none.get()), "x");
    put_bytes(none.get(), word, sizeof word);
    EXPECT_EQ(on_file(none.get()), "xxyz");
}

TEST(SeekingWriters, WriteAtTheOffsetEvenPastTheEndOfAShorterStream) {
    for (const SeekWriterCase& c : seek_writer_cases()) {
        for (long offset : {1L, 8L}) {
            Stream s = scratch();
            put_32_be(0xA0A1A2A3, s.get());  // a stream of 4 bytes, positioned at its end
            c.write(offset, s.get());
            Bytes expected = {0xA0, 0xA1, 0xA2, 0xA3};
            // At offset 8 a two-byte writer needs 10 bytes, so the model grows from 4 to 10 and
            // bytes 4 to 7, the gap, are expected to read as zero. At offset 1 the same writer
            // fits inside the 4 bytes and the last one, A3, must survive.
            if (expected.size() < offset + c.expected.size()) expected.resize(offset + c.expected.size(), 0);
            std::copy(c.expected.begin(), c.expected.end(), expected.begin() + offset);
            EXPECT_EQ(contents(s.get()), expected) << c.name << " at " << offset;
        }
    }
}

// Offset -1 is before the start of the file, so fseek itself fails with EINVAL and the message
// carries the seeking writer's own name.
TEST(SeekingWriters, FailedSeekIsReportedUnderTheVariantsName) {
    for (const SeekWriterCase& c : seek_writer_cases()) {
        EXPECT_EXIT(
            {
                Stream s = scratch();
                c.write(-1, s.get());
            },
            testing::ExitedWithCode(1), line(std::string(c.name) + ":fseek: " + error_text(EINVAL)))
            << c.name;
    }
}

// Here the seek succeeds and the write fails, so the name in the message is that of put_32_le, not
// put_32_le_seek.
TEST(SeekingWriters, FailedWriteAfterTheSeekIsReportedUnderThePlainWriter) {
    EXPECT_EXIT(put_32_le_seek(1, 0, std::fopen(null_device, "rb")), testing::ExitedWithCode(1),
                line("put_32_le:fwrite: fwrite: " + error_text(EBADF)));
}

TEST(ZeroPad, PadsUpToTheNextMultipleAndLeavesAlignedPositionsUntouched) {
    const struct {
        // The end is the position rounded up to a multiple of the alignment: 17 with 16 gives 32,
        // which takes 15 zero bytes, while 12 with 4 is already aligned and stays 12.
        long position, alignment, end;
    } cases[] = {{10, 4, 12}, {12, 4, 12}, {0, 16, 0}, {1, 8, 8}, {5, 1, 5}, {17, 16, 32}};
    for (const auto& c : cases) {
        Stream s = scratch();
        // Filled with 40 non-zero bytes, more than the largest end of 32, so that both missing
        // padding and padding written too far show up.
        put_bytes(s.get(), Bytes(40, 0xEE).data(), 40);
        std::fseek(s.get(), 3, SEEK_SET);  // away from position: an aligned call must not seek
        EXPECT_EQ(put_zero_pad(c.position, c.alignment, s.get()), c.end) << c.position << '/' << c.alignment;
        // An aligned call leaves the stream at 3, where it was put; otherwise it stands just after
        // the last zero. This is checked before contents() moves the position.
        const long expected_at = c.end == c.position ? 3 : c.end;
        EXPECT_EQ(std::ftell(s.get()), expected_at) << c.position << '/' << c.alignment;
        Bytes expected(40, 0xEE);
        for (long p = c.position; p < c.end; ++p) expected[static_cast<std::size_t>(p)] = 0;
        EXPECT_EQ(contents(s.get()), expected) << c.position << '/' << c.alignment;
    }
}

// Position 1 with alignment 4 needs three bytes, so a write is really attempted. A pipe cannot
// seek, which fails in the seeking writer; the read-only null device gets past the seek and fails
// in the plain one.
TEST(ZeroPad, FailuresAreReportedUnderTheSeekingAndPlainByteWriters) {
    std::FILE* read_end = nullptr;
    std::FILE* write_end = nullptr;
    ASSERT_TRUE(open_pipe(&read_end, &write_end));
    EXPECT_EXIT(put_zero_pad(1, 4, write_end), testing::ExitedWithCode(1),
                line("put_byte_seek:fseek: " + error_text(pipe_seek_error)));
    EXPECT_EXIT(put_zero_pad(1, 4, std::fopen(null_device, "rb")), testing::ExitedWithCode(1),
                line("put_byte:fwrite: fwrite: " + error_text(EBADF)));
    std::fclose(read_end);
    std::fclose(write_end);
}

// A negative count acts like its absolute value: -3 writes three spaces and returns 3.
TEST(Spaces, WritesTheMagnitudeOfTheCountAndReturnsIt) {
    const struct {
        int n;
        int written;
    } cases[] = {{4, 4}, {0, 0}, {-3, 3}, {1, 1}};
    for (const auto& c : cases) {
        Stream s = scratch();
        EXPECT_EQ(put_spaces(s.get(), c.n), c.written) << c.n;
        EXPECT_EQ(contents(s.get()), Bytes(static_cast<std::size_t>(c.written), ' ')) << c.n;
    }
}

TEST(Codecs, EncodersRoundTripThroughTheDecoders) {
    for (std::uint32_t v : {0u, 1u, 0x80u, 0xFFFFu, 0x10000u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu}) {
        std::uint8_t p[4];
        buf_put_32_be(v, p);
        EXPECT_EQ(buf_get_32_be(p), v);
        // A round trip alone would also pass if encoder and decoder shared the same wrong byte
        // order. Checking the first byte settles it: 0x12345678 must start with 0x12 here and with
        // 0x78 in the little-endian form.
        EXPECT_EQ(p[0], v >> 24);
        buf_put_32_le(v, p);
        EXPECT_EQ(buf_get_32_le(p), v);
        EXPECT_EQ(p[0], v & 0xFF);
        // The 16-bit encoders get the full 32-bit value and must keep only its low half, so
        // 0x10000 comes back as 0.
        buf_put_16_be(v, p);
        EXPECT_EQ(buf_get_16_be(p), v & 0xFFFF);
        buf_put_16_le(v, p);
        EXPECT_EQ(buf_get_16_le(p), v & 0xFFFF);
    }
}

TEST(Codecs, EncodersTouchOnlyTheirWidth) {
    std::uint8_t p[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Writing from p + 1 leaves guard bytes of 0xEE on both sides, so a store outside the two or
    // four bytes of the encoder would be seen.
    buf_put_16_le(0xFFFFFFFF, p + 1);
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{0xEE, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE}));
    buf_put_32_be(0, p + 1);
    EXPECT_EQ(Bytes(p, p + 6), (Bytes{0xEE, 0, 0, 0, 0, 0xEE}));
}

}  // namespace
