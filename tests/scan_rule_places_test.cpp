// Each rule of a find in its one place (src/scan_rules.h, src/layout.h), as
// tables over bytes in memory, with no program run: a change to the rule
// there fails a row here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan_rules.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_be(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A lead-in at 0: header block of nonzero bytes but its stream count, the
// first chunk size, and the padding.
Bytes lead_in(std::uint32_t streams, std::uint32_t first_size) {
    Bytes b(lead_in_size, 0x5a);
    put_be(b, stream_count_at, streams);
    put_be(b, first_chunk_size_at, first_size);
    std::memset(b.data() + first_chunk_size_at + 4, 0, 4 * padding_words);
    return b;
}

// A chunk with that type and next size, the piece sizes and the pieces
// (each piece's bytes 0xab), appended to b.
void append_chunk(Bytes& b, std::uint32_t type, std::uint32_t next, const std::vector<std::uint32_t>& pieces) {
    const std::size_t at = b.size();
    put_be(b, at, type);
    put_be(b, at + 4, next);
    for (std::size_t i = 0; i < pieces.size(); ++i) put_be(b, at + 8 + 4 * i, pieces[i]);
    for (const std::uint32_t piece : pieces) b.insert(b.end(), piece, 0xab);
}

std::uint32_t chunk_size(const std::vector<std::uint32_t>& pieces) {
    std::uint32_t size = static_cast<std::uint32_t>(chunk_fixed_size + 4 * pieces.size());
    for (const std::uint32_t piece : pieces) size += piece;
    return size;
}

TEST(ScanRulePlaces, LeadInHoldsForACountFrom1To999ASizeAndSixteenZeroBytes) {
    struct Case {
        const char* what;
        std::uint32_t streams, first_size;
        int nonzero_padding_byte;  // -1: none
        bool holds;
    };
    const Case cases[] = {
        {"one stream", 1, 100, -1, true},
        {"999 streams", 999, 1, -1, true},
        {"no stream", 0, 100, -1, false},
        {"1000 streams", 1000, 100, -1, false},
        {"a first chunk size of 0", 1, 0, -1, false},
        {"the first padding byte", 1, 100, 0, false},
        {"the first of the last 8 padding bytes", 1, 100, 8, false},
        {"the last padding byte", 1, 100, 15, false},
    };
    for (const Case& c : cases) {
        Bytes b = lead_in(c.streams, c.first_size);
        if (c.nonzero_padding_byte >= 0) b[first_chunk_size_at + 4 + static_cast<std::size_t>(c.nonzero_padding_byte)] = 1;
        std::uint32_t streams = 0, first_size = 0;
        EXPECT_EQ(scan::lead_in_holds(b.data(), &streams, &first_size), c.holds) << c.what;
        if (c.holds) {
            EXPECT_EQ(streams, c.streams) << c.what;
            EXPECT_EQ(first_size, c.first_size) << c.what;
        }
    }
}

// The offsets search_groups hands over and lead_in_holds keeps are those
// where lead_in_holds alone holds, tried one at a time, up to the first
// offset it says it did not try; on bytes most of which are 0, with lead-ins
// laid in at random.
TEST(ScanRulePlaces, SearchGroupsTakesTheOffsetsWhereALeadInHolds) {
    std::mt19937_64 random(33);
    std::size_t found_in_all = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = 151 + random() % 1200;
        Bytes b(length);
        const unsigned zero_in_8 = 1 + static_cast<unsigned>(random() % 7);
        for (std::uint8_t& byte : b) byte = random() % 8 < zero_in_8 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
        for (std::size_t n = random() % 6; n > 0; --n) {
            const std::size_t o = random() % (length - lead_in_size + 1);
            const Bytes l = lead_in(static_cast<std::uint32_t>(random() % 1100), static_cast<std::uint32_t>(random()));
            std::memcpy(b.data() + o + stream_count_at, l.data() + stream_count_at, lead_in_size - stream_count_at);
        }
        const std::size_t first = random() % 70;
        std::vector<std::size_t> fast;
        const std::size_t tried = scan::search_groups(b.data(), length, first, [&](std::size_t o, std::uint32_t) {
            std::uint32_t streams = 0, size = 0;
            if (scan::lead_in_holds(b.data() + o, &streams, &size)) fast.push_back(o);
        });
        ASSERT_GE(tried, first);
        ASSERT_LE(tried, length);
        std::vector<std::size_t> slow;
        for (std::size_t o = first; o < tried; ++o) {
            std::uint32_t streams = 0, size = 0;
            if (o + lead_in_size <= length && scan::lead_in_holds(b.data() + o, &streams, &size)) slow.push_back(o);
        }
        ASSERT_EQ(fast, slow) << "round " << round << ", length " << length << ", from " << first;
        found_in_all += slow.size();
    }
    EXPECT_GT(found_in_all, 1000u);  // the layouts held lead-ins to find
}

