// The rules of a find, as tables over bytes in memory, with no program run:
// where a lead-in can start (the zero mask and the search's groups), whether
// it holds, whether its first chunk already breaks, a step along a chain,
// which block takes a lead-in, and the rules' words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "layout.h"
#include "scan_rules.h"

// The course and state as the tables compare and print them.
namespace scan {
bool operator==(const Course& a, const Course& b) {
    return a.position == b.position && a.expected == b.expected && a.streams == b.streams && a.chunks == b.chunks &&
           a.data == b.data;
}
std::ostream& operator<<(std::ostream& out, const Course& c) {
    return out << "{position " << c.position << ", expected " << c.expected << ", streams " << c.streams << ", chunks "
               << c.chunks << ", data " << c.data << "}";
}
std::ostream& operator<<(std::ostream& out, State s) { return out << static_cast<int>(s); }
}  // namespace scan

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// 84 bytes of lead-in: the header block's other bytes are filler.
Bytes lead_in(std::uint32_t streams, std::uint32_t first_size, std::uint8_t filler = 0x5a) {
    Bytes b(84, filler);
    put32(b, 48, streams);
    put32(b, 64, first_size);
    for (std::size_t i = 68; i < 84; ++i) b[i] = 0;
    return b;
}

// A chunk: type, next size and the size table, then pieces of zeros.
Bytes chunk(std::uint32_t type, std::uint32_t next, const std::vector<std::uint32_t>& sizes, bool pieces = true) {
    Bytes b;
    put32(b, 0, type);
    put32(b, 4, next);
    for (std::size_t i = 0; i < sizes.size(); ++i) put32(b, 8 + 4 * i, sizes[i]);
    if (pieces)
        for (const std::uint32_t s : sizes) b.resize(b.size() + s, 0);
    return b;
}

// ---- Whether a lead-in holds ------------------------------------------------------------

struct LeadInCase {
    const char* name;
    std::uint32_t streams, first_size;
    int bad_padding_byte;  // -1: all 16 are 0
    bool holds;
};

void PrintTo(const LeadInCase& c, std::ostream* out) { *out << c.name; }

class LeadInHolds : public testing::TestWithParam<LeadInCase> {};

TEST_P(LeadInHolds, TakesACountFrom1To999AFirstSizeAndZeroPadding) {
    const LeadInCase& c = GetParam();
    Bytes b = lead_in(c.streams, c.first_size);
    if (c.bad_padding_byte >= 0) b[68 + static_cast<std::size_t>(c.bad_padding_byte)] = 0x80;
    std::uint32_t streams = 0, first_size = 0;
    EXPECT_EQ(scan::lead_in_holds(b.data(), &streams, &first_size), c.holds);
    EXPECT_EQ(streams, c.streams);
    EXPECT_EQ(first_size, c.first_size);
}

const LeadInCase lead_in_cases[] = {
    {"OneStream", 1, 12, -1, true},
    {"NoStreams", 0, 8, -1, false},
    {"999Streams", 999, 8 + 4 * 999, -1, true},
    {"1000Streams", 1000, 8 + 4 * 1000, -1, false},
    {"CountInTheTopByte", 0x01000001, 12, -1, false},
    {"NoChunks", 3, 0, -1, false},
    {"FirstSizeInTheTopByte", 3, 0x01000000, -1, true},
    {"PaddingWord0", 3, 20, 0, false},
    {"PaddingWord0LastByte", 3, 20, 3, false},
    {"PaddingWord1", 3, 20, 5, false},
    {"PaddingWord2", 3, 20, 8, false},
    {"PaddingWord2LastByte", 3, 20, 11, false},
    {"PaddingWord3", 3, 20, 14, false},
    {"PaddingLastByte", 3, 20, 15, false},
};
INSTANTIATE_TEST_SUITE_P(Rules, LeadInHolds, testing::ValuesIn(lead_in_cases),
                         [](const testing::TestParamInfo<LeadInCase>& info) { return info.param.name; });

// ---- Where a lead-in can start ------------------------------------------------------------

// The offsets that search_groups hands over from first on, and where it
// stopped.
std::pair<std::set<std::size_t>, std::size_t> searched(const Bytes& b, std::size_t first) {
    std::set<std::size_t> taken;
    const std::size_t stop = scan::search_groups(b.data(), b.size(), first, [&](std::size_t o, std::uint32_t streams) {
        EXPECT_EQ(streams, inlined::decode_32_be(b.data() + o + 48)) << o;
        taken.insert(o);
    });
    return {taken, stop};
}

