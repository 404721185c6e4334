// The scanner's reports, as a shell user reads them: one line on standard
// error, "Quorvane-scan: WHAT: reason", where WHAT names the file (or the
// standard stream, or the option) the report is about, as grep and the
// coreutils give theirs. Private to the scanner.
#pragma once

#include <string>

namespace scan {

// The one place that writes a report, or a note such as a skip:
// "Quorvane-scan: what: reason", or "Quorvane-scan: reason" where what is
// empty. what is printed as the listing prints names (control characters as
// escapes). What the listing holds so far is written out first.
void tell(const std::string& what, const std::string& reason);

// The same line, with the system's text for errno as the reason.
void tell_system_error(const std::string& what);

// The report, and the end of the run with status 1: the run cannot go on.
[[noreturn]] void fail_run(const std::string& what, const std::string& reason);
[[noreturn]] void fail_run_system(const std::string& what);

}  // namespace scan
