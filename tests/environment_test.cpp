// The environment as hostile input: links among the input and output names,
// closed or failing standard streams, too few descriptors, an input that
// cannot seek. Whatever the run meets, it never writes the input or a file
// the user had beyond the outputs, and never passes a failure off as success.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "container.h"
#include "host.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

std::string out_name(std::uint32_t i) { return "c.bin_" + index3(i); }

// Every output of a complete split of c, by name.
std::map<std::string, Bytes> split_of(const Container& c) {
    std::map<std::string, Bytes> files;
    for (std::uint32_t i = 0; i < c.stream_count; ++i) files[out_name(i)] = stream_data(c, i);
    return files;
}

// Outputs 0 to n-1, all empty.
std::map<std::string, Bytes> empty_outputs(std::uint32_t n) {
    std::map<std::string, Bytes> files;
    for (std::uint32_t i = 0; i < n; ++i) files[out_name(i)] = {};
    return files;
}

std::map<std::string, Bytes> with(std::map<std::string, Bytes> files, const std::string& name, Bytes bytes) {
    files[name] = std::move(bytes);
    return files;
}

const Bytes old_bytes = {'o', 'l', 'd', '\n'};

// ---- The table -------------------------------------------------------------------

struct HostileCase {
    const char* what;
    Container c{};                                  // laid out as c.bin (or fed through c.fifo)
    std::size_t cut = 0;                            // bytes of the container kept; 0: all of it
    std::function<void(const fs::path&)> setup{};   // links and files made before the run
    Environment env{};
    std::vector<std::string> args = {"c.bin"};
    int status = 0;
    int signal = 0;
    std::string out{};                              // standard output as captured, exactly
    std::string err{};                              // standard error, as a pattern
    std::map<std::string, Bytes> files{};           // every entry beside the input, read through links
    bool through_fifo = false;
    bool symlinks = false;                          // setup makes symbolic links
};

// What a case needs that POSIX alone has, if anything: Windows lets only a
// privileged user make symbolic links and has no FIFOs, no device files, no
// limits to lower and no signals.
const char* posix_only(const HostileCase& k) {
    if (k.through_fifo) return "FIFOs";
    if (k.symlinks) return "symbolic links";
    if (k.env.stdout_file != nullptr) return "a device file as standard output";
    if (k.env.open_files != 0) return "a limit on open descriptors (ulimit -n)";
    if (k.env.file_size_limit != 0) return "a limit on file size (ulimit -f)";
    if (k.signal != 0 || (k.env.stdout_reader_gone && !k.env.ignore_sigpipe)) return "signals";
    return nullptr;
}

// The cases as run here: on Windows, each case whose standard output or
// error is a file of the run's folder runs twice, with the file opened with
// every kind of sharing and as cmd.exe opens it, sharing no writes, so that
// the run cannot open it for writing; both must end the same.
std::vector<HostileCase> as_run_here(const std::vector<HostileCase>& cases) {
    static std::deque<std::string> names;  // a deque keeps each name where it is
    std::vector<HostileCase> runs;
    for (const HostileCase& k : cases) {
        runs.push_back(k);
        if (posix_host || (k.env.stdout_in_dir == nullptr && k.env.stderr_in_dir == nullptr)) continue;
        names.push_back(std::string(k.what) + ", opened as cmd.exe opens it");
        HostileCase as_cmd = k;
        as_cmd.what = names.back().c_str();
        as_cmd.env.standard_files_as_cmd_opens_them = true;
        runs.push_back(as_cmd);
    }
    return runs;
}

Environment full_stdout_on(const char* file) {
    Environment env;
    env.stdout_file = file;
    return env;
}

Bytes to_bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Environment closing(std::initializer_list<int> fds) {
    Environment env;
    for (int fd : fds) env.closed[fd] = true;
    return env;
}