// The offsets of [first, stop) where a lead-in holds, one by one.
std::set<std::size_t> holding(const Bytes& b, std::size_t first, std::size_t stop) {
    std::set<std::size_t> holds;
    for (std::size_t o = first; o < stop; ++o) {
        std::uint32_t streams = 0, first_size = 0;
        if (scan::lead_in_holds(b.data() + o, &streams, &first_size)) holds.insert(o);
    }
    return holds;
}

// The search stops at a group whose bytes, or whose zero runs, the block
// does not hold whole: 151 bytes from the group's first offset.
void expect_stop(const Bytes& b, std::size_t first, std::size_t stop) {
    EXPECT_EQ((stop - first) % 64, 0u);
    EXPECT_TRUE(stop + 151 > b.size()) << stop;
    if (stop > first) {
        EXPECT_LE(stop - 64 + 151, b.size());
    }
}

// A lead-in at every phase of a group, with the counts and sizes whose
// bytes the mask looks at: each is taken exactly where it holds.
TEST(LeadInMask, FindsEachLeadInAtEveryPhaseAndNoneElse) {
    const std::uint32_t counts[] = {1, 0x100, 999, 1000, 0x10000, 0};
    const std::uint32_t sizes[] = {1, 0x100, 0x10000, 0x1000000, 0};
    for (std::size_t phase = 0; phase < 64; ++phase) {
        for (const std::uint32_t count : counts) {
            for (const std::uint32_t size : sizes) {
                SCOPED_TRACE(testing::Message() << phase << " " << count << " " << size);
                Bytes b(64 + phase, 0xee);
                const Bytes l = lead_in(count, size, 0xee);
                b.insert(b.end(), l.begin(), l.end());
                b.resize(b.size() + 200, 0xee);
                const auto [taken, stop] = searched(b, 0);
                expect_stop(b, 0, stop);
                EXPECT_EQ(taken, holding(b, 0, stop));
                const bool holds = count != 0 && count <= 999 && size != 0;
                EXPECT_EQ(taken.count(64 + phase), holds ? 1u : 0u);
            }
        }
    }
}

// Random bytes, mostly 0, from every first offset mod 64: the search takes
// exactly the offsets where a lead-in holds, one by one.
TEST(LeadInMask, TakesWhatTheByteByByteCheckTakesOnRandomBytes) {
    std::mt19937_64 g(33);
    std::size_t found = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b(150 + g() % 600);
        const unsigned density = 1 + static_cast<unsigned>(g() % 24);
        for (std::uint8_t& byte : b) byte = g() % density == 0 ? static_cast<std::uint8_t>(1 + g() % 255) : 0;
        // A few lead-ins that hold, over the noise.
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = g() % b.size();
            const Bytes l = lead_in(static_cast<std::uint32_t>(1 + g() % 999), static_cast<std::uint32_t>(1 + g() % 5000),
                                    0);
            for (std::size_t i = 0; i < l.size() && at + i < b.size(); ++i) b[at + i] = l[i];
        }
        const std::size_t first = g() % 64;
        const auto [taken, stop] = searched(b, first);
        expect_stop(b, first, stop);
        EXPECT_EQ(taken, holding(b, first, stop)) << round;
        found += taken.size();
    }
    EXPECT_GT(found, 3000u);
}

