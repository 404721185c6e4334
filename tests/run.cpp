/*
 * Runs a program in a test's folder and returns its result with standard output and error read
 * back as text, and builds the strings and name sets a test compares with them. The run functions
 * differ only in the wrapper, environment and program they hand to one shared routine, which joins
 * the command line and captures both streams in files.
 */
#include "run.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include "host.h"

#ifndef QUORVANE_EXE
#error "QUORVANE_EXE must name the splitter under test"
#endif
#ifndef QUORVANE_EMULATOR
#error "QUORVANE_EMULATOR must give the emulator that starts the splitter, or be empty"
#endif

namespace fs = std::filesystem;

RunResult run_quorvane(const fs::path& dir, const std::vector<std::string>& args) {
    return run_quorvane_under({}, dir, args);
}

namespace {

// The emulator's words, split at spaces: empty on a native build, the
// splitter's emulator on a cross build (qemu-s390x -L /usr/s390x-linux-gnu).
std::vector<std::string> emulator() {
    std::vector<std::string> words;
    std::istringstream line(QUORVANE_EMULATOR);
    for (std::string word; line >> word;) words.push_back(word);
    return words;
}

RunResult spawn(const std::string& program, const std::vector<std::string>& wrapper, const Environment& env,
                const fs::path& dir, const std::vector<std::string>& args) {
    // The captured streams live outside dir, so they never show up among the
    // outputs the test inspects.
    TempDir capture;
    const fs::path out_path = capture / "stdout";
    const fs::path err_path = capture / "stderr";

    // The order matters, as each word list starts what follows it: wrapper, emulator, program,
    // then the program's own arguments. The emulator goes before any program, not just the
    // splitter.
    std::vector<std::string> argv(wrapper);
    for (std::string& word : emulator()) argv.push_back(std::move(word));
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_process(argv, env, dir, out_path, err_path);
    // A stream whose file was never created keeps the text run_process gave it.
    if (fs::exists(out_path)) r.out = read_text(out_path);
    if (fs::exists(err_path)) r.err = read_text(err_path);
    return r;
}

}  // namespace

RunResult run_quorvane_under(const std::vector<std::string>& wrapper, const fs::path& dir,
                             const std::vector<std::string>& args) {
    return spawn(QUORVANE_EXE, wrapper, Environment{}, dir, args);
}

RunResult run_quorvane_in(const Environment& env, const fs::path& dir, const std::vector<std::string>& args) {
    return spawn(QUORVANE_EXE, {}, env, dir, args);
}

RunResult run_program(const std::string& program, const fs::path& dir, const std::vector<std::string>& args,
                      const Environment& env) {
    return spawn(program, {}, env, dir, args);
}

// Pads to at least three digits and never cuts: 7 gives "007", 1000 gives "1000".
std::string index3(std::uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03u", i);
    return text;
}

// For "in" and 2, the banner is followed by "0: in_000" and "1: in_001"; for 0 it stands alone.
std::string listing(const std::string& name, std::uint32_t n) {
    std::string out = banner;
    for (std::uint32_t i = 0; i < n; ++i) out += std::to_string(i) + ": " + name + "_" + index3(i) + "\n";
    return out;
}

// Lists subfolders by name too, without entering them; the set makes the directory's own order
// irrelevant.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}
