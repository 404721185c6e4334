// words_demo FILE [INDEX]
//
// Without INDEX: writes three words to FILE through libwords and reads them
// back, printing each. With INDEX: prints the word at INDEX (a read past the
// end is libwords' report, and status 1).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "words.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: words_demo FILE [INDEX]\n", stderr);
        return 2;
    }
    if (argc == 3) {
        std::printf("%08" PRIx32 "\n", read_word(argv[1], std::atol(argv[2])));
        return 0;
    }
    const std::uint32_t words[] = {3, 0xdeadbeef, 0x00010203};
    write_words(argv[1], words, 3);
    std::printf("quorvane-util %s\n", words_util_version());
    for (long i = 0; i < 3; ++i) {
        std::printf("%08" PRIx32 "\n", read_word(argv[1], i));
    }
    return 0;
}