TEST(ScanRulePlaces, AFirstChunkBreaksOnItsTypeOrItsSizeAsFarAsTheBytesGo) {
    struct Case {
        const char* what;
        std::uint32_t type, announced;
        std::size_t available;  // of the chunk's bytes
        bool breaks;
    };
    const std::vector<std::uint32_t> pieces{5, 7};
    const std::uint32_t size = chunk_size(pieces);  // 8 + 8 + 12
    const Case cases[] = {
        {"a chunk that holds", 3, size, 100, false},
        {"its type", 4, size, 100, true},
        {"its size", 3, size + 1, 100, true},
        {"its type, before its table is there", 2, size, 8, true},
        {"its size, before its table is there", 3, size + 1, 15, false},
        {"less than its type and next size", 4, size, 7, false},
    };
    for (const Case& c : cases) {
        Bytes b;
        append_chunk(b, c.type, 0, pieces);
        EXPECT_EQ(scan::first_chunk_breaks(b.data(), c.available, 2, c.announced), c.breaks) << c.what;
    }
}

// One step along a chain: the chunk at 84 of an input laid out as lead-in
// and chunks, of size known (all of the bytes unless cut).
TEST(ScanRulePlaces, AChainStepChecksTheChunkAsTheSplitterDoes) {
    struct Case {
        const char* what;
        std::uint32_t type, expected_extra, next;
        std::vector<std::uint32_t> pieces;
        std::int64_t known_less;  // bytes cut from the end of the input
        scan::State state;
        Rule rule;
        std::uint64_t position;  // after the step: from 84 on
    };
    const std::vector<std::uint32_t> two{5, 7};
    const std::uint64_t whole = chunk_size(two);
    const Case cases[] = {
        {"a chunk that holds", 3, 0, 40, two, 0, scan::State::open, Rule::none, whole},
        {"another type", 2, 0, 40, two, 0, scan::State::broken, Rule::chunk_type, 0},
        {"another size", 3, 1, 40, two, 0, scan::State::broken, Rule::chunk_size, 0},
        {"the input ends in the table", 3, 0, 40, two, static_cast<std::int64_t>(whole) - 12, scan::State::cut,
         Rule::none, 12},
        {"the input ends in the table, another type", 9, 0, 40, two, static_cast<std::int64_t>(whole) - 12,
         scan::State::broken, Rule::chunk_type, 0},
        {"the input ends a byte short of the table", 3, 0, 40, two, static_cast<std::int64_t>(whole) - 15,
         scan::State::cut, Rule::none, 15},
        {"the input ends before the next size", 3, 0, 40, two, static_cast<std::int64_t>(whole) - 7, scan::State::cut,
         Rule::none, 7},
        // The pieces run past the end: the step passes the table, and the
        // next one is cut where the input ends.
        {"the input ends in the pieces", 3, 0, 40, two, 3, scan::State::open, Rule::none, whole},
    };
    for (const Case& c : cases) {
        Bytes b = lead_in(static_cast<std::uint32_t>(c.pieces.size()), 0);
        append_chunk(b, c.type, c.next, c.pieces);
        const std::uint64_t known = b.size() - static_cast<std::uint64_t>(c.known_less);
        scan::Course w{lead_in_size, chunk_size(c.pieces) + c.expected_extra, static_cast<std::uint32_t>(c.pieces.size()),
                       0, 0};
        Rule rule = Rule::none;
        const auto read = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
            EXPECT_LE(at + count, known) << c.what;
            return b.data() + at;
        };
        EXPECT_EQ(scan::chain_step(w, known, read, &rule), c.state) << c.what;
        EXPECT_EQ(rule, c.rule) << c.what;
        if (c.state == scan::State::open) {
            EXPECT_EQ(w.position, lead_in_size + c.position) << c.what;
            EXPECT_EQ(w.expected, c.next) << c.what;
            EXPECT_EQ(w.chunks, 1u) << c.what;
            EXPECT_EQ(w.data, 12u) << c.what;
            // The next step settles where the input ends.
            EXPECT_EQ(scan::settles_before_chunk(w, known), scan::State::cut) << c.what;
            EXPECT_EQ(w.position, known) << c.what;
            EXPECT_EQ(w.data, 12u - static_cast<std::uint64_t>(c.known_less)) << c.what;
        }
        if (c.state == scan::State::cut) {
            EXPECT_EQ(w.position, known) << c.what;
        }
    }
}