// Stretches of kilobytes, each of one kind: short zero runs between short
// runs of small nonzero bytes (so that stream counts from 1 to 999, first
// chunk sizes and paddings come at every phase of a group), random bytes,
// or zeros; from every first offset mod 64. Long enough that the search
// goes from its test of each group to taking every group, two at a time,
// and back: it takes exactly the offsets where a lead-in holds.
TEST(LeadInMask, TakesWhatTheByteByByteCheckTakesOnDenseZeroRunsAndBetween) {
    std::mt19937_64 g(35);
    std::size_t found = 0;
    for (int round = 0; round < 60; ++round) {
        Bytes b;
        const std::size_t size = 4000 + g() % 60000;
        while (b.size() < size) {
            const std::size_t stretch = 64 + g() % 20000;
            const unsigned kind = static_cast<unsigned>(g() % 5);
            for (std::size_t end = b.size() + stretch; b.size() < end;) {
                if (kind == 3) {
                    b.push_back(static_cast<std::uint8_t>(g()));
                } else if (kind == 4) {
                    b.push_back(0);
                } else {
                    for (std::size_t n = 1 + g() % 24; n > 0; --n)
                        b.push_back(static_cast<std::uint8_t>(g() % 2 == 0 ? 1 + g() % 4 : 1 + g() % 255));
                    b.resize(b.size() + 2 + g() % (kind == 0 ? 30 : 120), 0);
                }
            }
        }
        const std::size_t first = g() % 64;
        // In order, each once; with the zero masks of every processor, and
        // with the wider ones where this one has them.
        std::vector<std::size_t> taken[2];
        const auto take = [&](int form) {
            return [&, form](std::size_t o, std::uint32_t streams) {
                EXPECT_EQ(streams, inlined::decode_32_be(b.data() + o + 48)) << o;
                taken[form].push_back(o);
            };
        };
        auto narrow = take(0);
        const std::size_t stop = scan::search_groups_in<false>(b.data(), b.size(), first, narrow);
        expect_stop(b, first, stop);
        const std::set<std::size_t> holds = holding(b, first, stop);
        ASSERT_EQ(taken[0], std::vector<std::size_t>(holds.begin(), holds.end())) << round;
        if (wide_vectors()) {
            auto wide = take(1);
            EXPECT_EQ(scan::search_groups_in<true>(b.data(), b.size(), first, wide), stop);
            ASSERT_EQ(taken[1], taken[0]) << round;
        }
        const auto [dispatched, dispatched_stop] = searched(b, first);
        EXPECT_EQ(dispatched_stop, stop);
        EXPECT_EQ(dispatched, holds) << round;
        found += taken[0].size();
    }
    EXPECT_GT(found, 2000u);
}

// ---- Which block takes a lead-in ----------------------------------------------------------

struct RunCase {
    std::uint32_t first_size;
    std::size_t run_from;  // from the lead-in
};

TEST(BlockEnd, TheZeroRunStartsWithTheFirstSizesZeroBytes) {
    const RunCase cases[] = {{1, 68}, {0xff, 68}, {0x100, 67}, {0xffff00, 67}, {0x10000, 66}, {0x1000000, 65}, {0xff000000, 65}};
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.first_size);
        EXPECT_EQ(scan::zero_run_at(1000, c.first_size), 1000 + c.run_from);
        EXPECT_EQ(scan::zero_run_at(0, c.first_size), c.run_from);
    }
}

TEST(BlockEnd, ABlockTakesTheRunsThatStart19BytesOrMoreBeforeItsEnd) {
    struct Case {
        std::size_t length;
        bool at_end;
        std::size_t before;
    };
    const Case cases[] = {{0, false, 0},    {18, false, 0},   {19, false, 0},         {20, false, 1},
                          {4096, false, 4077}, {0, true, SIZE_MAX}, {4096, true, SIZE_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.at_end);
        EXPECT_EQ(scan::block_runs_before(c.length, c.at_end), c.before);
    }
}

// Every lead-in whose run a block takes lies whole in that block, and the
// one whose run starts at its 19th last byte, which would not, waits.
TEST(BlockEnd, ALeadInTakenLiesWholeInItsBlock) {
    const std::size_t length = 4096;
    for (const std::uint32_t size : {1u, 0x100u, 0x10000u, 0x1000000u}) {
        for (std::size_t o = length - 200; o < length; ++o) {
            const bool taken = scan::zero_run_at(o, size) < scan::block_runs_before(length, false);
            if (taken) {
                EXPECT_LE(o + 84, length) << o << " " << size;
            }
            if (scan::zero_run_at(o, size) == length - 19) {
                EXPECT_FALSE(taken) << o << " " << size;
            }
        }
    }
}

// ---- Whether the first chunk already breaks -------------------------------------------------

struct FirstChunkCase {
    const char* name;
    std::uint32_t streams, first_size;
    Bytes chunk;
    std::size_t available;  // of the chunk's bytes; SIZE_MAX: all
    bool breaks;
};

void PrintTo(const FirstChunkCase& c, std::ostream* out) { *out << c.name; }

class FirstChunk : public testing::TestWithParam<FirstChunkCase> {};

TEST_P(FirstChunk, BreaksOnlyOnWhatTheBytesHold) {
    const FirstChunkCase& c = GetParam();
    const std::size_t available = std::min(c.available, c.chunk.size());
    EXPECT_EQ(scan::first_chunk_breaks(c.chunk.data(), available, c.streams, c.first_size), c.breaks);
}