TEST(HostileEnvironment, NeverWritesTheInputNorPassesAFailureOffAsSuccess) {
    const Container three = with_pieces(3, {{5, 3000, 0}, {7, 1, 9}});
    const Bytes three_bytes = to_bytes(three);
    const Container many = with_pieces(999, {std::vector<std::size_t>(999, 3), std::vector<std::size_t>(999, 1)});
    const Bytes many_bytes = to_bytes(many);
    Container mismatch = with_pieces(2, {{100, 3000}, {5, 6}, {7, 8}});
    mismatch.chunks[1].announced = 8 + 8 + 5 + 6 + 1;
    Container at_16 = three;
    at_16.before = Bytes(16, 0xAB);
    const std::size_t three_cut = three_bytes.size() - 5;  // inside stream 2's last piece
    const std::string done = listing("c.bin", 3) + "Done!\n";
    const std::string stdout_failed = main_site + ":standard output: ";

    // Outputs that fit below a limit of 64 beside the standard three and the input.
    const auto room = static_cast<std::uint32_t>(64 - 3 - inherited_descriptors(64) - 1);
    const auto link_to = [](std::string target, std::string name) {
        return [target, name](const fs::path& dir) { fs::create_symlink(target, dir / name); };
    };

    const Environment full_stdout = full_stdout_on("/dev/full");
    Environment reader_gone;
    reader_gone.stdout_reader_gone = true;
    Environment reader_gone_ignored = reader_gone;
    reader_gone_ignored.ignore_sigpipe = true;
    Environment few_files;
    few_files.open_files = 64;
    // Standard output or error opened on a file of the run's folder, as the
    // shell's >, >>, 1<> and 2> open it.
    const int truncating = O_WRONLY | O_CREAT | O_TRUNC;
    const int appending = O_WRONLY | O_CREAT | O_APPEND;
    const int read_write = O_RDWR | O_CREAT;
    const auto standard_on = [](const char* out, int out_flags, const char* err = nullptr, int err_flags = 0) {
        Environment env;
        env.stdout_in_dir = out;
        env.stdout_flags = out_flags;
        env.stderr_in_dir = err;
        env.stderr_flags = err_flags;
        return env;
    };
    const auto error_on = [](const char* err, int err_flags) {
        Environment env;
        env.stderr_in_dir = err;
        env.stderr_flags = err_flags;
        return env;
    };
    const auto old_in = [](std::vector<std::string> names) {
        return [names](const fs::path& dir) {
            for (const std::string& name : names) write_bytes(dir / name, old_bytes);
        };
    };
    const std::string cut_listing = listing("c.bin", 1);
    // An output that held a single byte, with an empty stream to be left in it.
    const Container second_empty = with_pieces(2, {{4, 0}});
    // The banner and listing filling standard output's 4 KiB buffer exactly,
    // the input named with as many "./" as that takes: "Done!" then finds the
    // buffer full, its flush fails and the C library drops the buffer, so
    // that the final flush finds nothing left to write and the cause is gone:
    // an I/O error is all the run can report. (A failed flush
    // before that would drop a part and shift the boundaries.)
    std::string boundary_name;
    std::uint32_t boundary_streams = 0;
    for (std::string name = "c.bin"; boundary_streams == 0 && name.size() < 4096; name.insert(0, "./"))
        for (std::uint32_t n = 1; n <= 8 && boundary_streams == 0; ++n)
            if (listing(name, n).size() == 4096) boundary_name = name, boundary_streams = n;
    const Container at_boundary = with_pieces(boundary_streams, {std::vector<std::size_t>(boundary_streams, 1)});
    // Standard output may hold the banner and listing but not "Done!"; the
    // limit holds for the report on standard error and the outputs too, which
    // are shorter.
    const Container tiny = with_pieces(20, {std::vector<std::size_t>(20, 1)});
    Environment no_room_for_done;
    no_room_for_done.file_size_limit = static_cast<long>(listing("c.bin", 20).size());
    no_room_for_done.ignore_sigxfsz = true;
    Environment no_room_for_done_signalled = no_room_for_done;
    no_room_for_done_signalled.ignore_sigxfsz = false;

    // Standard input closed, so that the null device takes descriptor 0, and
    // no descriptor past the standard three: the input cannot be opened.
    // AddressSanitizer's runtime spins when it finds no descriptor for
    // itself; under it the input finds one too, and these rows check the
    // outcome alone.
    const auto without_a_descriptor_for_the_input = [](Environment env) {
        env.closed[0] = true;
#ifdef QUORVANE_SANITIZED
        env.open_files = 4 + inherited_descriptors(64);
#else
        env.open_files = 3;
#endif
        return env;
    };
    // Stream 1 larger than the file size limit, every stream held in its
    // output's buffer until the outputs are closed.
    const Container past_limit = with_pieces(3, {{5, 10000, 7}});
    Environment size_limited;
    size_limited.file_size_limit = 4096;
    size_limited.ignore_sigxfsz = true;
    Bytes up_to_limit = stream_data(past_limit, 1);
    up_to_limit.resize(4096);

    const std::vector<HostileCase> cases = {
        // Links among the names.
        {.what = "the first output is a symbolic link to the input",
         .c = three,
         .setup = link_to("c.bin", "c.bin_000"),
         .status = 1,
         .out = banner,
         .err = main_site + ": output c\\.bin_000 is the input\n",
         .files = {{"c.bin_000", three_bytes}},
         .symlinks = true},
        {.what = "a later output is a hard link to the input; an earlier one had data",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 write_bytes(dir / "c.bin_000", old_bytes);
                 fs::create_hard_link(dir / "c.bin", dir / "c.bin_002");
             },
         .status = 1,
         .out = listing("c.bin", 2),
         .err = main_site + ": output c\\.bin_002 is the input\n",
         .files = {{"c.bin_000", old_bytes}, {"c.bin_001", {}}, {"c.bin_002", three_bytes}}},
        {.what = "output 500 of 999 is a hard link to the input",
         .c = many,
         .setup = [](const fs::path& dir) { fs::create_hard_link(dir / "c.bin", dir / "c.bin_500"); },
         .status = 1,
         .out = listing("c.bin", 500),
         .err = main_site + ": output c\\.bin_500 is the input\n",
         .files = with(empty_outputs(500), "c.bin_500", many_bytes)},
        {.what = "two outputs are one file",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 write_bytes(dir / "c.bin_000", old_bytes);
                 fs::create_symlink("c.bin_000", dir / "c.bin_002");
             },
         .status = 1,
         .out = listing("c.bin", 2),
         .err = main_site + ": outputs c\\.bin_000 and c\\.bin_002 are one file\n",
         .files = {{"c.bin_000", old_bytes}, {"c.bin_001", {}}, {"c.bin_002", old_bytes}},
         .symlinks = true},
        {.what = "two outputs are one file through a hard link",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 write_bytes(dir / "c.bin_001", old_bytes);
                 fs::create_hard_link(dir / "c.bin_001", dir / "c.bin_002");
             },
         .status = 1,
         .out = listing("c.bin", 2),
         .err = main_site + ": outputs c\\.bin_001 and c\\.bin_002 are one file\n",
         .files = {{"c.bin_000", {}}, {"c.bin_001", old_bytes}, {"c.bin_002", old_bytes}}},
        {.what = "three of 999 outputs are one file, devices among the outputs: the first two are named",
         .c = many,
         .setup =
             [&](const fs::path& dir) {
                 write_bytes(dir / "c.bin_100", old_bytes);
                 for (const char* name : {"c.bin_000", "c.bin_099", "c.bin_650"})
                     fs::create_symlink("/dev/null", dir / name);
                 fs::create_symlink("c.bin_100", dir / "c.bin_700");
                 fs::create_symlink("c.bin_100", dir / "c.bin_900");
             },
         .status = 1,
         .out = listing("c.bin", 700),
         .err = main_site + ": outputs c\\.bin_100 and c\\.bin_700 are one file\n",
         .files = with(with(with(empty_outputs(700), "c.bin_100", old_bytes), "c.bin_700", old_bytes),
                       "c.bin_900", old_bytes),
         .symlinks = true},
        {.what = "a dangling link makes a later output's file",
         .c = three,
         .setup = link_to("c.bin_001", "c.bin_000"),
         .status = 1,
         .out = listing("c.bin", 1),
         .err = main_site + ": outputs c\\.bin_000 and c\\.bin_001 are one file\n",
         .files = {{"c.bin_000", {}}, {"c.bin_001", {}}},
         .symlinks = true},
        {.what = "an output linked to /dev/null before two outputs that are one file",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 fs::create_symlink("/dev/null", dir / "c.bin_000");
                 fs::create_symlink("c.bin_001", dir / "c.bin_002");
             },
         .status = 1,
         .out = listing("c.bin", 2),
         .err = main_site + ": outputs c\\.bin_001 and c\\.bin_002 are one file\n",
         .files = {{"c.bin_000", {}}, {"c.bin_001", {}}, {"c.bin_002", {}}},
         .symlinks = true},
        {.what = "two outputs linked to /dev/null discard their streams",
         .c = three,
         .setup =
             [](const fs::path& dir) {
                 fs::create_symlink("/dev/null", dir / "c.bin_000");
                 fs::create_symlink("/dev/null", dir / "c.bin_002");
             },
         .out = done,
         .files = {{"c.bin_000", {}}, {"c.bin_001", stream_data(three, 1)}, {"c.bin_002", {}}},
         .symlinks = true},

        // Outputs that held data: emptied only once every output has passed.
        {.what = "an output that held one byte is emptied for its empty stream",
         .c = second_empty,
         .setup = [](const fs::path& dir) { write_bytes(dir / "c.bin_001", {'x'}); },
         .out = listing("c.bin", 2) + "Done!\n",
         .files = split_of(second_empty)},
        {.what = "the last output a folder: the earlier ones keep their data",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 old_in({"c.bin_000", "c.bin_001"})(dir);
                 fs::create_directory(dir / "c.bin_002");
             },
         .status = 1,
         .out = listing("c.bin", 2),
         .err = main_site + ":fopen output c\\.bin_002: " + std::strerror(folder_open_error) + "\n",
         .files = {{"c.bin_000", old_bytes}, {"c.bin_001", old_bytes}, {"c.bin_002", {}}}},

        // Standard output or error is the input or an output: refused, and
        // nothing of the run lands in that file.
        {.what = "standard output replaces the first output (> c.bin_000)",
         .c = three,
         .env = standard_on("c.bin_000", truncating),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_000\n",
         .files = {{"c.bin_000", {}}}},
        {.what = "standard output opened on the first output for reading and writing (1<> c.bin_000)",
         .c = three,
         .setup = old_in({"c.bin_000"}),
         .env = standard_on("c.bin_000", read_write),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_000\n",
         .files = {{"c.bin_000", old_bytes}}},
        {.what = "standard output appended to the last output (>> c.bin_002)",
         .c = three,
         .setup = old_in({"c.bin_000", "c.bin_002"}),
         .env = standard_on("c.bin_002", appending),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_002\n",
         .files = {{"c.bin_000", old_bytes}, {"c.bin_001", {}}, {"c.bin_002", old_bytes}}},
        {.what = "standard output replaces a later output (> c.bin_001): the listing before it is held back",
         .c = three,
         .env = standard_on("c.bin_001", truncating),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_001\n",
         .files = {{"c.bin_000", {}}, {"c.bin_001", {}}}},
        {.what = "standard error replaces the first output of a failing run (2> c.bin_000)",
         .c = three,
         .cut = three_cut,
         .env = error_on("c.bin_000", truncating),
         .status = 1,
         .out = banner,
         .files = {{"c.bin_000", {}}}},
        {.what = "standard output is output 998 of 999: the listing before it is held back",
         .c = many,
         .env = standard_on("c.bin_998", truncating),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_998\n",
         .files = empty_outputs(999)},
        {.what = "standard output appended to the input (>> c.bin)",
         .c = three,
         .env = standard_on("c.bin", appending),
         .status = 1,
         .err = main_site + ": standard output is the input\n"},
        {.what = "standard output opened on the input for reading and writing (1<> c.bin)",
         .c = three,
         .env = standard_on("c.bin", read_write),
         .status = 1,
         .err = main_site + ": standard output is the input\n"},
        // The input's name is checked before the banner, so that a run whose
        // input then cannot open (no descriptor left for it once standard
        // input is held by the null device) leaves it as it was: with an
        // offset given, and through a link.
        {.what = "standard output appended to the input, given an offset, no descriptor left for the input",
         .c = three,
         .env = without_a_descriptor_for_the_input(standard_on("c.bin", appending)),
         .args = {"c.bin", "0"},
         .status = 1,
         .err = main_site + ": standard output is the input\n"},
        {.what = "standard error appended to the input named through a link, given an offset, no descriptor left",
         .c = three,
         .setup = link_to("c.bin", "link"),
         .env = without_a_descriptor_for_the_input(error_on("c.bin", appending)),
         .args = {"link", "0"},
         .status = 1,
         .files = {{"link", three_bytes}},
         .symlinks = true},
        {.what = "standard error appended to the input of a failing run: the report goes nowhere",
         .c = three,
         .cut = three_cut,
         .env = error_on("c.bin", appending),
         .status = 1},
        {.what = "standard error on the second output of a failing run (2>> c.bin_001)",
         .c = three,
         .cut = three_cut,
         .setup = old_in({"c.bin_001"}),
         .env = error_on("c.bin_001", appending),
         .status = 1,
         .out = cut_listing,
         .files = {{"c.bin_000", {}}, {"c.bin_001", old_bytes}}},
        {.what = "standard output and error both on the first output: neither gets the report",
         .c = three,
         .setup = old_in({"c.bin_000"}),
         .env = standard_on("c.bin_000", appending, "c.bin_000", appending),
         .status = 1,
         .files = {{"c.bin_000", old_bytes}}},
        {.what = "an output linked to /dev/stdout, standard output appended to a log",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 old_in({"log"})(dir);
                 fs::create_symlink("/dev/stdout", dir / "c.bin_001");
             },
         .env = standard_on("log", appending),
         .status = 1,
         .err = main_site + ": standard output is output c\\.bin_001\n",
         .files = {{"c.bin_000", {}}, {"c.bin_001", {}}, {"log", old_bytes}},
         .symlinks = true},
        {.what = "an output linked to /dev/stderr, standard error on a log",
         .c = three,
         .setup = link_to("/dev/stderr", "c.bin_001"),
         .env = error_on("log", truncating),
         .status = 1,
         .out = cut_listing,
         .files = {{"c.bin_000", {}}, {"c.bin_001", {}}, {"log", {}}},
         .symlinks = true},
        {.what = "standard error on /dev/null, an output linked to /dev/null",
         .c = three,
         .setup =
             [&](const fs::path& dir) {
                 link_to("/dev/null", "null")(dir);
                 link_to("/dev/null", "c.bin_001")(dir);
             },
         .env = error_on("null", O_WRONLY),
         .out = done,
         .files = with(with(split_of(three), "c.bin_001", {}), "null", {}),
         .symlinks = true},
        {.what = "standard output and error on regular files that are neither input nor output",
         .c = three,
         .env = standard_on("log", truncating, "errors", appending),
         .files = with(with(split_of(three), "log", to_bytes_of(done)), "errors", {})},
        {.what = "an output linked to /dev/stdout, which is /dev/null",
         .c = three,
         .setup = link_to("/dev/stdout", "c.bin_001"),
         .env = full_stdout_on("/dev/null"),
         .files = with(split_of(three), "c.bin_001", {}),
         .symlinks = true},

        // Two outputs that cannot be written out: the one first in index
        // order is reported, whichever of the two it is.
        {.what = "output 0 on a full disk, output 1 past the file size limit: the full disk is reported",
         .c = past_limit,
         .setup = link_to("/dev/full", "c.bin_000"),
         .env = size_limited,
         .status = 1,
         .out = listing("c.bin", 3),
         .err = main_site + ":fclose: " + std::strerror(ENOSPC) + "\n",
         .files = with(with(split_of(past_limit), "c.bin_000", {}), "c.bin_001", up_to_limit),
         .symlinks = true},
        {.what = "output 1 past the file size limit, output 2 on a full disk: the size limit is reported",
         .c = past_limit,
         .setup = link_to("/dev/full", "c.bin_002"),
         .env = size_limited,
         .status = 1,
         .out = listing("c.bin", 3),
         .err = main_site + ":fclose: " + std::strerror(EFBIG) + "\n",
         .files = with(with(split_of(past_limit), "c.bin_001", up_to_limit), "c.bin_002", {}),
         .symlinks = true},

        // Standard output that cannot be written.
        {.what = "standard output on a full disk, the listing ending at its buffer's end",
         .c = at_boundary,
         .env = full_stdout,
         .args = {boundary_name},
         .status = 1,
         .err = stdout_failed + std::strerror(EIO) + "\n",
         .files = split_of(at_boundary)},
        {.what = "standard output may take the listing but not \"Done!\", SIGXFSZ ignored",
         .c = tiny,
         .env = no_room_for_done,
         .status = 1,
         .out = listing("c.bin", 20),
         .err = stdout_failed + std::strerror(EFBIG) + "\n",
         .files = split_of(tiny)},
        {.what = "standard output may take the listing but not \"Done!\", SIGXFSZ at its default",
         .c = tiny,
         .env = no_room_for_done_signalled,
         .status = -1,
         .signal = file_too_large_signal,
         .out = listing("c.bin", 20),
         .files = split_of(tiny)},
        {.what = "standard output on a full disk",
         .c = three,
         .env = full_stdout,
         .status = 1,
         .err = stdout_failed + std::strerror(ENOSPC) + "\n",
         .files = split_of(three)},
        {.what = "standard output closed",
         .c = three,
         .env = closing({1}),
         .status = 1,
         .err = stdout_failed + std::strerror(EBADF) + "\n",
         .files = split_of(three)},
        {.what = "standard output closed, with an offset: a closed descriptor's error is no parse error",
         .c = at_16,
         .env = closing({1}),
         .args = {"c.bin", "16"},
         .status = 1,
         .err = stdout_failed + std::strerror(EBADF) + "\n",
         .files = split_of(at_16)},
        {.what = "standard output a pipe without reader, SIGPIPE ignored",
         .c = three,
         .env = reader_gone_ignored,
         .status = 1,
         .err = stdout_failed + std::strerror(broken_pipe_error) + "\n",
         .files = split_of(three)},
        {.what = "standard output a pipe without reader, SIGPIPE at its default",
         .c = three,
         .env = reader_gone,
         .status = -1,
         .signal = broken_pipe_signal,
         .files = split_of(three)},

        // Closed standard descriptors: no output or input takes their place.
        {.what = "standard input and output closed, 999 streams",
         .c = many,
         .env = closing({0, 1}),
         .status = 1,
         .err = stdout_failed + std::strerror(EBADF) + "\n",
         .files = split_of(many)},
        {.what = "standard output and error closed, a failing run",
         .c = three,
         .cut = three_cut,
         .env = closing({1, 2}),
         .status = 1,
         .files =
             [&] {
                 std::map<std::string, Bytes> files;
                 const std::vector<Bytes> kept = kept_before_cut(three, three_cut);
                 for (std::uint32_t i = 0; i < 3; ++i) files[out_name(i)] = kept[i];
                 return files;
             }()},
        {.what = "all three closed, a complete run",
         .c = three,
         .env = closing({0, 1, 2}),
         .status = 1,
         .files = split_of(three)},
        {.what = "standard input closed alone changes nothing",
         .c = three,
         .env = closing({0}),
         .out = done,
         .files = split_of(three)},
        {.what = "standard error closed, a complete run",
         .c = three,
         .env = closing({2}),
         .out = done,
         .files = split_of(three)},

        // Too few descriptors: the report names the output that did not open.
        {.what = "64 open files for 999 streams",
         .c = many,
         .env = few_files,
         .status = 1,
         .out = listing("c.bin", room),
         .err = main_site + ":fopen output c\\.bin_" + index3(room) + ": " + std::strerror(EMFILE) + "\n",
         .files = empty_outputs(room)},

        // An input that cannot seek or tell its position.
        {.what = "a size mismatch read through a FIFO gives the position a file gives",
         .c = mismatch,
         .args = {"c.fifo"},
         .status = 1,
         .out = listing("c.fifo", 2),
         .err = "offset = c90 size \\(from previous\\) = 1c\n" + main_site + ": size doesn't match calculated\n",
         .files = {{"c.fifo_000", mismatch.chunks[0].pieces[0]}, {"c.fifo_001", mismatch.chunks[0].pieces[1]}},
         .through_fifo = true},
        {.what = "an offset of 0 is sought, and fails, on a FIFO",
         .c = three,
         .args = {"c.fifo", "0"},
         .status = 1,
         .out = banner,
         .err = main_site + ":fseek: " + std::strerror(ESPIPE) + "\n",
         .through_fifo = true},
        {.what = "an output linked to the FIFO that is the input",
         .c = three,
         .setup = link_to("c.fifo", "c.fifo_000"),
         .args = {"c.fifo"},
         .status = 1,
         .out = banner,
         .err = main_site + ": output c\\.fifo_000 is the input\n",
         .files = {{"c.fifo_000", {}}},
         .through_fifo = true},
    };