// The announced size is compared in 32-bit arithmetic, as the field wraps:
// pieces that sum past 2^32 hold where the sum's low 32 bits do.
TEST(ScanRulePlaces, AChunksSizeHoldsInWrapping32BitArithmetic) {
    struct Case {
        std::uint32_t announced;
        scan::State state;
    };
    // Table 16 bytes, pieces 0xffffffff and 0x11: 0x1'0000'0020 in all.
    const Case cases[] = {{0x20, scan::State::open}, {0x21, scan::State::broken}, {0x1f, scan::State::broken}};
    for (const Case& c : cases) {
        Bytes table;
        put_be(table, 0, 3);
        put_be(table, 4, 0);
        put_be(table, 8, 0xffffffffu);
        put_be(table, 12, 0x11);
        scan::Course w{0, c.announced, 2, 0, 0};
        Rule rule = Rule::none;
        const auto read = [&](std::uint64_t at, std::size_t count) -> const std::uint8_t* {
            EXPECT_EQ(at, 0u);
            EXPECT_EQ(count, 16u);
            return table.data();
        };
        EXPECT_EQ(scan::chain_step(w, std::uint64_t{1} << 40, read, &rule), c.state) << c.announced;
        if (c.state == scan::State::open) {
            EXPECT_EQ(w.data, 0x100000010u);
            EXPECT_EQ(w.position, 0x100000020u);
        } else {
            EXPECT_EQ(rule, Rule::chunk_size);
        }
    }
}

// How a course settles before its chunk is read.
TEST(ScanRulePlaces, ACourseSettlesBeforeItsChunkWhereTheChainOrTheInputEnds) {
    struct Case {
        const char* what;
        std::uint64_t position;
        std::uint32_t expected;
        std::uint64_t known;
        scan::State state;
        std::uint64_t position_after, data_after;
    };
    const Case cases[] = {
        {"the chain ends at the input's end", 1000, 0, 1000, scan::State::complete, 1000, 500},
        {"the chain ends before it", 1000, 0, 5000, scan::State::complete, 1000, 500},
        {"the last pieces run past the end", 1000, 0, 990, scan::State::cut, 990, 490},
        {"a chunk whose next size is not there", 1000, 40, 1007, scan::State::cut, 1007, 500},
        {"a chunk whose next size is there", 1000, 40, 1008, scan::State::open, 1000, 500},
        {"a last chunk that announces 8", 1000, 8, 1000, scan::State::cut, 1000, 500},
    };
    for (const Case& c : cases) {
        scan::Course w{c.position, c.expected, 1, 3, 500};
        EXPECT_EQ(scan::settles_before_chunk(w, c.known), c.state) << c.what;
        EXPECT_EQ(w.position, c.position_after) << c.what;
        EXPECT_EQ(w.data, c.data_after) << c.what;
    }
}

TEST(ScanRulePlaces, AChainStepThatCannotReadItsChunkLeavesTheFindUnsettled) {
    Bytes b = lead_in(1, 13);
    append_chunk(b, 3, 0, {1});
    scan::Course w{lead_in_size, 13, 1, 0, 0};
    Rule rule = Rule::none;
    EXPECT_EQ(scan::chain_step(w, b.size(), [](std::uint64_t, std::size_t) -> const std::uint8_t* { return nullptr; },
                               &rule),
              scan::State::unsettled);
}

// A chain of three chunks, the last announcing 0, and its steps in a view
// of some of its bytes.
struct ScanRulePlacesChain : ::testing::Test {
    Bytes b = lead_in(2, chunk_size({5, 7}));
    ScanRulePlacesChain() {
        append_chunk(b, 3, chunk_size({1, 1}), {5, 7});
        append_chunk(b, 3, chunk_size({0, 3}), {1, 1});
        append_chunk(b, 3, 0, {0, 3});
    }
    scan::Course start() const { return scan::Course{lead_in_size, chunk_size({5, 7}), 2, 0, 0}; }
    scan::View view(std::uint64_t end, std::uint64_t known) const { return scan::View{b.data(), 0, end, known}; }
};

TEST_F(ScanRulePlacesChain, AnEndedChainIsCompleteOnceTheViewHoldsItsLastPiece) {
    const std::uint64_t size = b.size();
    for (const std::uint64_t end : {size - 1, size}) {
        scan::Course w = start();
        Rule rule = Rule::none;
        scan::State state = scan::State::open;
        int steps = 0;
        while (state == scan::State::open && steps < 3) {
            state = scan::advance(view(end, size), w, &rule);
            ++steps;
        }
        EXPECT_EQ(steps, 3);
        EXPECT_EQ(state, end == size ? scan::State::complete : scan::State::open) << end;
        EXPECT_EQ(w.chunks, 3u);
        EXPECT_EQ(w.data, 17u);
        EXPECT_EQ(w.position, size);
    }
}

