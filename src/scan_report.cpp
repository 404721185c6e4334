// The scanner's reports (see scan_report.h).
#include "scan_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scan_format.h"

namespace scan {

void tell(const std::string& what, const std::string& reason) {
    std::fflush(stdout);
    if (what.empty())
        std::fprintf(stderr, "Quorvane-scan: %s\n", reason.c_str());
    else
        std::fprintf(stderr, "Quorvane-scan: %s: %s\n", printable(what).c_str(), reason.c_str());
    std::fflush(stderr);
}

void tell_system_error(const std::string& what) { tell(what, std::strerror(errno)); }

void fail_run(const std::string& what, const std::string& reason) {
    tell(what, reason);
    std::exit(1);
}

void fail_run_system(const std::string& what) { fail_run(what, std::strerror(errno)); }

}  // namespace scan
