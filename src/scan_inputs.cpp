// Where the scanner's inputs come from (see scan_inputs.h).
#include "scan_inputs.h"

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "scan_report.h"

namespace scan {

Inputs::Inputs(const std::vector<char*>& named, const char* list, bool null_separated, bool recursive)
    : named_(named), list_name_(list), list_done_(list == nullptr), null_separated_(null_separated),
      recursive_(recursive) {}

Inputs::~Inputs() {
    if (list_ != nullptr && list_ != stdin) std::fclose(list_);
}

bool Inputs::next(std::string* path) {
    for (;;) {
        if (!folders_.empty()) {
            Folder& folder = folders_.back();
            if (folder.next == folder.names.size()) {
                folders_.pop_back();
                continue;
            }
            std::string found = folder.path;
            if (!found.empty() && found.back() != '/' && found.back() != path_separator) found += path_separator;
            found += folder.names[folder.next++];
            switch (kind_at(found.c_str())) {
            case Kind::file:
                *path = std::move(found);
                return true;
            case Kind::folder:
                if (passes_over(found)) {
                    tell(found, "skipped: the folder of --split");
                    continue;
                }
                enter(found);
                continue;
            case Kind::link:
                tell(found, "skipped: a symbolic link");
                continue;
            case Kind::none:
                // Gone since its folder was read: nothing to scan, nothing lost.
                continue;
            case Kind::other:
                tell(found, "skipped: not a regular file");
                continue;
            }
        }
        std::string taken;
        if (named_next_ < named_.size()) {
            taken = named_[named_next_++];
        } else if (!next_listed(&taken)) {
            return false;
        }
        if (recursive_ && taken != "-" && folder_at(taken.c_str())) {
            enter(taken);
            continue;
        }
        *path = std::move(taken);
        return true;
    }
}

// The next name of the list; false once it has ended (or failed, reported).
// A name of the list is a file's: "-" there is the file of that name.
bool Inputs::next_listed(std::string* path) {
    if (list_done_) return false;
    if (list_ == nullptr) {
        list_ = std::strcmp(list_name_, "-") == 0 ? stdin : open_for_reading(list_name_);
        if (list_ == nullptr) {
            tell_system_error(list_name_);
            failed_ = true;
            list_done_ = true;
            return false;
        }
    }
    const int end = null_separated_ ? '\0' : '\n';
    for (;;) {
        path->clear();
        int c = 0;
        while ((c = std::getc(list_)) != EOF && c != end) *path += static_cast<char>(c);
        if (c == EOF && std::ferror(list_) != 0) {
            tell_system_error(list_name_);
            failed_ = true;
            list_done_ = true;
            return false;
        }
        if (c == EOF && path->empty()) {
            list_done_ = true;
            return false;
        }
        // An empty name names nothing (a list's blank line, "\n" ending a
        // NUL-separated one).
        if (path->empty()) continue;
        if (*path == "-") *path = std::string(".") + path_separator + '-';
        return true;
    }
}

void Inputs::pass_over(const char* folder) { passed_over_ = identify_path(folder, &passed_over_id_); }

bool Inputs::passes_over(const std::string& folder) const {
    FileIdentity found{};
    return passed_over_ && identify_path(folder.c_str(), &found) && same_file(found, passed_over_id_);
}

// Reads the folder's names whole, closes it, and walks them next.
void Inputs::enter(const std::string& folder) {
    Folder walked{folder, {}, 0};
    if (!folder_names(folder.c_str(), &walked.names)) {
        tell_system_error(folder);
        failed_ = true;
        return;
    }
    std::sort(walked.names.begin(), walked.names.end());
    folders_.push_back(std::move(walked));
}

}  // namespace scan
