// The first steps of both programs: no file of the run may take the place of
// a closed standard descriptor, and standard output and error are never a
// file that the run reads or writes. Private to the build: never installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "util.h"

// A standard descriptor that the caller closed is the next one open() hands
// out, so the input or an output would become standard output or error, and
// the listing or a report would be written into it. Each closed one is taken
// by /dev/null, opened the wrong way round so that using it fails as using
// the closed descriptor would: standard input for writing only, standard
// output and error for reading only. A closed standard output thus still
// fails the run when the listing is written out.
// held_closed_standard_descriptors does it and says whether it could (false,
// with errno set, where /dev/null cannot be opened);
// hold_closed_standard_descriptors reports where it could not.
inline bool held_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (standard_descriptor_closed(fd) && !hold_standard_descriptor(fd)) return false;
    }
    return true;
}

inline void hold_closed_standard_descriptors(const char* file, int line, const char* function) {
    if (!held_closed_standard_descriptors()) report_system_error(file, line, function, "open /dev/null");
}

// What standard output and error are, taken once the closed ones are held.
// Only a regular file there can be harmed by a run: the listing or a report
// written into the input or an output would destroy it. A terminal, a pipe, a
// socket or a device such as /dev/null stays allowed, whatever else it is.
// A stream whose file cannot be told might be any of them, so the run is
// refused before it writes anything (wine gives a file that a Unix shell
// redirected as such a handle). Standard error is told first: where it is the
// one, nothing of the run may reach it, and the status alone tells.
struct StandardFiles {
    FileIdentity out;
    FileIdentity err;
};

// untold_standard_file tells them into files and gives the stream it cannot
// tell ("standard error", "standard output"), pointed at the null device,
// or null; identify_standard_files reports it.
inline const char* untold_standard_file(StandardFiles* files) {
    if (!identify_descriptor(2, &files->err)) {
        release_standard_descriptor(2);
        return "standard error";
    }
    if (!identify_descriptor(1, &files->out)) {
        release_standard_descriptor(1);
        return "standard output";
    }
    return nullptr;
}

inline StandardFiles identify_standard_files(const char* file, int line, const char* function) {
    StandardFiles files{};
    if (const char* const stream = untold_standard_file(&files)) {
        static char text[64];
        std::snprintf(text, sizeof text, "%s: cannot tell which file it is", stream);
        report_message(file, line, function, text);
    }
    return files;
}

// The text "<stream> is <what>[ <name>]", which lives until the process
// ends. Built with the C library alone, so that the splitter, which includes
// this header, links nothing else; where no memory is left for a long name,
// the text goes without it.
inline const char* standard_file_text(const char* stream, const char* what, const char* name) {
    static char short_text[64];
    std::snprintf(short_text, sizeof short_text, "%s is %s", stream, what);
    if (name == nullptr) return short_text;
    const std::size_t length = std::strlen(short_text) + 1 + std::strlen(name);
    char* const text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return short_text;
    std::snprintf(text, length + 1, "%s %s", short_text, name);
    return text;
}

// Refuses the run if standard output or error is the file id, a regular file
// that the run reads or writes: "standard output is " what, and the name if
// one is given ("the input", "output x.bin_000"). Nothing of the run may then
// reach that file: a bad standard output is pointed at the null device before
// the report, so that what is still in its buffer goes nowhere as the process
// ends; where standard error is the bad one, the report goes nowhere too and
// the status alone tells of the refusal.
// standard_file_refusal gives that text, or null where the file is
// neither, and points the bad stream at the null device;
// refuse_standard_file reports it.
inline const char* standard_file_refusal(const StandardFiles& standard, const FileIdentity& id, const char* what,
                                         const char* name) {
    const bool out = standard.out.is_regular && same_file(standard.out, id);
    const bool err = standard.err.is_regular && same_file(standard.err, id);
    if (!out && !err) return nullptr;
    if (out) release_standard_descriptor(1);
    if (err) release_standard_descriptor(2);
    return standard_file_text(out ? "standard output" : "standard error", what, name);
}

inline void refuse_standard_file(const char* file, int line, const char* function, const StandardFiles& standard,
                                 const FileIdentity& id, const char* what, const char* name) {
    if (const char* const text = standard_file_refusal(standard, id, what, name))
        report_message(file, line, function, text);
}
