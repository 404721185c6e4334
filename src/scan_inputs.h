// Where the scanner's inputs come from: the files named on the command
// line, in their order, then the names a list gives (--files-from, one a
// line or, with --null, each ended by a NUL byte); with --recursive, a
// folder among them stands for every file in its tree. Private to the
// scanner.
//
// A folder is walked depth first, its names in byte order (the same order
// on every system and in every locale), each folder read whole and closed
// before its first name is taken, so that a walk holds one descriptor at
// most and the names of the folders on its current path alone. Inside a
// folder a symbolic link is never followed, and a link, a FIFO, a socket or
// a device is skipped with a note; a folder or a file named on the command
// line or in a list is taken as named, links followed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"

namespace scan {

class Inputs {
public:
    // named: the command line's files; list: the list's name ("-": standard
    // input), or null for none; null_separated: its names end in NUL bytes.
    Inputs(const std::vector<char*>& named, const char* list, bool null_separated, bool recursive);
    ~Inputs();
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // The next input to scan, or false once there is none. Each file that
    // cannot be taken (a folder that cannot be read, a list that fails) is
    // reported, and failed() says so from then on.
    bool next(std::string* path);

    // A folder a walk passes over, noting it: the folder of --split, whose
    // outputs are no input of the run that makes them.
    void pass_over(const char* folder);

    // Whether an input was reported as it was taken; a skipped special
    // file is not a failure.
    bool failed() const { return failed_; }

private:
    struct Folder {
        std::string path;  // as it is joined with its names
        std::vector<std::string> names;
        std::size_t next = 0;
    };

    bool next_listed(std::string* path);
    void enter(const std::string& folder);
    bool passes_over(const std::string& folder) const;

    const std::vector<char*>& named_;
    std::size_t named_next_ = 0;
    const char* list_name_;
    std::FILE* list_ = nullptr;
    bool list_done_ = false;
    bool null_separated_;
    bool recursive_;
    bool passed_over_ = false;  // whether passed_over_id_ is a folder to pass over
    FileIdentity passed_over_id_{};
    bool failed_ = false;
    std::vector<Folder> folders_;  // the walk's path, outermost first
};

}  // namespace scan
