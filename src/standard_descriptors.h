// The first step of both programs: no file of the run may take the place of
// a closed standard descriptor. Private to the build: never installed.
#pragma once

#include "platform.h"
#include "util.h"

// A standard descriptor that the caller closed is the next one open() hands
// out, so the input or an output would become standard output or error, and
// the listing or a report would be written into it. Each closed one is taken
// by /dev/null, opened the wrong way round so that using it fails as using
// the closed descriptor would: standard input for writing only, standard
// output and error for reading only. A closed standard output thus still
// fails the run when the listing is written out.
inline void hold_closed_standard_descriptors(const char* file, int line, const char* function) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (standard_descriptor_closed(fd) && !hold_standard_descriptor(fd))
            report_system_error(file, line, function, "open /dev/null");
    }
}
