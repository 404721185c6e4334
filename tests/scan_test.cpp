// The scanner run as a user runs it: what it lists for containers laid out
// inside larger files, what --split leaves, and its reports.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "files.h"
#include "host.h"
#include "listing_rows.h"
#include "run.h"

#ifndef QUORVANE_SCAN_EXE
#error "QUORVANE_SCAN_EXE must name the scanner under test"
#endif
#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the programs, or be empty"
#endif

namespace fs = std::filesystem;

namespace {

// ---- Laying out a file ------------------------------------------------------------

Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes b(size);
    for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(generator());
    return b;
}

std::string hex_of(std::uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

std::uint64_t data_of(const Container& c) {
    std::uint64_t data = 0;
    for (std::uint32_t i = 0; i < c.stream_count; ++i) data += stream_data(c, i).size();
    return data;
}

// Offsets of each chunk from the container's start.
std::vector<std::size_t> chunk_starts(const Container& c) {
    std::vector<std::size_t> starts;
    std::size_t at = 84;
    for (const Chunk& chunk : c.chunks) {
        starts.push_back(at);
        at += 8 + 4 * chunk.pieces.size();
        for (const Bytes& p : chunk.pieces) at += p.size();
    }
    return starts;
}

// A file laid out piece by piece, with the rows its containers should give.
struct Layout {
    Bytes bytes;
    std::vector<Row> rows;
    std::vector<std::pair<std::uint64_t, Container>> complete;  // offset and description

    void add(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    void random(std::size_t size) { add(random_bytes(size, static_cast<unsigned>(bytes.size() + size))); }
    void zeros(std::size_t size) { add(Bytes(size, 0)); }

    void whole(const Container& c) {
        const std::uint64_t at = bytes.size();
        add(to_bytes(c));
        rows.push_back(Row{at, hex_of(at), c.stream_count, c.chunks.size(), data_of(c), bytes.size(), "complete"});
        complete.emplace_back(at, c);
    }

    // The container up to its k-th chunk, whose rule it breaks.
    void broken(const Container& c, std::size_t k, const std::string& rule) {
        const std::uint64_t at = bytes.size();
        Container valid = c;
        valid.chunks.resize(k);
        add(to_bytes(c));
        const std::uint64_t broken_at = at + chunk_starts(c)[k];
        rows.push_back(Row{at, hex_of(at), c.stream_count, k, data_of(valid), broken_at,
                           "broken at " + std::to_string(broken_at) + " (" + hex_of(broken_at) + "): " + rule});
    }

    // A row laid out by hand, for a find at at.
    void row(std::uint64_t at, std::uint32_t streams, std::uint64_t chunks, std::uint64_t data, std::uint64_t end,
             const std::string& state) {
        rows.push_back(Row{at, hex_of(at), streams, chunks, data, end, state});
    }

    // The container's first size bytes, at the end of the file; chunks is
    // how many of its chunks the cut leaves checked.
    void cut(const Container& c, std::size_t size, std::uint64_t chunks) {
        const std::uint64_t at = bytes.size();
        Bytes b = to_bytes(c);
        b.resize(size);
        add(b);
        std::uint64_t data = 0;
        for (const Bytes& kept : kept_before_cut(c, size)) data += kept.size();
        rows.push_back(
            Row{at, hex_of(at), c.stream_count, chunks, data, bytes.size(), "cut short by the end of the file"});
    }
};

// ---- Running the scanner -------------------------------------------------------------

RunResult scan(const fs::path& dir, const std::vector<std::string>& args, const Environment& env = {}) {
    return run_program(QUORVANE_SCAN_EXE, dir, args, env);
}

// Under an emulator (a cross build) the scanner runs emulated, but the
// Quorvane it starts for --split would have to run natively, which it
// cannot. Under wine the scanner starts Quorvane.exe as Windows does.
bool splits_run() { return std::string(QUORVANE_EMULATOR).empty(); }
const char* const no_splits = "under an emulator the scanner cannot start the target's Quorvane for --split";

// What the listing says of a container of the input (rip.bin unless said)
// split into out/<input>/<hex>/, with the system's separator.
std::string split_into(const std::string& hex, const std::string& input = "rip.bin") {
    const std::string sep = posix_host ? "/" : "\\";
    return "complete, split into out" + sep + input + sep + hex + sep;
}

std::string last_line(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A container with piece sizes that differ by stream and chunk.
Container sample(std::uint32_t streams, std::size_t chunks, std::size_t scale = 1) {
    std::vector<std::vector<std::size_t>> sizes(chunks);
    for (std::size_t k = 0; k < chunks; ++k)
        for (std::uint32_t i = 0; i < streams; ++i) sizes[k].push_back(((k * 31 + i * 17) % 50 + (i == 0 ? 0 : 3)) * scale);
    return with_pieces(streams, sizes);
}

// ---- Listings -------------------------------------------------------------------------

struct ListingCase {
    const char* name;
    Layout (*lay_out)();
    std::uint64_t false_starts;
    std::uint64_t inside = 0;  // finds inside a listed complete container
};

// A case is shown by its name where a test fails.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

// The state of a find that is not complete and reaches past the find at
// offset, which is listed after it.
std::string overlapping(const std::string& state, std::uint64_t offset) { return state + ", overlaps " + hex_of(offset); }

std::string broken_at(std::uint64_t at, const std::string& rule) {
    return "broken at " + std::to_string(at) + " (" + hex_of(at) + "): " + rule;
}

const std::string cut_state = "cut short by the end of the file";

void add_32_be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A lead-in as the layout gives it: header block of 'H' with the count,
// first chunk size, padding.
Bytes lead_in(std::uint32_t streams, std::uint32_t first_size) {
    Bytes b(64, 'H');
    b[48] = b[49] = b[50] = b[51] = 0;
    b.resize(48);
    add_32_be(b, streams);
    b.resize(64, 'H');
    add_32_be(b, first_size);
    b.resize(84, 0);
    return b;
}

Layout in_random_bytes() {
    Layout l;
    l.random(1001);
    l.whole(sample(3, 2));
    l.random(777);
    l.whole(sample(2, 5));
    l.random(5);
    l.whole(sample(1, 3));
    l.random(333);
    return l;
}

Layout in_zero_runs() {
    Layout l;
    l.zeros(3333);
    l.whole(sample(2, 3));
    l.zeros(4097);
    l.whole(sample(4, 2));
    l.zeros(100);
    return l;
}

Layout back_to_back() {
    Layout l;
    l.whole(sample(2, 2));
    l.whole(sample(3, 1));
    l.whole(sample(1, 4));
    return l;
}

// Cut in the pieces of its third chunk. The byte after the cut one's start
// also holds a lead-in (the stream count shifted by a byte stays below 1000),
// whose first chunk is no chunk: a false start, counted.
Layout cut_short() {
    Layout l;
    l.random(501);
    l.whole(sample(2, 2));
    l.random(33);
    const Container c = sample(2, 4, 3);
    l.cut(c, chunk_starts(c)[2] + 8 + 8 + 20, 3);
    return l;
}

// Cut inside its first chunk's size table: no chunk checked, still listed;
// the lead-in a byte after it, inside it, is a false start.
Layout cut_in_first_table() {
    Layout l;
    l.random(77);
    const Container c = sample(3, 2);
    l.cut(c, 84 + 6, 0);
    return l;
}

Layout broken_in_third_chunk() {
    Layout l;
    l.random(123);
    Container bad_type = sample(2, 4);
    bad_type.chunks[2].type = 2;
    l.broken(bad_type, 2, "expected 0x03 chunk");
    l.random(41);
    Container bad_size = sample(3, 4);
    bad_size.chunks[2].announced = announced_size(bad_size, bad_size.chunks[2]) + 1;
    l.broken(bad_size, 2, "size doesn't match calculated");
    l.random(9);
    l.whole(sample(2, 2));
    return l;
}

// Lead-ins that pass the first checks and fail later, or fail one of them,
// ahead of a real container. Those broken in their first chunk, and the
// lead-ins a byte after them, are the false starts.
Layout false_starts() {
    Layout l;
    Container wrong_type = sample(2, 2);
    wrong_type.chunks[0].type = 4;
    l.random(11);
    l.add(to_bytes(wrong_type));  // broken in its first chunk: a false start
    Container wrong_size = sample(2, 2);
    wrong_size.chunks[0].announced = 7;
    l.random(13);
    l.add(to_bytes(wrong_size));  // likewise
    Container padded = sample(2, 2);
    padded.padding[3] = 1;
    l.random(15);
    l.add(to_bytes(padded));  // not a lead-in
    l.random(17);
    l.add(to_bytes(sample(1000, 0)));  // over the limit; no chunks either
    Container no_chunks;
    no_chunks.stream_count = 2;
    l.random(19);
    l.add(to_bytes(no_chunks));  // no chunks: not listed
    Container no_streams;
    no_streams.chunks.push_back(Chunk{});
    l.random(21);
    l.add(to_bytes(no_streams));  // no streams: not listed
    l.random(23);
    l.whole(sample(2, 3));
    l.random(25);
    return l;
}

Layout many_streams() {
    Layout l;
    l.random(999);
    l.whole(sample(999, 2));
    l.random(3);
    return l;
}

// A container carried inside another's piece is part of that one's data.
Layout nested() {
    Layout l;
    l.random(31);
    Container outer = sample(2, 2);
    outer.chunks[1].pieces[1] = to_bytes(sample(2, 2));
    l.whole(outer);
    l.random(7);
    return l;
}

// A lead-in whose first chunk passes and announces a piece over a complete
// container, then breaks: both are listed, the first as overlapping the
// second.
Layout overlapping() {
    Layout l;
    Layout inner;
    inner.random(50);
    inner.whole(sample(2, 2));
    inner.random(50);
    Container cover;
    cover.stream_count = 1;
    cover.chunks.resize(2);
    cover.chunks[0].pieces = {inner.bytes};
    cover.chunks[1].pieces = {Bytes(5, 1)};
    cover.chunks[1].type = 9;
    l.random(3);
    const std::uint64_t cover_at = l.bytes.size();
    const std::uint64_t at = l.bytes.size() + 84 + 12;
    l.add(to_bytes(cover));
    const std::uint64_t second = cover_at + chunk_starts(cover)[1];
    l.row(cover_at, 1, 1, inner.bytes.size(), second,
          overlapping(broken_at(second, "expected 0x03 chunk"), inner.rows[0].offset + at));
    l.rows.push_back(inner.rows[0]);
    l.rows[1].offset += at;
    l.rows[1].end += at;
    l.rows[1].hex = hex_of(l.rows[1].offset);
    l.complete.emplace_back(inner.complete[0].first + at, inner.complete[0].second);
    l.random(3);
    return l;
}

// A container cut inside a piece and followed by a whole one: the cut one's
// first chunk announces pieces that run into the whole one, whose bytes it
// then takes for its second chunk.
Layout cut_before_whole() {
    Layout l;
    const Container d = demo_container();
    const Bytes whole = to_bytes(d);
    l.random(1001);
    l.whole(d);
    l.random(5);
    const std::uint64_t at = l.bytes.size();
    l.add(Bytes(whole.begin(), whole.begin() + 150));
    const std::uint64_t next = l.bytes.size();
    const std::uint64_t second = at + chunk_starts(d)[1];
    std::uint64_t first_data = 0;
    for (const Bytes& p : d.chunks[0].pieces) first_data += p.size();
    l.row(at, d.stream_count, 1, first_data, second, overlapping(broken_at(second, "expected 0x03 chunk"), next));
    l.whole(d);
    return l;
}

// A one-stream container whose first piece holds a whole container, then
// cut in its second chunk's piece or broken in that chunk's type.
Layout outer(bool cut) {
    Layout inner;
    inner.random(20);
    inner.whole(sample(2, 2));
    inner.random(20);
    Container c;
    c.stream_count = 1;
    c.chunks.resize(2);
    c.chunks[0].pieces = {inner.bytes};
    c.chunks[1].pieces = {Bytes(300, 7)};
    if (!cut) c.chunks[1].type = 4;
    Layout l;
    l.random(61);
    const std::uint64_t at = l.bytes.size();
    Bytes b = to_bytes(c);
    const std::uint64_t second = at + chunk_starts(c)[1];
    const std::uint64_t inner_at = at + 84 + 12 + inner.rows[0].offset;
    if (cut) {
        b.resize(b.size() - 100);
        l.add(b);
        l.row(at, 1, 2, inner.bytes.size() + 200, l.bytes.size(), overlapping(cut_state, inner_at));
    } else {
        l.add(b);
        l.row(at, 1, 1, inner.bytes.size(), second, overlapping(broken_at(second, "expected 0x03 chunk"), inner_at));
        l.random(10);
    }
    Row r = inner.rows[0];
    r.offset = inner_at;
    r.hex = hex_of(inner_at);
    r.end += at + 84 + 12;
    l.rows.push_back(r);
    l.complete.emplace_back(inner_at, inner.complete[0].second);
    return l;
}
Layout outer_cut() { return outer(true); }
Layout outer_broken() { return outer(false); }

// Lead-ins of one stream, each inside the first piece of the one before,
// whose first chunks all end where one chain of empty chunks starts that
// breaks at its end: every one is listed, broken there, over the next.
constexpr std::size_t nested_count = 40;

Layout nested_lead_ins(std::size_t nested_count) {
    Layout l;
    l.random(7);
    const std::uint64_t start = l.bytes.size();
    const std::uint64_t chain = start + 96 * nested_count;
    const std::uint64_t end = chain + 12 * nested_count;
    for (std::size_t i = 0; i < nested_count; ++i) {
        const std::uint64_t at = start + 96 * i;
        const auto piece = static_cast<std::uint32_t>(chain - (at + 96));
        l.add(lead_in(1, 12 + piece));
        Bytes head;
        add_32_be(head, 3);
        add_32_be(head, 12);
        add_32_be(head, piece);
        l.add(head);
        const std::string state = broken_at(end, "expected 0x03 chunk");
        l.row(at, 1, 1 + nested_count, piece, end, i + 1 < nested_count ? overlapping(state, at + 96) : state);
    }
    for (std::size_t k = 0; k < nested_count; ++k) {
        Bytes empty;
        add_32_be(empty, 3);
        add_32_be(empty, 12);
        add_32_be(empty, 0);
        l.add(empty);
    }
    l.add(Bytes(8, 0xee));
    return l;
}
Layout nested_lead_ins() { return nested_lead_ins(nested_count); }

// A first chunk whose size is a multiple of 2^16 or 2^24: its last nonzero
// byte is the second or the first of the word, so the zero run starts two or
// three bytes into it.
Layout first_size_of(std::uint32_t size) {
    Layout l;
    l.random(33);
    l.whole(with_pieces(2, {{size - 16 - 100, 100}, {5, 6}}));
    l.random(12);
    return l;
}
Layout first_size_2_16() { return first_size_of(1u << 16); }
Layout first_size_2_24() { return first_size_of(1u << 24); }

// The file ends 84 to 86 bytes after a lead-in: at its first chunk or in
// that chunk's type, which leaves the find cut with no chunk.
Layout ends_after_lead_in(std::size_t extra) {
    Layout l;
    l.random(40);
    const std::uint64_t at = l.bytes.size();
    l.add(lead_in(2, 100));
    l.zeros(extra);
    l.row(at, 2, 0, 0, l.bytes.size(), cut_state);
    return l;
}
Layout ends_84_after_lead_in() { return ends_after_lead_in(0); }
Layout ends_85_after_lead_in() { return ends_after_lead_in(1); }
Layout ends_86_after_lead_in() { return ends_after_lead_in(2); }

// The file ends right after a chunk's type and next size, or one byte into
// them: a wrong type there is broken once the 8 bytes are in, cut before.
Layout ends_in_head(std::size_t head_bytes) {
    Container c = sample(2, 2);
    Layout l;
    l.random(50);
    const std::uint64_t at = l.bytes.size();
    Bytes b = to_bytes(c);
    const std::size_t second = chunk_starts(c)[1];
    b.resize(second);
    add_32_be(b, 7);
    add_32_be(b, 0);
    b.resize(second + head_bytes);
    l.add(b);
    std::uint64_t data = 0;
    for (const Bytes& p : c.chunks[0].pieces) data += p.size();
    l.row(at, 2, 1, data, head_bytes == 8 ? at + second : l.bytes.size(),
          head_bytes == 8 ? broken_at(at + second, "expected 0x03 chunk") : cut_state);
    return l;
}
Layout ends_after_wrong_head() { return ends_in_head(8); }
Layout ends_inside_wrong_head() { return ends_in_head(7); }

// The file ends exactly at the end of a last chunk of empty pieces; the
// container after the one that ends in such zero bytes starts its header
// among them.
Layout ends_at_empty_last_chunk() {
    Layout l;
    l.random(70);
    l.whole(with_pieces(2, {{10, 20}, {0, 0}}));
    l.whole(with_pieces(3, {{4, 5, 6}, {0, 0, 0}}));
    return l;
}

// Piece sizes whose sum wraps past 2^32 to the announced size: the size
// check passes and the pieces run past the file's end, as the splitter finds.
Layout sizes_that_wrap() {
    Container c;
    c.stream_count = 2;
    c.chunks.resize(1);
    c.chunks[0].listed_sizes = {0xfffffff0u, 0x40};
    c.chunks[0].pieces = {Bytes(100, 9)};
    Layout l;
    l.random(90);
    const std::uint64_t at = l.bytes.size();
    l.add(to_bytes(c));
    l.row(at, 2, 1, 100, l.bytes.size(), cut_state);
    return l;
}

// A container at every phase of a 64-byte group: its zero run starts at
// every byte of one.
Layout every_phase_of_64() {
    Layout l;
    const Container c = sample(1, 2);
    for (std::size_t phase = 0; phase < 64; ++phase) {
        const std::size_t from = l.bytes.size() + 100;
        const std::size_t run = (from + 68 + 63) / 64 * 64 + phase;
        l.random(run - 68 - l.bytes.size());
        l.whole(c);
    }
    l.random(100);
    return l;
}

// Containers after stretches of zero bytes of every length from 192 to 255,
// which the search passes over 64 bytes at a time: the header block's zero
// bytes join the stretch, so the stream count is the first byte that is not
// 0, at every phase of a 64-byte group.
Layout after_zero_stretches() {
    Layout l;
    const Container c = sample(1, 2);
    for (std::size_t length = 192; length < 256; ++length) {
        l.random(3);
        l.zeros(length);
        l.whole(c);
    }
    l.zeros(300);
    return l;
}

// Lead-ins whose first chunk's type has a byte that is not 0, each byte of
// the word after the padding in turn: four false starts, counted as such.
// Where that byte is not the first, the word after the padding starts with a
// zero byte, and the bytes from one past each lead-in hold another (328
// streams, a first size of 4096), whose type is wrong too: three more. Then
// one whose first stream count byte is not 0, and one whose padding's first
// byte is not 0: not lead-ins.
Layout type_after_the_padding() {
    Layout l;
    for (std::size_t k = 0; k < 4; ++k) {
        l.random(50 + k);
        l.add(lead_in(1, 16));
        Bytes type = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4};
        type[k] = 0x80;
        l.add(type);
    }
    Bytes many = lead_in(1, 16);
    many[48] = 1;
    l.random(60);
    l.add(many);
    Bytes padded = lead_in(1, 16);
    padded[68] = 1;
    l.random(61);
    l.add(padded);
    l.random(62);
    l.whole(sample(2, 2));
    l.random(100);
    return l;
}

// Containers with nothing but zero bytes between them, from none to 126,
// and zero bytes at both ends of the file.
Layout between_zeros() {
    Layout l;
    const Container c = sample(2, 2);
    for (std::size_t length = 0; length < 128; length += 3) {
        l.zeros(length);
        l.whole(c);
    }
    l.zeros(1000);
    return l;
}

// Two lead-ins whose walks meet at one chunk after different numbers of
// chunks: the outer one's first piece holds the inner one, whose two chunks
// end where the outer one's second starts, with the size it announces. From
// there they go on as one, each with its own chunks and data before.
Layout walks_that_meet() {
    Layout l;
    l.random(29);
    const std::uint64_t outer = l.bytes.size();
    const std::uint32_t inner_first = 12 + 10, inner_second = 12 + 20;
    const std::uint32_t piece = 84 + inner_first + inner_second;
    l.add(lead_in(1, 12 + piece));
    Bytes b;
    add_32_be(b, 3);
    add_32_be(b, 12);  // the outer one's second chunk: empty
    add_32_be(b, piece);
    l.add(b);
    const std::uint64_t inner = l.bytes.size();
    l.add(lead_in(1, inner_first));
    b.clear();
    add_32_be(b, 3);
    add_32_be(b, inner_second);
    add_32_be(b, 10);
    b.resize(b.size() + 10, 0x5a);
    add_32_be(b, 3);
    add_32_be(b, 12);  // where the walks meet: the size of the outer one's second chunk
    add_32_be(b, 20);
    b.resize(b.size() + 20, 0x5b);
    for (int k = 0; k < 2; ++k) {  // two empty chunks, then a wrong type
        add_32_be(b, 3);
        add_32_be(b, 12);
        add_32_be(b, 0);
    }
    add_32_be(b, 8);
    add_32_be(b, 0);
    l.add(b);
    const std::uint64_t broken = l.bytes.size() - 8;
    l.row(outer, 1, 3, piece, broken, overlapping(broken_at(broken, "expected 0x03 chunk"), inner));
    l.row(inner, 1, 4, 30, broken, broken_at(broken, "expected 0x03 chunk"));
    l.random(9);
    return l;
}

// A container cut deep inside a piece several blocks long: a stream learns
// where it ends only when it ends.
Layout cut_in_a_long_piece() {
    Layout l;
    l.random(1000);
    const Container c = with_pieces(2, {{100, 200}, {700000, 5}});
    l.cut(c, 84 + 8 + 8 + 300 + 8 + 8 + 500000, 2);
    return l;
}

// A find broken exactly where the next one starts does not overlap it.
Layout broken_where_the_next_starts() {
    Layout l;
    l.random(44);
    const Container c = sample(2, 2);
    const std::uint64_t at = l.bytes.size();
    Bytes b = to_bytes(c);
    const std::size_t second = chunk_starts(c)[1];
    b.resize(second);
    l.add(b);
    std::uint64_t data = 0;
    for (const Bytes& p : c.chunks[0].pieces) data += p.size();
    l.row(at, 2, 1, data, at + second, broken_at(at + second, "expected 0x03 chunk"));
    l.whole(sample(3, 2));
    return l;
}

class Listing : public testing::TestWithParam<ListingCase> {};

TEST_P(Listing, ListsEveryContainerWithItsState) {
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rows_of(r.out), l.rows) << r.out;
    std::uint64_t complete = 0, cut = 0, broken = 0;
    for (const Row& row : l.rows)
        (row.state == "complete" ? complete : row.state.rfind("cut", 0) == 0 ? cut : broken) += 1;
    EXPECT_EQ(last_line(r.out), "# rip.bin: " + std::to_string(l.rows.size()) + " found: " +
                                    std::to_string(complete) + " complete, " + std::to_string(cut) +
                                    " cut short, " + std::to_string(broken) + " broken; false starts: " +
                                    std::to_string(GetParam().false_starts) +
                                    "; inside complete ones: " + std::to_string(GetParam().inside));
}

// Splitting each listed complete container with Quorvane at its offset gives
// exactly its streams.
TEST_P(Listing, QuorvaneSplitsEachCompleteOneAtItsOffset) {
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const std::vector<Row> rows = rows_of(scan(dir.path(), {"rip.bin"}).out);
    std::size_t k = 0;
    for (const Row& row : rows) {
        if (row.state != "complete") continue;
        ASSERT_LT(k, l.complete.size());
        const auto& [at, c] = l.complete[k++];
        ASSERT_EQ(row.offset, at);
        const RunResult split = run_quorvane(dir.path(), {"rip.bin", row.hex});
        ASSERT_EQ(split.status, 0) << split.err;
        for (std::uint32_t i = 0; i < c.stream_count; ++i)
            EXPECT_EQ(read_bytes(dir / ("rip.bin_" + index3(i))), stream_data(c, i)) << row << " stream " << i;
    }
    EXPECT_EQ(k, l.complete.size());
}

TEST_P(Listing, SplitPutsEachCompleteOneInAFolderOfItsOwn) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::set<std::string> folders;
    for (const auto& [at, c] : l.complete) {
        const fs::path folder = dir / "out" / "rip.bin" / hex_of(at);
        folders.insert(hex_of(at));
        std::set<std::string> names;
        for (std::uint32_t i = 0; i < c.stream_count; ++i) {
            names.insert("rip.bin_" + index3(i));
            EXPECT_EQ(read_bytes(folder / ("rip.bin_" + index3(i))), stream_data(c, i)) << at << " stream " << i;
        }
        EXPECT_EQ(files_in(folder), names);
    }
    if (!l.complete.empty()) {
        EXPECT_EQ(files_in(dir / "out" / "rip.bin"), folders);
    }
    EXPECT_EQ(read_bytes(dir / "rip.bin"), l.bytes);
    for (const Row& row : rows_of(r.out)) {
        if (row.state.rfind("complete", 0) == 0) {
            EXPECT_EQ(row.state, split_into(row.hex));
        }
    }
}

