// Reads standard input to its end as the scanner's reader reads a stream
// (the pipe widened as the scanner widens it, 256 KiB and 151 bytes at a
// time) and does nothing with the bytes: bench/run's floor for a scan
// through a pipe, what moving the bytes through the pipe alone costs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform.h"
#include "util.h"

int main() {
    read_standard_input_as_is();
    widen_pipe(stdin);
    std::vector<std::uint8_t> block(256 * 1024 + 151);
    while (std::fread(block.data(), 1, block.size(), stdin) == block.size()) {
    }
    if (std::ferror(stdin) != 0) report_system_error(UTIL_HERE, "fread standard input");
    return 0;
}
