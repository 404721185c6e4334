// Writes the fuzzer's starting corpus into a folder: make_seeds DIR
//
// Valid containers of every shape the splitter handles, one input for each
// report it can give, and for the scanner files that hold several containers
// among other bytes, all laid out by the test helper and kept small, since a
// fuzzer works best on short inputs.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "container.h"
#include "files.h"

namespace {

struct Seed {
    const char* name;
    Bytes bytes;
};

Bytes cut(const Container& c, std::size_t size) {
    Bytes bytes = to_bytes(c);
    bytes.resize(size);
    return bytes;
}

void add_32_be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// For the scanner: one-stream lead-ins, each inside the first piece of the
// one before, whose first chunks all end where one chain of empty chunks
// starts that breaks at its end; their walks meet there.
Bytes nested_lead_ins(std::size_t count) {
    Bytes b;
    const std::size_t chain = 96 * count;
    for (std::size_t i = 0; i < count; ++i) {
        const auto piece = static_cast<std::uint32_t>(chain - 96 * (i + 1));
        b.resize(b.size() + 48, 'H');
        add_32_be(b, 1);
        b.resize(b.size() + 12, 'H');
        add_32_be(b, 12 + piece);
        b.resize(b.size() + 16, 0);
        add_32_be(b, 3);
        add_32_be(b, 12);
        add_32_be(b, piece);
    }
    for (std::size_t k = 0; k < count; ++k) {
        add_32_be(b, 3);
        add_32_be(b, 12);
        add_32_be(b, 0);
    }
    add_32_be(b, 7);
    add_32_be(b, 0);
    return b;
}

std::vector<Seed> seeds() {
    const Container two = with_pieces(2, {{3, 5}, {0, 7}, {4, 0}});

    Container no_streams;
    no_streams.chunks.push_back(Chunk{});
    Container padded = with_pieces(2, {{1, 1}});
    padded.padding[1] = 1;
    Container over_limit = with_pieces(1000, {});
    Container bad_type = with_pieces(2, {{1, 2}, {3, 4}});
    bad_type.chunks[1].type = 2;
    Container bad_size = with_pieces(2, {{10, 0}});
    bad_size.chunks[0].announced = 25;
    Container wrapping = with_pieces(2, {{0, 0}});
    wrapping.chunks[0].listed_sizes = {0xFFFFFFFFu, 1};
    Container offset = two;
    offset.before = Bytes(16, 0xAB);

    // For the scanner: containers back to back after other bytes, one inside
    // another's piece, and one cut short at the end.
    Bytes several = to_bytes(offset);
    const Bytes demo = to_bytes(demo_container());
    several.insert(several.end(), demo.begin(), demo.end());
    several.insert(several.end(), 5, 0);
    const Bytes bad = to_bytes(bad_type);
    several.insert(several.end(), bad.begin(), bad.end());
    const Bytes tail = cut(two, 100);
    several.insert(several.end(), tail.begin(), tail.end());
    Container nested = with_pieces(2, {{3, 5}});
    nested.chunks[0].pieces[1] = to_bytes(two);

    // For the scanner: a container cut inside a piece, then a whole one that
    // the cut one's pieces reach into.
    Bytes overlapping = cut(demo_container(), 150);
    overlapping.insert(overlapping.end(), demo.begin(), demo.end());

    return {
        {"valid-two-streams", to_bytes(two)},
        {"valid-demo", to_bytes(demo_container())},
        {"valid-no-streams", to_bytes(no_streams)},
        {"valid-no-chunks", to_bytes(with_pieces(3, {}))},
        {"valid-empty-pieces", to_bytes(with_pieces(3, {{0, 0, 0}, {0, 9, 0}}))},
        {"valid-across-buffer", to_bytes(with_pieces(2, {{2049, 1}}))},
        {"valid-999-streams", to_bytes(with_pieces(999, {}))},
        {"valid-at-offset-16", to_bytes(offset)},
        {"short-header", cut(two, 40)},
        {"short-first-size", cut(two, 66)},
        {"short-padding", cut(two, 80)},
        {"short-chunk-type", cut(two, 86)},
        {"short-size-table", cut(two, 96)},
        {"short-payload", cut(two, to_bytes(two).size() - 2)},
        {"nonzero-padding", to_bytes(padded)},
        {"over-limit", to_bytes(over_limit)},
        {"bad-chunk-type", to_bytes(bad_type)},
        {"bad-size", to_bytes(bad_size)},
        {"wrapping-sizes", to_bytes(wrapping)},
        {"several-inside-others", several},
        {"nested", to_bytes(nested)},
        {"overlapping", overlapping},
        {"nested-lead-ins", nested_lead_ins(6)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_seeds dir\n", stderr);
        return 1;
    }
    try {
        for (const Seed& seed : seeds()) {
            write_bytes(std::filesystem::path(argv[1]) / seed.name, seed.bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
