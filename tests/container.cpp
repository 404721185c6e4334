/*
 * Turns container descriptions into bytes and works out from the same descriptions what a reader
 * of those bytes should find. lay_out is the one writer, used by both write_file and to_bytes.
 * spans repeats its field order without writing anything, so a change to the layout must be made
 * in both. kept_before_cut relies on that agreement, cutting the bytes from to_bytes at the
 * offsets from spans.
 */
#include "container.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host.h"
#include "util.h"

namespace {

// Writes fail through the library's reports, so a test that cannot lay out its
// input stops there with the reason.
void put(const Bytes& bytes, std::FILE* s) { put_bytes(s, bytes.data(), bytes.size()); }

// An override replaces the whole table and may differ in length from the pieces. An empty override
// counts as none.
std::vector<std::uint32_t> sizes_of(const Chunk& chunk) {
    if (!chunk.listed_sizes.empty()) return chunk.listed_sizes;
    std::vector<std::uint32_t> sizes;
    for (const Bytes& p : chunk.pieces) sizes.push_back(static_cast<std::uint32_t>(p.size()));
    return sizes;
}

// Stops at the terminating zero, which is not part of the piece.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace

std::uint32_t announced_size(const Container& c, const Chunk& chunk) {
    if (chunk.announced) return *chunk.announced;
    // Uses the stream count, not the table's length, so the two can disagree in a malformed
    // container. Three streams with pieces of 5, 3000 and 0 bytes give 8 + 12 + 3005 = 3025.
    std::uint32_t size = 8 + 4 * c.stream_count;
    for (std::uint32_t listed : sizes_of(chunk)) size += listed;
    return size;
}

void lay_out(const Container& c, std::FILE* s) {
    put(c.before, s);
    // The header block: only the stream count at byte 48 is read; the rest is
    // filled so that a reader that looks elsewhere would be caught.
    Bytes header(64, 'H');
    buf_put_32_be(c.stream_count, header.data() + 48);
    put(header, s);
    // A chunk's size is written ahead of the chunk: here for the first, and in the second word of
    // the preceding chunk for later ones. Zero marks that no chunk follows.
    put_32_be(c.chunks.empty() ? 0 : announced_size(c, c.chunks.front()), s);
    for (std::uint32_t word : c.padding) put_32_be(word, s);
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
        const Chunk& chunk = c.chunks[k];
        put_32_be(chunk.type, s);
        put_32_be(k + 1 < c.chunks.size() ? announced_size(c, c.chunks[k + 1]) : 0, s);
        for (std::uint32_t listed : sizes_of(chunk)) put_32_be(listed, s);
        for (const Bytes& p : chunk.pieces) put(p, s);
    }
    put(c.after, s);
}

void write_file(const Container& c, const std::string& path) {
    std::FILE* s = std::fopen(path.c_str(), "wb");
    if (s == nullptr) throw std::runtime_error("container: cannot create " + path);
    lay_out(c, s);
    // Buffered bytes may reach the disk only at the close, so a full disk can first show up here.
    if (std::fclose(s) != 0) throw std::runtime_error("container: cannot close " + path);
}

Bytes to_bytes(const Container& c) {
    std::FILE* s = open_scratch_stream();
    if (s == nullptr) throw std::runtime_error("container: no temporary file");
    lay_out(c, s);
    // The position after the last write is the length, which holds because the scratch stream
    // starts out empty.
    const long size = std::ftell(s);
    std::rewind(s);
    Bytes bytes(static_cast<std::size_t>(size));
    get_bytes(s, bytes.data(), bytes.size());
    std::fclose(s);
    return bytes;
}

