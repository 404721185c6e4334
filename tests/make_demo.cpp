// Writes the bundled demo container: make_demo examples/demo.bin
#include <cstdio>
#include <exception>

#include "container.h"

// Hands a freshly built container to the writer; a wrong argument count or a std::exception ends
// in status 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_demo outfile\n", stderr);
        return 1;
    }
    try {
        // The argument is evaluated first, so a throw while building comes before write_file
        // starts.
        write_file(demo_container(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