#ifdef QUORVANE_SANITIZED
    // LeakSanitizer's check at exit needs descriptors of its own, which a run
    // at its open-file limit does not have; these runs are not about leaks.
    const char* const sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string saved_options = sanitizer_options != nullptr ? sanitizer_options : "";
    set_environment("ASAN_OPTIONS", "detect_leaks=0");
#endif
    for (const HostileCase& k : as_run_here(cases)) {
        if (!case_runs_here(k.what, posix_only(k))) continue;
        SCOPED_TRACE(k.what);
        TempDir dir;
        Bytes input = to_bytes(k.c);
        if (k.cut != 0) input.resize(k.cut);
        std::optional<FifoFeeder> feeder;
        const std::string input_name = k.through_fifo ? "c.fifo" : "c.bin";
        if (k.through_fifo)
            feeder.emplace(dir / input_name, input);
        else
            write_bytes(dir / input_name, input);
        if (k.setup) k.setup(dir.path());

        const RunResult r = run_quorvane_in(k.env, dir.path(), k.args);
        feeder.reset();
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.signal, k.signal);
        EXPECT_EQ(r.out, k.out);
        EXPECT_TRUE(matches(r.err, k.err)) << "stderr was: " << r.err;
        if (!k.through_fifo) {
            EXPECT_EQ(read_bytes(dir / input_name), input) << "the input was changed";
        }
        std::set<std::string> names{input_name};
        for (const auto& [name, bytes] : k.files) {
            names.insert(name);
            // A link to a device, a FIFO or the test's own standard streams
            // holds nothing to read back.
            const bool to_dev = fs::is_symlink(dir / name) && fs::read_symlink(dir / name).string().rfind("/dev/", 0) == 0;
            EXPECT_EQ(fs::is_regular_file(dir / name) && !to_dev ? read_bytes(dir / name) : Bytes{}, bytes) << name;
        }
        EXPECT_EQ(files_in(dir.path()), names);
    }
