// The manual pages render cleanly and show every line their program can print.
//
// What a program prints is read from its sources, not listed here: the text
// literals handed to the reports and to the output calls of every function the
// program can reach, and the function names that its reports carry. A new
// report, label or output line that the page does not show fails the test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "util.h"

#ifndef QUORVANE_MANUAL
#error "QUORVANE_MANUAL must name the splitter's manual page"
#endif
#ifndef QUORVANE_SCAN_MANUAL
#error "QUORVANE_SCAN_MANUAL must name the scanner's manual page"
#endif
#ifndef QUORVANE_SOURCES
#error "QUORVANE_SOURCES must name the programs' source folder"
#endif
#ifndef QUORVANE_UTIL_MANUAL
#error "QUORVANE_UTIL_MANUAL must name the library's manual page"
#endif

namespace fs = std::filesystem;

namespace {

// ---- Running man ---------------------------------------------------------------

struct Output {
    int status = -1;
    std::string text;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command and collects its standard output.
Output shell(const std::string& command) {
    Output r;
    std::FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.text.append(buffer, n);
    const int wstatus = ::pclose(pipe);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

bool installed(const std::string& program) {
    return shell("command -v " + quoted(program) + " >/dev/null 2>&1").status == 0;
}

// man as a user runs it, free of this environment's pager and formatting
// settings, in plain ASCII and so wide that no paragraph is broken or
// hyphenated (a blank in a pattern matches a line break all the same).
std::string man(const std::string& options, const std::string& page) {
    return "env -i PATH=\"$PATH\" LC_ALL=C MANWIDTH=1000 man -E ascii " + options + " -l " + quoted(page);
}

// Each program, its page, the sources it is built from, and a report and a
// site that the scan of its sources must find (null: a program whose own
// reports name no source site).
struct Program {
    const char* name;
    const char* page;
    std::vector<std::string> sources;
    const char* usage;
    const char* main_site;
};

const Program programs[] = {
    {"Quorvane", QUORVANE_MANUAL, {"Quorvane.cpp", "layout.h", "standard_descriptors.h", "standard_output.h", "util.cpp"}, "usage: Quorvane infile [offset]",
     "Quorvane.cpp:%d:main:"},
    {"Quorvane_scan", QUORVANE_SCAN_MANUAL, {"Quorvane-scan.cpp", "scan_command_line.cpp", "scan_input.cpp", "scan_walks.cpp", "scan_output.cpp",
      "scan_format.cpp", "scan_split.cpp", "scan_inputs.cpp", "scan_report.cpp", "layout.h", "standard_descriptors.h",
      "standard_output.h", "util.cpp"},
     "usage: Quorvane-scan [--split DIR] [-j N] [-q] [-r] [--files-from LIST [--null]] [--] FILE...", nullptr},
};

// A case shows in test listings and failures as its program and page, not as
// the bytes of the structure.
void PrintTo(const Program& program, std::ostream* os) {
    *os << program.name << ", " << std::filesystem::path(program.page).filename().string();
}

const char* const no_man = "man is not installed (apt-get install man-db): the manual page is not checked";

// ---- What the tool prints ----------------------------------------------------------

struct Function {
    std::string file;  // bare source file name, as a report gives it
    std::string body;
};

// Every function defined at the outer level of the sources, by name. A
// definition starts on an unindented line that names it before its parameter
// list, and ends at the next line that is a lone closing brace, or on its
// own line where that ends in one.
std::map<std::string, Function> functions_in(const fs::path& folder, const std::vector<std::string>& sources) {
    std::map<std::string, Function> found;
    const std::regex start(R"(^[A-Za-z_\[][^(]*\b(\w+)\()");
    for (const std::string& source : sources) {
        const fs::path entry = folder / source;
        std::istringstream lines(read_text(entry));
        std::string name;
        std::string body;
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (name.empty() && !line.empty() && line.back() != ';' && std::regex_search(line, m, start))
                name = m[1];
            if (name.empty()) continue;
            // A definition on one line ends there.
            const bool one_line = body.empty() && line.back() == '}';
            body += line + "\n";
            if (line == "}" || one_line) {
                found[name] = Function{entry.filename().string(), body};
                name.clear();
                body.clear();
            }
        }
    }
    return found;
}

// main and every function it calls, directly or not.
std::set<std::string> reachable(const std::map<std::string, Function>& functions) {
    std::set<std::string> reached{"main"};
    std::vector<std::string> pending{"main"};
    const std::regex call(R"(\b(\w+)\s*\()");
    while (!pending.empty()) {
        const std::string& body = functions.at(pending.back()).body;
        pending.pop_back();
        for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) {
            const std::string callee = (*it)[1];
            if (functions.count(callee) != 0 && reached.insert(callee).second) pending.push_back(callee);
        }
    }
    return reached;
}

std::string unescaped(const std::string& literal) {
    std::string s;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            s += literal[i];
            continue;
        }
        const char c = literal[++i];
        s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return s;
}