// The same bytes through a FIFO, read once as they come, give the same
// listing.
TEST_P(Listing, AFifoListsAsTheFileDoes) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    const Layout l = GetParam().lay_out();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult file = scan(dir.path(), {"rip.bin"});
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult fifo = scan(dir.path(), {"fifo"});
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(rows_of(fifo.out), rows_of(file.out));
    EXPECT_EQ(last_line(fifo.out).substr(6), last_line(file.out).substr(9));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Listing,
                         testing::Values(ListingCase{"InRandomBytes", in_random_bytes, 0},
                                         ListingCase{"InZeroRuns", in_zero_runs, 0},
                                         ListingCase{"BackToBack", back_to_back, 0},
                                         ListingCase{"CutShort", cut_short, 1},
                                         ListingCase{"CutInFirstTable", cut_in_first_table, 1},
                                         ListingCase{"BrokenInThirdChunk", broken_in_third_chunk, 2},
                                         ListingCase{"FalseStarts", false_starts, 5},
                                         ListingCase{"ManyStreams", many_streams, 0},
                                         ListingCase{"Nested", nested, 0, 1},
                                         ListingCase{"Overlapping", overlapping, 1},
                                         ListingCase{"CutBeforeWhole", cut_before_whole, 1},
                                         ListingCase{"OuterCutOverInner", outer_cut, 1},
                                         ListingCase{"OuterBrokenOverInner", outer_broken, 1},
                                         ListingCase{"NestedLeadIns", nested_lead_ins, nested_count},
                                         ListingCase{"FirstSizeOf2To16", first_size_2_16, 0},
                                         ListingCase{"FirstSizeOf2To24", first_size_2_24, 0},
                                         ListingCase{"Ends84AfterLeadIn", ends_84_after_lead_in, 0},
                                         ListingCase{"Ends85AfterLeadIn", ends_85_after_lead_in, 1},
                                         ListingCase{"Ends86AfterLeadIn", ends_86_after_lead_in, 1},
                                         ListingCase{"EndsAfterAWrongHead", ends_after_wrong_head, 1},
                                         ListingCase{"EndsInsideAWrongHead", ends_inside_wrong_head, 1},
                                         ListingCase{"EndsAtAnEmptyLastChunk", ends_at_empty_last_chunk, 0},
                                         ListingCase{"SizesThatWrap", sizes_that_wrap, 1},
                                         ListingCase{"EveryPhaseOf64", every_phase_of_64, 0},
                                         ListingCase{"AfterZeroStretches", after_zero_stretches, 0},
                                         ListingCase{"BetweenZeros", between_zeros, 0},
                                         ListingCase{"TypeAfterThePadding", type_after_the_padding, 7},
                                         ListingCase{"WalksThatMeet", walks_that_meet, 2},
                                         ListingCase{"CutInALongPiece", cut_in_a_long_piece, 1},
                                         ListingCase{"BrokenWhereTheNextStarts", broken_where_the_next_starts, 1}),
                         [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// The layout's bytes as a file, scanned: status 0 and every row the layout
// holds, in order. A file is searched ahead of its scan, a segment of a
// block's size at a time; the same bytes through a FIFO, where the host has
// them, are read in order by the stream's reader and searched beside it:
// both give the layout's rows.
void expect_listed_whole(const Layout& l) {
    TempDir dir;
    write_bytes(dir / "big.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"big.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), l.rows);
    if (!posix_host) return;
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult fifo = scan(dir.path(), {"fifo"});
    EXPECT_EQ(fifo.status, 0) << fifo.err << fifo.out;
    EXPECT_EQ(rows_of(fifo.out), l.rows);
}