#ifdef QUORVANE_SANITIZED
    if (sanitizer_options != nullptr)
        set_environment("ASAN_OPTIONS", saved_options.c_str());
    else
        set_environment("ASAN_OPTIONS", nullptr);
#endif
}

// ---- Two runs, sizes past 4 GiB ---------------------------------------------------

// Two runs of one split at once write every byte at its own offset, so each
// output ends up exactly its stream, as two cp runs of one file leave a whole
// copy. Appended outputs would hold both runs' bytes interleaved.
TEST(TwoRunsAtOnce, LeaveEveryOutputExactlyItsStream) {
    // Three streams of 8 MiB each over 64 chunks: long enough that the two
    // runs overlap.
    const Container c = with_pieces(3, std::vector<std::vector<std::size_t>>(64, {131072, 131072, 131072}));
    TempDir dir;
    write_file(c, (dir / "c.bin").string());
    for (int round = 0; round < 3; ++round) {  // the later rounds find the outputs full
        SCOPED_TRACE("round " + std::to_string(round));
        RunResult first, second;
        std::thread other([&] { second = run_quorvane(dir.path(), {"c.bin"}); });
        first = run_quorvane(dir.path(), {"c.bin"});
        other.join();
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(read_bytes(dir / out_name(i)) == stream_data(c, i)) << i;
    }
}