// The text literals passed to the reports and output calls in a body.
std::vector<std::string> printed_in(const std::string& body) {
    const std::regex call(
        R"(\b(report_message|report_system_error|report_short_transfer|puts|fputs|printf|fprintf|print_formatted|tell|fail_run|usage_error)\s*\(([^;]*)\)\s*;)");
    const std::regex literal(R"x("((?:[^"\\]|\\.)*)")x");
    std::vector<std::string> texts;
    for (std::sregex_iterator c(body.begin(), body.end(), call), end; c != end; ++c) {
        const std::string arguments = (*c)[2];
        for (std::sregex_iterator l(arguments.begin(), arguments.end(), literal); l != end; ++l)
            texts.push_back(unescaped((*l)[1]));
    }
    return texts;
}

// ---- Finding it in the page ----------------------------------------------------------

// A pattern for a printed text: blanks match any run of white space, and a
// printf conversion matches any word without a colon (an example value or a
// placeholder such as "position").
std::string pattern_of(const std::string& text) {
    std::string p;
    const std::string special = R"(\^$.|?*+()[]{})";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (i + 1 < text.size() && std::isspace(static_cast<unsigned char>(text[i + 1]))) ++i;
            p += R"(\s+)";
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            p += '%';
            ++i;
        } else if (c == '%') {
            i = text.find_first_of("diouxXcsp", i + 1);
            if (i == std::string::npos) break;
            p += R"([^\s:]+)";
        } else {
            if (special.find(c) != std::string::npos) p += '\\';
            p += c;
        }
    }
    return p;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n");
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

bool shows(const std::string& page, const std::string& printed) {
    return std::regex_search(page, std::regex(pattern_of(trimmed(printed))));
}

// ---- Tests --------------------------------------------------------------------------

class Manual : public testing::TestWithParam<Program> {};

TEST_P(Manual, RendersWithoutWarnings) {
    if (!installed("man")) GTEST_SKIP() << no_man;
    const Output warnings = shell(man("--warnings", GetParam().page) + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "");
}

// groff's full set of warnings, beyond the ones man asks for.
TEST_P(Manual, RendersWithoutAnyGroffWarning) {
    if (!installed("groff")) GTEST_SKIP() << "groff is not installed (apt-get install groff-base): not checked";
    const Output warnings = shell("groff -t -man -ww -z " + quoted(GetParam().page) + " 2>&1");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "");
}

TEST_P(Manual, ShowsEveryLineTheToolCanPrint) {
    if (!installed("man")) GTEST_SKIP() << no_man;
    const Output rendered = shell(man("", GetParam().page) + " 2>&1");
    ASSERT_EQ(rendered.status, 0) << rendered.text;
    const std::string& page = rendered.text;

    const std::map<std::string, Function> functions = functions_in(QUORVANE_SOURCES, GetParam().sources);
    ASSERT_EQ(functions.count("main"), 1u) << "no main found in " << QUORVANE_SOURCES;
    std::set<std::string> printed;
    std::set<std::string> report_sites;
    for (const std::string& name : reachable(functions)) {
        const Function& f = functions.at(name);
        for (const std::string& text : printed_in(f.body)) printed.insert(text);
        // The rules' texts (layout.h) are printed wherever a rule's text is
        // asked for: every text its definition gives.
        if (f.body.find("rule_text(") != std::string::npos && functions.count("rule_text") != 0) {
            const std::string& texts = functions.at("rule_text").body;
            const std::regex literal(R"x("((?:[^"\\]|\\.)*)")x");
            for (std::sregex_iterator l(texts.begin(), texts.end(), literal), end; l != end; ++l)
                if (!(*l)[1].str().empty()) printed.insert(unescaped((*l)[1]));
        }
        // UTIL_HERE puts the function's own name in its reports.
        if (f.body.find("UTIL_HERE") != std::string::npos) report_sites.insert(f.file + ":%d:" + name + ":");
    }
    // The scan itself must still work on the sources as they are laid out.
    ASSERT_EQ(printed.count(GetParam().usage), 1u) << "the sources' reports were not found";
    if (GetParam().main_site != nullptr) {
        ASSERT_EQ(report_sites.count(GetParam().main_site), 1u) << "the sources' report sites were not found";
    }

    for (const std::string& text : printed) EXPECT_TRUE(shows(page, text)) << "not in the manual page: " << text;
    for (const std::string& site : report_sites)
        EXPECT_TRUE(shows(page, site)) << "no report from " << std::regex_replace(site, std::regex("%d"), "N")
                                       << " in the manual page";
}

INSTANTIATE_TEST_SUITE_P(Pages, Manual, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program>& info) { return info.param.name; });

TEST(ManualCheck, NeedsTheWholeLineWithItsValues) {
    const std::string diagnostic = "offset = %lx size (from previous) = %x\n";
    EXPECT_TRUE(shows("for example offset = 6e size (from previous) = 19.", diagnostic));
    EXPECT_TRUE(shows("offset = position size\n   (from previous) = size", diagnostic));
    EXPECT_FALSE(shows("offset = 6e size = 19", diagnostic));
    EXPECT_FALSE(shows("offset = 6e size (from previous) =", diagnostic));
    EXPECT_FALSE(shows("main: expected 0 padding after", "expected 0 padding after..."));
    EXPECT_TRUE(shows("100% sure", "100%% sure"));
    EXPECT_FALSE(shows("fopen: input", "fopen input"));
}

// ---- The library's page ---------------------------------------------------------

// Every declaration and #define of util.h, each on one line with its blanks
// collapsed to single spaces: the text between the semicolons once the
// comments and the other preprocessor lines are gone.
std::vector<std::string> declarations_in(const std::string& header) {
    std::vector<std::string> found;
    std::string code;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find("//"));
        if (line.rfind("#define ", 0) == 0)
            found.push_back(line);
        else if (line.rfind("#", 0) != 0)
            code += line + " ";
    }
    for (std::size_t start = 0, end; (end = code.find(';', start)) != std::string::npos; start = end + 1)
        found.push_back(code.substr(start, end - start + 1));
    for (std::string& d : found) d = trimmed(std::regex_replace(d, std::regex(R"(\s+)"), " "));
    return found;
}

std::string collapsed(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

TEST(LibraryManual, RendersWithoutWarnings) {
    if (!installed("man")) GTEST_SKIP() << no_man;
    const Output warnings = shell(man("--warnings", QUORVANE_UTIL_MANUAL) + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "");
}

TEST(LibraryManual, RendersWithoutAnyGroffWarning) {
    if (!installed("groff")) GTEST_SKIP() << "groff is not installed (apt-get install groff-base): not checked";
    const Output warnings = shell("groff -t -man -ww -z " + quoted(QUORVANE_UTIL_MANUAL) + " 2>&1");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.text, "");
}

// Its synopsis is the header's: every function with its arguments in the
// header's order and names, and every macro with its value.
TEST(LibraryManual, ShowsEveryDeclarationOfTheHeader) {
    if (!installed("man")) GTEST_SKIP() << no_man;
    const Output rendered = shell(man("", QUORVANE_UTIL_MANUAL) + " 2>&1");
    ASSERT_EQ(rendered.status, 0) << rendered.text;
    const std::string page = collapsed(rendered.text);
    const std::vector<std::string> declared = declarations_in(read_text(fs::path(QUORVANE_SOURCES) / "util.h"));
    // The reading of the header must still work on it as it is laid out.
    ASSERT_NE(std::find(declared.begin(), declared.end(), "#define QUORVANE_VERSION \"" QUORVANE_VERSION "\""),
              declared.end());
    ASSERT_NE(std::find(declared.begin(), declared.end(),
                        "[[noreturn]] void report_message(const char* file, int line, const char* function, "
                        "const char* message);"),
              declared.end());
    ASSERT_NE(std::find(declared.begin(), declared.end(), "int put_spaces(std::FILE* stream, int n);"),
              declared.end());
    for (const std::string& d : declared) EXPECT_NE(page.find(d), std::string::npos) << "not in the manual page: " << d;
}

TEST(LibraryManual, ReadsTheHeaderDeclarationByDeclaration) {
    const std::vector<std::string> expected = {
        "#define A 1", "long f(long x, int y);", "[[noreturn]] void g(const char* p);", "int h();"};
    EXPECT_EQ(declarations_in("#pragma once\n#include <cstdio>\n// f(x);\n#define A 1\nlong f(long x,\n"
                              "       int y);  // a comment; with a semicolon\n[[noreturn]] void g(const char* p);\n"
                              "int h();\n"),
              expected);
}

// Every page names the version that util.h gives, which the build holds to
// the project's.
struct Page {
    const char* name;
    const char* path;
};

const Page pages[] = {
    {"Quorvane", QUORVANE_MANUAL}, {"Quorvane_scan", QUORVANE_SCAN_MANUAL}, {"quorvane_util", QUORVANE_UTIL_MANUAL}};

void PrintTo(const Page& page, std::ostream* os) { *os << page.name; }

class PageVersion : public testing::TestWithParam<Page> {};

TEST_P(PageVersion, IsTheLibrarysVersion) {
    std::istringstream lines(read_text(GetParam().path));
    std::string th;
    for (std::string line; th.empty() && std::getline(lines, line);)
        if (line.rfind(".TH ", 0) == 0) th = line;
    EXPECT_NE(th.find(" \"Quorvane " QUORVANE_VERSION "\" "), std::string::npos) << th;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageVersion, testing::ValuesIn(pages),
                         [](const testing::TestParamInfo<Page>& info) { return info.param.name; });

}  // namespace