// The file is read in blocks; containers that straddle a block's end, at
// every few bytes of phase, are found all the same.
TEST(Scan, FindsContainersAcrossEveryBlockBoundary) {
    constexpr std::size_t block = 256 * 1024;
    Layout l;
    const Container c = sample(2, 2);
    unsigned k = 0;
    for (int phase = -140; phase <= 140; phase += 7, ++k) {
        const std::size_t at = (k + 1) * block + static_cast<std::size_t>(phase);
        k % 2 == 0 ? l.random(at - l.bytes.size()) : l.zeros(at - l.bytes.size());
        l.whole(c);
    }
    l.random(100);
    expect_listed_whole(l);
}

// Zero runs that start at every byte from 24 to 14 bytes before a block's
// end: their lead-ins' first chunks are in the next block, and the offsets
// around them are tried with it.
TEST(Scan, FindsARunThatStartsWhereABlocksSearchStops) {
    constexpr std::size_t block = 256 * 1024;
    Layout l;
    const Container c = sample(2, 2);
    for (std::size_t k = 1; k <= 11; ++k) {
        const std::size_t run = k * block - 24 + (k - 1);  // 24 to 14 bytes before the end
        l.random(run - 68 - l.bytes.size());
        l.whole(c);
    }
    l.random(6 << 20);  // past 8 MiB in all: a file that large is searched ahead by threads
    expect_listed_whole(l);
}