// Positions and payload sums past 4 GiB: three pieces of 1.5 GiB in a sparse
// file, copied to /dev/null. The first chunk's size is checked in 32 bits as
// the field wraps, and the second chunk's mismatch gives the whole position.
TEST(SizeMismatch, PositionsAndPayloadSumsPast4GiBAreGivenWhole) {
    if (!posix_host) GTEST_SKIP() << "4.5 GiB of pieces are copied to links to /dev/null";
    const std::uint64_t piece_size = 0x60000000;
    TempDir dir;
    Bytes head(64, 0);
    const auto be32 = [](Bytes& b, std::uint64_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    head[51] = 3;
    be32(head, 8 + 12 + 3 * piece_size);  // wraps as the field does
    for (int word = 0; word < 4; ++word) be32(head, 0);
    for (std::uint64_t v : {std::uint64_t{3}, std::uint64_t{100}, piece_size, piece_size, piece_size}) be32(head, v);
    Bytes second;
    for (std::uint64_t v : {3, 0, 1, 2, 3}) be32(second, v);
    second.insert(second.end(), 6, 0xEE);
    // The second table lies past a hole of 4.5 GiB.
    write_bytes(dir / "c.bin", head);
    fs::resize_file(dir / "c.bin", head.size() + 3 * piece_size);
    {
        std::FILE* const f = std::fopen((dir / "c.bin").string().c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(second.data(), 1, second.size(), f), second.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    for (std::uint32_t i = 0; i < 3; ++i) fs::create_symlink("/dev/null", dir / out_name(i));
    const RunResult r = run_quorvane(dir.path(), {"c.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, listing("c.bin", 3));
    // 124 bytes before the pieces, 4.5 GiB of them, the second table's 20.
    EXPECT_TRUE(matches(r.err, "offset = 12000007c size \\(from previous\\) = 64\n" + main_site +
                                   ": size doesn't match calculated\n"))
        << "stderr was: " << r.err;
}

// ---- Output buffers ------------------------------------------------------------------
//
// The outputs share an 8 MiB budget, each getting whole pages and at most
// 128 KiB. A buffer's size shows from outside on an output that cannot be
// written: a stream that fits its buffer fails only when the output is
// closed, one byte more fails in the copy, as the buffer is written out.

TEST(OutputBuffers, EachOutputBuffersItsShareOfTheBudgetInWholePages) {
    if (!posix_host) GTEST_SKIP() << "an output that cannot be written takes a link to /dev/full";
    const std::string at_close = main_site + ":fclose: " + std::strerror(ENOSPC) + "\n";
    const std::string at_write = util_site + "dump_here:fwrite: fwrite: " + std::strerror(ENOSPC) + "\n";
    const struct {
        std::uint32_t streams;
        std::size_t buffer;
    } cases[] = {
        {1, 128 * 1024},     // the cap
        {64, 128 * 1024},    // the budget, exactly shared at the cap
        {65, 31 * 4096},     // 8 MiB / 65 = 129055, down to whole pages
        {100, 20 * 4096},    // 83886
        {999, 2 * 4096},     // 8397
    };
    for (const auto& k : cases) {
        for (const std::size_t stream_bytes : {k.buffer, k.buffer + 1}) {
            SCOPED_TRACE(std::to_string(k.streams) + " streams, " + std::to_string(stream_bytes) + " bytes");
            std::vector<std::size_t> sizes(k.streams, 0);
            sizes[0] = stream_bytes;
            TempDir dir;
            write_file(with_pieces(k.streams, {sizes}), (dir / "c.bin").string());
            fs::create_symlink("/dev/full", dir / "c.bin_000");
            const RunResult r = run_quorvane(dir.path(), {"c.bin"});
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(matches(r.err, stream_bytes == k.buffer ? at_close : at_write)) << "stderr was: " << r.err;
        }
    }
}

}  // namespace
