// The scanner's reports (see scan_report.h).
#include "scan_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "scan_format.h"

namespace scan {

// The line goes out in one write, so that a log that standard output and
// error share holds it whole.
void tell(const std::string& what, const std::string& reason) {
    std::fflush(stdout);
    std::string line = "Quorvane-scan: ";
    if (!what.empty()) line += printable(what) + ": ";
    line += reason;
    line += '\n';
    write_at_once(stderr, line.data(), line.size());
}

void tell_system_error(const std::string& what) { tell(what, std::strerror(errno)); }

void fail_run(const std::string& what, const std::string& reason) {
    tell(what, reason);
    std::exit(1);
}

void fail_run_system(const std::string& what) { fail_run(what, std::strerror(errno)); }

}  // namespace scan