// The search tries offsets 64 at a time while the block holds the 176 bytes
// a group's mask needs, and the rest with the next block: lead-ins from 255
// to 60 bytes before a block's end, at every fifth byte, in random bytes and
// in zero bytes, are found all the same.
TEST(Scan, FindsALeadInWhereABlocksGroupsStop) {
    constexpr std::size_t block = 256 * 1024;
    Layout l;
    const Container c = sample(2, 2);
    for (std::size_t k = 1; k <= 40; ++k) {
        const std::size_t at = k * block - 255 + 5 * (k - 1);
        k % 2 == 0 ? l.random(at - l.bytes.size()) : l.zeros(at - l.bytes.size());
        l.whole(c);
    }
    l.random(100);
    expect_listed_whole(l);
}

// Offsets past 4 GiB in a sparse file: listed, split and found by Quorvane.
TEST(Scan, FindsContainersPast4GiB) {
    TempDir dir;
    const fs::path path = dir / "sparse.bin";
    const std::uint64_t at = (std::uint64_t{1} << 32) + 12345;
    const Container c = sample(2, 3);
    const Bytes b = to_bytes(c);
    if (!posix_host) GTEST_SKIP() << "POSIX alone is sure to give a sparse file here";
    {
        // The bytes before the container are a hole: the seek leaves them out.
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        out.write("tail", 4);
        ASSERT_TRUE(out.good());
    }
    // Under an emulator the offset is listed and checked with Quorvane by hand.
    const RunResult r = splits_run() ? scan(dir.path(), {"--split", "out", "sparse.bin"}) : scan(dir.path(), {"sparse.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    const std::string state = splits_run() ? split_into(hex_of(at), "sparse.bin") : "complete";
    const std::vector<Row> want{Row{at, hex_of(at), 2, 3, data_of(c), at + b.size(), state}};
    EXPECT_EQ(rows_of(r.out), want);
    const fs::path outputs = splits_run() ? dir / "out" / "sparse.bin" / hex_of(at) : dir.path();
    if (!splits_run()) {
        ASSERT_EQ(run_quorvane(dir.path(), {"sparse.bin", hex_of(at)}).status, 0);
    }
    for (std::uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(read_bytes(outputs / ("sparse.bin_" + index3(i))), stream_data(c, i));
}

// ---- Inputs read once: a FIFO and standard input ---------------------------------------

class Once : public testing::Test {
protected:
    void SetUp() override {
        if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    }
    TempDir dir;
    const Layout l = broken_in_third_chunk();
};

TEST_F(Once, AFifoIsScannedAsAFile) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult r = scan(dir.path(), {"fifo"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), l.rows);
}

TEST_F(Once, StandardInputIsScannedAsAFile) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    Environment env;
    const std::string fifo = (dir / "fifo").string();
    env.stdin_file = fifo.c_str();
    const RunResult r = scan(dir.path(), {"-"}, env);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), l.rows);
    EXPECT_EQ(r.out.substr(0, 4), "# -\n");
}