std::vector<Span> spans(const Container& c) {
    std::vector<Span> layout;
    std::size_t at = c.before.size();
    // Records a field at the running offset, then moves past it; calls must therefore follow the
    // file order.
    const auto next = [&](Span::Kind kind, std::size_t size, std::uint32_t stream) {
        layout.push_back(Span{kind, at, size, stream});
        at += size;
    };
    next(Span::header, 64, 0);
    // With nothing ahead of the container, these words fill bytes 64 to 83 and the first chunk
    // starts at 84.
    for (int word = 0; word < 5; ++word) next(Span::word, 4, 0);  // first chunk size, padding
    for (const Chunk& chunk : c.chunks) {
        const std::size_t table = sizes_of(chunk).size();
        // Type, next chunk's size, then the table. In the demo the first piece thus lies at 84 + 4
        // * 5 = 104.
        for (std::size_t word = 0; word < 2 + table; ++word) next(Span::word, 4, 0);
        for (std::uint32_t i = 0; i < chunk.pieces.size(); ++i) next(Span::piece, chunk.pieces[i].size(), i);
    }
    return layout;
}

// Values wrap at 256. j * 7 alone would repeat every 256 bytes; the j / 251 term shifts it, so for
// stream 0 of chunk 0 byte 0 is 0 but byte 256 is 1.
Bytes piece(std::uint32_t stream, std::uint32_t chunk, std::size_t size) {
    Bytes b(size);
    for (std::size_t j = 0; j < size; ++j)
        b[j] = static_cast<std::uint8_t>(stream * 37 + chunk * 101 + j * 7 + j / 251);
    return b;
}

// Goes by the actual pieces, whatever sizes are listed or announced. A chunk with too few pieces
// adds nothing.
Bytes stream_data(const Container& c, std::uint32_t stream) {
    Bytes data;
    for (const Chunk& chunk : c.chunks)
        if (stream < chunk.pieces.size())
            data.insert(data.end(), chunk.pieces[stream].begin(), chunk.pieces[stream].end());
    return data;
}

// The stream count is stored as given and not checked against the rows, so a mismatch can be built
// on purpose.
Container with_pieces(std::uint32_t stream_count,
                      const std::vector<std::vector<std::size_t>>& piece_sizes) {
    Container c;
    c.stream_count = stream_count;
    for (std::size_t k = 0; k < piece_sizes.size(); ++k) {
        Chunk chunk;
        for (std::uint32_t i = 0; i < piece_sizes[k].size(); ++i)
            chunk.pieces.push_back(piece(i, static_cast<std::uint32_t>(k), piece_sizes[k][i]));
        c.chunks.push_back(chunk);
    }
    return c;
}

Container demo_container() {
    // Each row is a chunk and each column a stream.
    const char* const texts[3][3] = {
        {"Row, row, row your boat,\n", "Frere Jacques, frere Jacques,\n", "London bridge is falling down,\n"},
        {"gently down the stream.\n", "dormez-vous? dormez-vous?\n", "falling down, falling down.\n"},
        {"Merrily, merrily, merrily, merrily,\nlife is but a dream.\n",
         "Sonnez les matines, sonnez les matines,\nding, dang, dong.\n",
         "London bridge is falling down,\nmy fair lady.\n"},
    };
    Container c;
    c.stream_count = 3;
    for (const auto& chunk_texts : texts) {
        Chunk chunk;
        for (const char* t : chunk_texts) chunk.pieces.push_back(text(t));
        c.chunks.push_back(chunk);
    }
    return c;
}

std::vector<Bytes> kept_before_cut(const Container& c, std::size_t n) {
    const Bytes whole = to_bytes(c);
    // Sized by the stream count, so no chunk may hold more pieces than that.
    std::vector<Bytes> kept(c.stream_count);
    for (const Span& s : spans(c)) {
        // Dropping pieces at or past the cut also keeps n - s.at below from wrapping around.
        if (s.kind != Span::piece || s.at >= n) continue;
        const auto from = whole.begin() + static_cast<std::ptrdiff_t>(s.at);
        // For the demo cut at n = 110, the first piece at 104 has 25 bytes, of which min(25, 6) =
        // 6 are kept.
        const auto to = from + static_cast<std::ptrdiff_t>(std::min(s.size, n - s.at));
        kept[s.stream].insert(kept[s.stream].end(), from, to);
    }
    return kept;
}