const FirstChunkCase first_chunk_cases[] = {
    {"Whole", 2, 26, chunk(3, 0, {10, 0}), SIZE_MAX, false},
    {"SizeOneShort", 2, 25, chunk(3, 0, {10, 0}), SIZE_MAX, true},
    {"SizeOneOver", 2, 27, chunk(3, 0, {10, 0}), SIZE_MAX, true},
    {"WrongType", 2, 26, chunk(2, 0, {10, 0}), SIZE_MAX, true},
    {"TypeInTheTopByte", 2, 26, chunk(0x03000000, 0, {10, 0}), SIZE_MAX, true},
    {"WrongTypeWithTheHeadAlone", 2, 26, chunk(2, 0, {10, 0}), 8, true},
    {"WrongTypeCutInItsNextSize", 2, 26, chunk(2, 0, {10, 0}), 7, false},
    {"WrongSizeWithTheTableCut", 2, 25, chunk(3, 0, {10, 0}), 15, false},
    {"WrongSizeWithTheTableWhole", 2, 25, chunk(3, 0, {10, 0}, false), 16, true},
    {"RightSizeWithTheTableWhole", 2, 26, chunk(3, 0, {10, 0}, false), 16, false},
    {"SizesThatWrap", 2, 0x2c, chunk(3, 0, {0xffffffffu, 0x1d}, false), SIZE_MAX, false},
    {"SizesThatWrapOneShort", 2, 0x2b, chunk(3, 0, {0xffffffffu, 0x1d}, false), SIZE_MAX, true},
    {"SizesThatWrapUnwrapped", 2, 0x2c + 1, chunk(3, 0, {0xffffffffu, 0x1d}, false), SIZE_MAX, true},
    {"NoStreamsAnnouncing8", 0, 8, chunk(3, 0, {}), SIZE_MAX, false},
    {"NoStreamsAnnouncing9", 0, 9, chunk(3, 0, {}), SIZE_MAX, true},
};
INSTANTIATE_TEST_SUITE_P(Rules, FirstChunk, testing::ValuesIn(first_chunk_cases),
                         [](const testing::TestParamInfo<FirstChunkCase>& info) { return info.param.name; });

// ---- A step along a chain --------------------------------------------------------------------

struct StepCase {
    const char* name;
    scan::Course before;
    Bytes input;         // the whole input, from 0; the course stands in it
    std::uint64_t known;  // the input's size as the step takes it
    scan::State state;
    scan::Course after;
    Rule rule;
};

// The input: filler up to at, then the bytes.
Bytes at_offset(std::size_t at, const Bytes& bytes) {
    Bytes b(at + bytes.size(), 0x77);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class ChainStep : public testing::TestWithParam<StepCase> {};

TEST_P(ChainStep, SettlesOrMovesPastTheChunkInTheSplittersOrder) {
    const StepCase& c = GetParam();
    scan::Course w = c.before;
    Rule rule = Rule::none;
    std::size_t reads = 0;
    const auto read = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
        ++reads;
        EXPECT_LE(at + count, c.input.size());
        return c.input.data() + at;
    };
    EXPECT_EQ(scan::chain_step(w, c.known, read, &rule), c.state);
    EXPECT_EQ(w, c.after);
    EXPECT_EQ(rule, c.rule);
    EXPECT_LE(reads, 1u);
}