TEST_F(Once, SplitRefusesAFifo) {
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult r = scan(dir.path(), {"--split", "out", "fifo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: fifo: --split cannot read it again\n")))
        << r.err;
}

// ---- Reports ----------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // pattern after "Quorvane-scan: "
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class Reports : public testing::TestWithParam<ReportCase> {};

TEST_P(Reports, EndsWithOneLine) {
    TempDir dir;
    write_bytes(dir / "rip.bin", in_random_bytes().bytes);
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / "other");
    write_bytes(dir / "other" / "rip.bin", Bytes(10, 0));
    const RunResult r = scan(dir.path(), GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(std::string("Quorvane-scan: ") + GetParam().err + "\n")))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scan, Reports,
    testing::Values(ReportCase{"Missing", {"missing.bin"}, "missing\\.bin: No such file or directory"},
                    ReportCase{"Folder", {"folder"}, "folder: Is a directory"},
                    ReportCase{"SplitStandardInput", {"--split", "out", "-"}, "-: --split cannot read standard input again"},
                    ReportCase{"AListThatIsMissing", {"--files-from", "list"}, "list: No such file or directory"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// A split that fails is said in the listing and fails the run; the others
// go on.
TEST(Scan, AFailedSplitIsListedAndFailsTheRun) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    const Layout l = in_random_bytes();
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const std::string sep = posix_host ? "/" : "\\";
    const std::string in_the_way = "out" + sep + "rip.bin" + sep + hex_of(l.complete[1].first);
    fs::create_directories(dir / in_the_way);
    write_bytes(dir / in_the_way / "rip.bin", Bytes{1, 2, 3});
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    const std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].state, split_into(rows[0].hex));
    EXPECT_EQ(rows[1].state, "complete, split failed: " + in_the_way + " is in the way");
    EXPECT_EQ(rows[2].state, split_into(rows[2].hex));
    EXPECT_EQ(read_bytes(dir / in_the_way / "rip.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(last_line(r.out),
              "# rip.bin: 3 found: 3 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0; 2 split, 1 failed");
}

