// The last step of both programs: what they printed must have reached
// standard output. Private to the build: never installed.
#pragma once

#include <cerrno>
#include <cstdio>

#include "util.h"

// The listing (and the splitter's "Done!") is buffered; whatever kept it from
// standard output (a full disk, a closed descriptor, a pipe whose reader has
// gone) fails the run, reported at the caller's site. The C library drops the
// buffer after a failed write, so a failure whose cause the last flush no
// longer shows is given as an I/O error.
// standard_output_written says whether it did (false with errno set);
// check_standard_output reports if not.
inline bool standard_output_written() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    if (errno == 0) errno = EIO;
    return false;
}

inline void check_standard_output(const char* file, int line, const char* function) {
    if (!standard_output_written()) report_system_error(file, line, function, "standard output");
}