using scan::State;
const StepCase step_cases[] = {
    {"ThePiecesRunPastTheEnd", {120, 8, 1, 1, 50}, Bytes(100), 100, State::cut, {100, 8, 1, 1, 30}, Rule::none},
    {"TheChainEnded", {100, 0, 1, 1, 50}, Bytes(100), 100, State::complete, {100, 0, 1, 1, 50}, Rule::none},
    {"TheChainEndedBeforeTheEnd", {90, 0, 1, 1, 50}, Bytes(100), 100, State::complete, {90, 0, 1, 1, 50}, Rule::none},
    {"AnnouncedYetTheInputEnds", {100, 12, 1, 1, 50}, Bytes(100), 100, State::cut, {100, 12, 1, 1, 50}, Rule::none},
    {"TheHeadCut", {100, 12, 1, 1, 50}, at_offset(100, chunk(3, 0, {0})), 107, State::cut, {107, 12, 1, 1, 50},
     Rule::none},
    {"TheHeadWholeTheTableCut", {100, 12, 1, 1, 50}, at_offset(100, chunk(3, 0, {0})), 108, State::cut,
     {108, 12, 1, 1, 50}, Rule::none},
    {"TheTableOneShort", {100, 16, 2, 1, 50}, at_offset(100, chunk(3, 0, {0, 0})), 115, State::cut,
     {115, 16, 2, 1, 50}, Rule::none},
    {"AWrongTypeWithTheTableCut", {100, 12, 1, 1, 50}, at_offset(100, chunk(4, 0, {0})), 108, State::broken,
     {100, 12, 1, 1, 50}, Rule::chunk_type},
    {"AWrongType", {100, 12, 1, 1, 50}, at_offset(100, chunk(0x03000000, 0, {0})), 200, State::broken,
     {100, 12, 1, 1, 50}, Rule::chunk_type},
    {"AWrongSize", {100, 13, 1, 1, 50}, at_offset(100, chunk(3, 0, {0})), 200, State::broken, {100, 13, 1, 1, 50},
     Rule::chunk_size},
    {"APassedChunk", {100, 26, 2, 1, 50}, at_offset(100, chunk(3, 40, {10, 0})), 200, State::open,
     {126, 40, 2, 2, 60}, Rule::none},
    {"APassedChunkEndingAtTheEnd", {100, 26, 2, 1, 50}, at_offset(100, chunk(3, 0, {10, 0})), 126, State::open,
     {126, 0, 2, 2, 60}, Rule::none},
    {"ALastChunkAnnouncing8", {100, 12, 1, 1, 50}, at_offset(100, chunk(3, 8, {0})), 200, State::open,
     {112, 8, 1, 2, 50}, Rule::none},
    {"ThenTheChunkOf8", {112, 8, 1, 2, 50}, at_offset(112, chunk(3, 0, {0})), 200, State::broken,
     {112, 8, 1, 2, 50}, Rule::chunk_size},
    {"NoStreamsAChunkOf8", {100, 8, 0, 0, 0}, at_offset(100, chunk(3, 8, {})), 200, State::open, {108, 8, 0, 1, 0},
     Rule::none},
    {"NoStreamsAChunkOf9", {100, 9, 0, 0, 0}, at_offset(100, chunk(3, 8, {})), 200, State::broken, {100, 9, 0, 0, 0},
     Rule::chunk_size},
    {"NoStreamsTheHeadAtTheEnd", {100, 8, 0, 0, 0}, at_offset(100, chunk(3, 0, {})), 108, State::open,
     {108, 0, 0, 1, 0}, Rule::none},
    {"SizesThatWrap", {100, 0x2c, 2, 0, 0}, at_offset(100, chunk(3, 0, {0xffffffffu, 0x1d}, false)), 200, State::open,
     {100 + 16 + 0x10000001cu, 0, 2, 1, 0x10000001cu}, Rule::none},
    {"SizesThatWrapUnwrapped", {100, 0x2d, 2, 0, 0}, at_offset(100, chunk(3, 0, {0xffffffffu, 0x1d}, false)), 200,
     State::broken, {100, 0x2d, 2, 0, 0}, Rule::chunk_size},
};
INSTANTIATE_TEST_SUITE_P(Rules, ChainStep, testing::ValuesIn(step_cases),
                         [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// A read that cannot give the bytes leaves the step unsettled, the course
// where it stood.
TEST(ChainStep, AReadThatFailsLeavesItUnsettled) {
    scan::Course w{100, 12, 1, 1, 50};
    Rule rule = Rule::none;
    const auto read = [](std::uint64_t, std::size_t) -> const std::uint8_t* { return nullptr; };
    EXPECT_EQ(scan::chain_step(w, 1000, read, &rule), State::unsettled);
    EXPECT_EQ(w, (scan::Course{100, 12, 1, 1, 50}));
}

// In a view: a chain that has ended is complete once the view holds its
// last piece whole, open before; the step's next chunk settles at once.
TEST(Advance, AnEndedChainWaitsForItsLastPieceAndTheNextChunkSettlesAtOnce) {
    const Bytes b = at_offset(100, chunk(3, 0, {10, 0}));  // 126 bytes
    struct Case {
        std::uint64_t end, known;
        State state;
    };
    const Case cases[] = {{125, scan::unknown_size, State::open},
                          {126, scan::unknown_size, State::complete},
                          {126, 126, State::complete},
                          {126, 125, State::cut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end << " " << c.known);
        const scan::View v{b.data(), 0, c.end, c.known};
        scan::Course w{100, 26, 2, 0, 0};
        Rule rule = Rule::none;
        EXPECT_EQ(scan::advance(v, w, &rule), c.state);
        EXPECT_EQ(w.chunks, 1u);
        EXPECT_EQ(w.data, c.known == 125 ? 9u : 10u);
    }
    // The next chunk is cut at once where the input ends before its head.
    Bytes two = at_offset(100, chunk(3, 20, {10, 0}));
    const scan::View v{two.data(), 0, two.size(), two.size() + 7};
    scan::Course w{100, 26, 2, 0, 0};
    Rule rule = Rule::none;
    EXPECT_EQ(scan::advance(v, w, &rule), State::cut);
    EXPECT_EQ(w.position, two.size() + 7);
}

TEST(HoldsStep, TheViewHoldsTheTableOrTheLastPieceOrTheInputEnds) {
    const Bytes b(4096);
    struct Case {
        std::uint64_t position;
        std::uint32_t expected, streams;
        std::uint64_t end, known;
        bool holds;
    };
    const Case cases[] = {
        {4000, 12, 1, 4012, scan::unknown_size, true},  {4000, 12, 1, 4011, scan::unknown_size, false},
        {4000, 12, 999, 8004, scan::unknown_size, true}, {4000, 12, 999, 8003, scan::unknown_size, false},
        {4000, 0, 1, 4000, scan::unknown_size, true},   {4001, 0, 1, 4000, scan::unknown_size, false},
        {4000, 12, 1, 4011, 4011, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.expected << " " << c.streams << " " << c.end);
        const scan::View v{b.data(), 0, c.end, c.known};
        EXPECT_EQ(scan::holds_step(v, c.position, c.expected, c.streams), c.holds);
    }
}

// The first steps: at most the count asked, and each seen.
TEST(FirstSteps, TakesAtMostTheStepsAskedWhileTheChainGoesOn) {
    Bytes b = at_offset(84, chunk(3, 12, {0}));
    for (int k = 0; k < 4; ++k) {
        const Bytes c = chunk(3, 12, {0});
        b.insert(b.end(), c.begin(), c.end());
    }
    const scan::View v{b.data(), 0, b.size(), scan::unknown_size};
    for (std::size_t count = 0; count <= 3; ++count) {
        scan::Course w{84, 12, 1, 0, 0};
        Rule rule = Rule::none;
        std::size_t seen = 0;
        const State state = scan::take_first_steps(v, w, &rule, count, [&](std::size_t k, const scan::Course& after, State, Rule) {
            EXPECT_EQ(k, seen++);
            EXPECT_EQ(after.chunks, k + 1);
        });
        EXPECT_EQ(state, State::open);
        EXPECT_EQ(seen, count);
        EXPECT_EQ(w.position, 84 + 12 * count);
    }
    EXPECT_EQ(scan::first_steps_taken(false), scan::first_steps);
    EXPECT_EQ(scan::first_steps_taken(true), 1u);
}

// ---- The rules' words -------------------------------------------------------------------------

TEST(Rules, TheirWordsAreTheSplittersAndTheChainsLayout) {
    EXPECT_STREQ(rule_text(Rule::none), "");
    EXPECT_STREQ(rule_text(Rule::chunk_type), "expected 0x03 chunk");
    EXPECT_STREQ(rule_text(Rule::chunk_size), "size doesn't match calculated");
    EXPECT_TRUE(chunk_type_holds(3));
    EXPECT_FALSE(chunk_type_holds(0x03000000));
    EXPECT_FALSE(chunk_type_holds(2));
    EXPECT_TRUE(chain_ends(0));
    EXPECT_FALSE(chain_ends(8));
    EXPECT_TRUE(announced_size_holds(16, 10, 26));
    EXPECT_FALSE(announced_size_holds(16, 10, 25));
    EXPECT_TRUE(announced_size_holds(16, 0xffffffffu + std::uint64_t{0x1d}, 0x2c));
    EXPECT_TRUE(announced_size_holds(8, 0, 8));
    EXPECT_EQ(lead_in_size, 84u);
    EXPECT_EQ(stream_count_at, 48u);
    EXPECT_EQ(first_chunk_size_at, 64u);
    EXPECT_EQ(max_streams, 999u);
    EXPECT_EQ(chunk_fixed_size, 8u);
}

}  // namespace