TEST_F(ScanRulePlacesChain, AFindTakesAtMostItsFirstStepsAtOnceAndFewerWhereAWalkWasReadAhead) {
    EXPECT_EQ(scan::first_steps_taken(false), scan::first_steps);
    EXPECT_EQ(scan::first_steps_taken(true), 1u);
    struct Case {
        std::size_t count;
        std::uint64_t end;  // of the view
        std::uint64_t chunks;
    };
    const std::uint64_t first_end = lead_in_size + chunk_size({5, 7});
    const Case cases[] = {
        {1, b.size(), 1},
        {2, b.size(), 2},
        // The view must hold the next step's size table.
        {2, first_end + chunk_fixed_size + 8, 2},
        {2, first_end + chunk_fixed_size + 7, 1},
        {2, lead_in_size + 15, 0},
    };
    // Each step is seen after it, with the course it left.
    for (const Case& c : cases) {
        scan::Course w = start();
        Rule rule = Rule::none;
        std::vector<std::uint64_t> seen;
        const auto each = [&](std::size_t k, const scan::Course& after, scan::State, Rule) {
            EXPECT_EQ(k, seen.size());
            seen.push_back(after.chunks);
        };
        EXPECT_EQ(scan::take_first_steps(view(c.end, b.size()), w, &rule, c.count, each), scan::State::open);
        EXPECT_EQ(w.chunks, c.chunks) << c.count << " steps, view to " << c.end;
        EXPECT_EQ(seen.size(), c.chunks);
        if (!seen.empty()) {
            EXPECT_EQ(seen.back(), c.chunks);
        }
    }
    scan::Course w = start();
    Rule rule = Rule::none;
    EXPECT_EQ(scan::take_first_steps(view(b.size(), b.size()), w, &rule, 3, [](std::size_t, const scan::Course&,
                                                                               scan::State, Rule) {}),
              scan::State::complete);
}

// Which block takes a lead-in: those whose zero run starts 19 bytes or more
// before the block's end, all of them in the input's last block.
TEST(ScanRulePlaces, ABlockTakesTheLeadInsWhoseZeroRunStartsBeforeItsLast19Bytes) {
    struct Case {
        std::size_t length;
        bool at_end;
        std::size_t o;
        std::uint32_t first_size;
        bool taken;
    };
    // In a block of 1000 bytes the runs that start before 981 are taken. A
    // run starts at o + 68, less the zero bytes that end the first size.
    const Case cases[] = {
        {1000, false, 912, 1, true},          {1000, false, 913, 1, false},
        {1000, false, 913, 0x100, true},      {1000, false, 914, 0x100, false},
        {1000, false, 915, 0x1000000, true},  {1000, false, 916, 0x1000000, false},
        {1000, true, 916, 1, true},           {1000, true, 999, 1, true},
        {19, false, 0, 0x1000000, false},     {20, false, 0, 1, false},
    };
    for (const Case& c : cases) {
        const std::size_t runs_before = scan::block_runs_before(c.length, c.at_end);
        EXPECT_EQ(scan::block_takes(c.o, c.first_size, runs_before), c.taken)
            << "block of " << c.length << (c.at_end ? ", the last" : "") << ", lead-in at " << c.o << ", size "
            << c.first_size;
    }
    // Every lead-in before block_takes_all_before is taken, whatever its
    // size, and the one there may not be.
    for (const std::size_t length : {std::size_t{0}, std::size_t{19}, std::size_t{90}, std::size_t{4096}}) {
        const std::size_t runs_before = scan::block_runs_before(length, false);
        const std::size_t all = scan::block_takes_all_before(runs_before);
        for (std::size_t o = 0; o < all; ++o)
            for (const std::uint32_t size : {1u, 0x100u, 0x10000u, 0x1000000u})
                ASSERT_TRUE(scan::block_takes(o, size, runs_before)) << length << " " << o << " " << size;
        if (runs_before > 0) {
            EXPECT_FALSE(scan::block_takes(all, 1, runs_before)) << length;
        }
    }
}

TEST(ScanRulePlaces, TheRulesTextsAreTheSplittersMessages) {
    EXPECT_EQ(std::string(rule_text(Rule::chunk_type)), "expected 0x03 chunk");
    EXPECT_EQ(std::string(rule_text(Rule::chunk_size)), "size doesn't match calculated");
    EXPECT_EQ(std::string(rule_text(Rule::none)), "");
}

}  // namespace