// Several files: a listing each, in order.
TEST(Scan, ListsEachFileInTurn) {
    TempDir dir;
    write_bytes(dir / "a.bin", in_random_bytes().bytes);
    write_bytes(dir / "b.bin", back_to_back().bytes);
    const RunResult r = scan(dir.path(), {"a.bin", "b.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::vector<Row> want = in_random_bytes().rows;
    for (const Row& row : back_to_back().rows) want.push_back(row);
    EXPECT_EQ(rows_of(r.out), want);
    EXPECT_NE(r.out.find("# a.bin\n"), std::string::npos);
    EXPECT_LT(r.out.find("# a.bin: 3 found"), r.out.find("# b.bin\n"));
}

}  // namespace

namespace {

// The Quorvane that --split runs is the one beside the scanner: a copy of
// the scanner in a folder of its own meets what lies there.
struct Beside {
    const char* name;
    const char* quorvane;  // contents of the Quorvane beside it; null: none
    const char* err;       // pattern of standard error
    const char* state;     // pattern of the complete container's state; null: no listing
    bool exec_error = false;  // the case needs to be told why a program did not start
};

void PrintTo(const Beside& c, std::ostream* out) { *out << c.name; }

class SplitWith : public testing::TestWithParam<Beside> {};

TEST_P(SplitWith, TheQuorvaneBesideTheScanner) {
    // An emulated posix_spawn gives a failed start as the exit status 127.
    if (!posix_host) GTEST_SKIP() << no_splits;
    if (GetParam().exec_error && !splits_run()) GTEST_SKIP() << "under an emulator a failed start is not told apart";
    TempDir dir;
    fs::create_directory(dir / "bin");
    fs::copy_file(QUORVANE_SCAN_EXE, dir / "bin" / "Quorvane-scan");
    if (GetParam().quorvane != nullptr) {
        const std::string text = GetParam().quorvane;
        write_bytes(dir / "bin" / "Quorvane", Bytes(text.begin(), text.end()));
        fs::permissions(dir / "bin" / "Quorvane", fs::perms::owner_all);
    }
    Layout l;
    l.random(99);
    l.whole(sample(2, 2));
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = run_program((dir / "bin" / "Quorvane-scan").string(), dir.path(), {"--split", "out", "rip.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(GetParam().err))) << r.err;
    if (GetParam().state != nullptr) {
        const std::vector<Row> rows = rows_of(r.out);
        ASSERT_EQ(rows.size(), 1u) << r.out;
        EXPECT_TRUE(std::regex_match(rows[0].state, std::regex(GetParam().state))) << rows[0].state;
    } else {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_bytes(dir / "rip.bin"), l.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Scan, SplitWith,
    testing::Values(
        Beside{"None", nullptr,
               "Quorvane-scan: .*/bin/Quorvane: no Quorvane to split with: No such file or directory\n",
               nullptr},
        Beside{"NotAProgram", "\x7f" "ELF, but no more",
               "Quorvane-scan: .*/bin/Quorvane: cannot run Quorvane to split with: Exec format error\n",
               nullptr, true},
        Beside{"OneThatFails", "#!/bin/sh\necho 'it failed' >&2\nexit 3\n", "it failed\n",
               "complete, split failed: Quorvane ended with status 3"}),
    [](const testing::TestParamInfo<Beside>& info) { return info.param.name; });

}  // namespace

namespace {

// ---- Batches, guards and bounds ------------------------------------------------------

// A file that cannot be opened is reported and the others are still
// scanned; the status says that one failed.
TEST(Batch, AMissingFileIsReportedAndTheOthersScanned) {
    TempDir dir;
    write_bytes(dir / "a.bin", in_random_bytes().bytes);
    write_bytes(dir / "c.bin", back_to_back().bytes);
    const RunResult r = scan(dir.path(), {"a.bin", "missing.bin", "c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: missing\\.bin: No such file or directory\n")))
        << r.err;
    std::vector<Row> want = in_random_bytes().rows;
    for (const Row& row : back_to_back().rows) want.push_back(row);
    EXPECT_EQ(rows_of(r.out), want);
    EXPECT_EQ(r.out.find("# missing.bin"), std::string::npos);
}

// A split that fails in the first file fails the run, and the second is
// still scanned and split.
TEST(Batch, AFailedSplitInTheFirstFileFailsTheRunAndTheSecondIsSplit) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    const Layout a = in_random_bytes();
    TempDir dir;
    write_bytes(dir / "a.bin", a.bytes);
    write_bytes(dir / "b.bin", back_to_back().bytes);
    const std::string in_the_way = "out/a.bin/" + hex_of(a.complete[0].first);
    fs::create_directories(dir / in_the_way);
    write_bytes(dir / in_the_way / "a.bin", Bytes{1});
    const RunResult r = scan(dir.path(), {"--split", "out", "a.bin", "b.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("; 2 split, 1 failed\n# b.bin\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# b.bin: 3 found: 3 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0; 3 split, 0 failed\n"),
              std::string::npos)
        << r.out;
}

// "--" lets a file's name start with a dash.
TEST(Batch, DashDashBeforeANameThatStartsWithADash) {
    TempDir dir;
    write_bytes(dir / "-rip.bin", in_random_bytes().bytes);
    const RunResult r = scan(dir.path(), {"--", "-rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), in_random_bytes().rows);
    EXPECT_EQ(r.out.substr(0, 11), "# -rip.bin\n");
}

// The listing that cannot be written fails the run.
TEST(Batch, AFullStandardOutputFailsTheRun) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has /dev/full";
    TempDir dir;
    write_bytes(dir / "rip.bin", in_random_bytes().bytes);
    Environment env;
    env.stdout_file = "/dev/full";
    const RunResult r = scan(dir.path(), {"rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: standard output: No space left on device\n")))
        << r.err;
}

// Standard output or error on an input is refused before anything is
// written, whichever of the files it is, and the file keeps its bytes.
struct StandardCase {
    const char* name;
    bool error;  // standard error on the input, else standard output
    int flags;
};

void PrintTo(const StandardCase& c, std::ostream* out) { *out << c.name; }

class StandardOnInput : public testing::TestWithParam<StandardCase> {};

TEST_P(StandardOnInput, IsRefusedAndTheFileKept) {
    TempDir dir;
    const Bytes bytes = in_random_bytes().bytes;
    write_bytes(dir / "a.bin", back_to_back().bytes);
    write_bytes(dir / "rip.bin", bytes);
    Environment env;
    (GetParam().error ? env.stderr_in_dir : env.stdout_in_dir) = "rip.bin";
    (GetParam().error ? env.stderr_flags : env.stdout_flags) = GetParam().flags;
    const RunResult r = scan(dir.path(), {"a.bin", "rip.bin"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir / "rip.bin"), bytes);
    if (!GetParam().error) {
        EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan: rip\\.bin: standard output is the input\n")))
            << r.err;
    } else {
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Scan, StandardOnInput,
                         testing::Values(StandardCase{"OutputAppended", false, O_WRONLY | O_APPEND},
                                         StandardCase{"OutputReadWrite", false, O_RDWR},
                                         StandardCase{"ErrorAppended", true, O_WRONLY | O_APPEND}),
                         [](const testing::TestParamInfo<StandardCase>& info) { return info.param.name; });

// A name with control characters is printed with escapes: every line that
// is not a find still starts with "#".
TEST(Names, ControlCharactersAreEscapedInEveryLine) {
    if (!posix_host) GTEST_SKIP() << "a file name with a newline is POSIX's alone";
    TempDir dir;
    const std::string name = "a\nb\x1b" "c.bin";
    write_bytes(dir / name, cut_short().bytes);
    const RunResult r = scan(dir.path(), {name});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::istringstream lines(r.out);
    std::size_t comments = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line[0] == '#') {
            ++comments;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, std::regex(" *[0-9]+ +0x[0-9a-f]+ .*"))) << line;
    }
    EXPECT_EQ(comments, 3u);
    EXPECT_EQ(r.out.substr(0, 16), "# a\\nb\\x1bc.bin\n");
    EXPECT_EQ(rows_of(r.out), cut_short().rows);
}

// A closed standard error is held, so no input takes its place and the
// splits it starts do not see their input as their standard error.
TEST(Guards, SplitsWithAClosedStandardError) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    TempDir dir;
    write_bytes(dir / "rip.bin", in_random_bytes().bytes);
    Environment env;
    env.closed[2] = true;
    const RunResult r = scan(dir.path(), {"--split", "out", "rip.bin"}, env);
    EXPECT_EQ(r.status, 0);
    const std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    for (const Row& row : rows) EXPECT_EQ(row.state, split_into(row.hex));
}

// Standard input that is a regular file already read into is scanned from
// its start, as the file is.
TEST(Guards, StandardInputReadIntoIsScannedFromItsStart) {
    if (!posix_host || !std::string(QUORVANE_EMULATOR).empty())
        GTEST_SKIP() << "a shell starts the scanner natively, on POSIX";
    TempDir dir;
    write_bytes(dir / "rip.bin", in_random_bytes().bytes);
    const std::string script = "dd bs=500 count=1 of=/dev/null 2>/dev/null; exec \"$0\" -";
    const RunResult r = run_program("/bin/sh", dir.path(), {"-c", "{ " + script + "; } < rip.bin", QUORVANE_SCAN_EXE});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), in_random_bytes().rows);
}

// A stream that cannot be read again, whose first find stays open while
// more lead-ins than the bound wait behind it: that find is listed as not
// settled and every other one is listed in full.
TEST(Bounds, AFindLeftOpenPastTheBoundIsListedAsNotSettled) {
    if (!posix_host) GTEST_SKIP() << "POSIX alone has FIFOs";
    constexpr std::size_t units = 70000;
    Layout l;
    Bytes head = lead_in(1, 12 + 0xffffff00u);
    add_32_be(head, 3);
    add_32_be(head, 12);
    add_32_be(head, 0xffffff00u);
    l.add(head);
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint64_t at = l.bytes.size();
        Bytes unit = lead_in(1, 12);
        add_32_be(unit, 3);
        add_32_be(unit, 12);
        add_32_be(unit, 0);
        add_32_be(unit, 0x11111111u);
        l.add(unit);
        l.row(at, 1, 1, 0, at + 96, broken_at(at + 96, "expected 0x03 chunk"));
    }
    l.add(Bytes(4, 0x11));  // the last one's wrong chunk head, whole
    TempDir dir;
    const FifoFeeder feeder(dir / "fifo", l.bytes);
    const RunResult r = scan(dir.path(), {"fifo"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    std::vector<Row> rows = rows_of(r.out);
    ASSERT_EQ(rows.size(), units + 1);
    EXPECT_EQ(rows[0].offset, 0u);
    EXPECT_EQ(rows[0].chunks, 1u);
    EXPECT_EQ(rows[0].state, "not settled within the memory bound, overlaps 0x60");
    EXPECT_EQ(rows[0].data, rows[0].end - 96);
    // Where the scan stood when the bound was passed: inside the stream sent
    // so far, not where the first chunk's claim would end.
    EXPECT_LE(rows[0].end, l.bytes.size());
    rows.erase(rows.begin());
    EXPECT_EQ(rows, l.rows);
    EXPECT_EQ(last_line(r.out), "# fifo: " + std::to_string(units + 1) + " found: 0 complete, 0 cut short, " +
                                    std::to_string(units) + " broken, 1 not settled; false starts: " +
                                    std::to_string(units + 1) + "; inside complete ones: 0");
}

// A file whose lead-ins wait on one chain in greater numbers than the bound
// holds: the chain is read ahead, and every find is settled and listed.
TEST(Bounds, AFileIsReadAheadPastTheBoundAndEveryFindSettled) {
    constexpr std::size_t count = 40000;
    const Layout l = nested_lead_ins(count);
    TempDir dir;
    write_bytes(dir / "rip.bin", l.bytes);
    const RunResult r = scan(dir.path(), {"rip.bin"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(rows_of(r.out), l.rows);
    EXPECT_EQ(last_line(r.out), "# rip.bin: " + std::to_string(count) + " found: 0 complete, 0 cut short, " +
                                    std::to_string(count) + " broken; false starts: " + std::to_string(count) +
                                    "; inside complete ones: 0");
}

}  // namespace

namespace {

// A file that grows while it is scanned is scanned up to the size it had
// when its scan began, and the listing says that it changed: here the
// Quorvane that --split starts for the first container appends another one
// to the input, which must not be listed. A small file, and one large enough
// to be searched ahead of its scan.
TEST(Growth, AFileThatGrowsIsScannedToItsFirstSize) {
    if (!splits_run()) GTEST_SKIP() << no_splits;
    if (!posix_host) GTEST_SKIP() << "the Quorvane beside the scanner is a shell script here";
    for (const std::size_t filler : {std::size_t{300000}, std::size_t{1200000}}) {
        SCOPED_TRACE(filler);
        TempDir dir;
        fs::create_directory(dir / "bin");
        fs::copy_file(QUORVANE_SCAN_EXE, dir / "bin" / "Quorvane-scan");
        const std::string script = "#!/bin/sh\ncat ../../../more.bin >> \"$1\"\n";
        write_bytes(dir / "bin" / "Quorvane", Bytes(script.begin(), script.end()));
        fs::permissions(dir / "bin" / "Quorvane", fs::perms::owner_all);
        Layout l;
        l.random(99);
        l.whole(sample(2, 2));
        l.random(filler);
        Layout more;
        more.random(10);
        more.whole(sample(3, 2));
        more.random(10);
        write_bytes(dir / "rip.bin", l.bytes);
        write_bytes(dir / "more.bin", more.bytes);
        const RunResult r =
            run_program((dir / "bin" / "Quorvane-scan").string(), dir.path(), {"--split", "out", "rip.bin"});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        std::vector<Row> want = l.rows;
        want[0].state = split_into(want[0].hex);
        EXPECT_EQ(rows_of(r.out), want);
        const std::string first = std::to_string(l.bytes.size());
        const std::string grown = std::to_string(l.bytes.size() + more.bytes.size());
        EXPECT_NE(r.out.find("# rip.bin: changed size during the scan, from " + first + " to " + grown +
                             " bytes; the first " + first + " were scanned\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_bytes(dir / "rip.bin").size(), l.bytes.size() + more.bytes.size());
    }
}

}  // namespace
