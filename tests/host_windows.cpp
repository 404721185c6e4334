#include "host.h"

#include "gtest_windows.h"
#include "platform.h"
// Here CreateProcessA is the system's own.
#undef CreateProcessA

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    return w;
}

// One argument as the C library's start-up code splits the command line
// again: in quotes, with each quote and the backslashes before it escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* put() { return &h_; }

private:
    HANDLE h_;
};

// A file for the child's standard stream, opened as the open flags say, as a
// shell's >, >> and 1<> open it: O_TRUNC empties it, O_APPEND makes every
// write land at its end, O_RDWR gives reading too. With as_cmd, others may
// read it but not write it, as with cmd.exe's redirections.
HANDLE standard_file(const fs::path& path, int flags = O_WRONLY | O_CREAT | O_TRUNC, bool as_cmd = false) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const DWORD access = (flags & O_APPEND) != 0 ? FILE_APPEND_DATA | SYNCHRONIZE
                         : (flags & O_RDWR) != 0 ? GENERIC_READ | GENERIC_WRITE
                                                 : GENERIC_WRITE;
    const DWORD disposition = (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : (flags & O_CREAT) != 0 ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD sharing = as_cmd ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE h = ::CreateFileW(path.c_str(), access, sharing, &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
    return h;
}

}  // namespace

// A closed standard stream is started without a handle; a pipe whose reader
// has gone is a pipe whose read end is closed before the start. Windows has
// no signals to set and no limit on open handles to lower, and no /dev/full.
RunResult run_process(const std::vector<std::string>& args, const Environment& env, const fs::path& dir,
                      const fs::path& out_path, const fs::path& err_path) {
    if (env.stdout_file != nullptr || env.stdin_file != nullptr || env.stdin_descriptor != -1 || env.open_files != 0 || env.file_size_limit != 0 ||
        (env.stdout_reader_gone && !env.ignore_sigpipe))
        throw std::runtime_error("Windows has no such environment for a run (a device file, a limit or a signal)");
    std::wstring line;
    for (const std::string& a : args) {
        if (!line.empty()) line += L' ';
        append_quoted(line, wide(a));
    }

    const bool as_cmd = env.standard_files_as_cmd_opens_them;
    Handle out, err(env.stderr_in_dir != nullptr ? standard_file(dir / env.stderr_in_dir, env.stderr_flags, as_cmd)
                                                 : standard_file(err_path));
    if (env.stdout_reader_gone) {
        Handle reader;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (::CreatePipe(reader.put(), out.put(), &inherit, 0) == 0) throw std::runtime_error("CreatePipe failed");
    } else if (env.stdout_in_dir != nullptr && as_cmd && env.stderr_in_dir != nullptr &&
               std::string(env.stdout_in_dir) == env.stderr_in_dir) {
        if (::DuplicateHandle(::GetCurrentProcess(), err.get(), ::GetCurrentProcess(), out.put(), 0, TRUE,
                              DUPLICATE_SAME_ACCESS) == 0)
            throw std::runtime_error("DuplicateHandle failed");
    } else if (env.stdout_in_dir != nullptr) {
        *out.put() = standard_file(dir / env.stdout_in_dir, env.stdout_flags, as_cmd);
    } else {
        *out.put() = standard_file(out_path);
    }

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = env.closed[0] ? INVALID_HANDLE_VALUE : ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = env.closed[1] ? INVALID_HANDLE_VALUE : out.get();
    start.hStdError = env.closed[2] ? INVALID_HANDLE_VALUE : err.get();
    PROCESS_INFORMATION process{};
    const std::wstring program = wide(args.at(0));
    const std::wstring folder = dir.wstring();
    if (start_process([&] {
            return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                    &start, &process);
        }) == 0)
        throw std::runtime_error("cannot run " + args.at(0) + ": error " + std::to_string(::GetLastError()));
    Handle thread(process.hThread), child(process.hProcess);
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);

    RunResult r;
    r.status = static_cast<int>(code);
    return r;
}

// GoogleTest's death tests start the test program again through here
// (tests/gtest_windows.h).
BOOL WINAPI start_death_test_process(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                                     LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD flags,
                                     LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                                     LPPROCESS_INFORMATION process) {
    return start_process([&] {
        return ::CreateProcessA(application, command_line, process_attributes, thread_attributes, inherit_handles,
                                flags, environment, folder, startup, process);
    });
}

// NTFS, and wine on the host's file system, take names of up to 255
// characters.
std::size_t name_max(const fs::path&) { return 255; }

bool open_pipe(std::FILE** read_end, std::FILE** write_end) {
    int ends[2];
    if (::_pipe(ends, 4096, _O_BINARY) != 0) return false;
    *read_end = ::_fdopen(ends[0], "rb");
    *write_end = ::_fdopen(ends[1], "wb");
    return *read_end != nullptr && *write_end != nullptr;
}

// The Windows C library has no streams of the program's own making.
std::FILE* open_write_spy(const WriteSpy*) { return nullptr; }

std::FILE* open_failing_reader(const fs::path& path) {
    std::FILE* const s = ::_wfopen(path.c_str(), L"wb+");
    if (s != nullptr) ::_close(::_fileno(s));
    return s;
}

// "D": the C library deletes the file when the stream is closed.
std::FILE* open_scratch_stream() {
    static std::atomic<unsigned> count{0};
    const fs::path path = fs::temp_directory_path() / ("quorvane-scratch-" + std::to_string(::GetCurrentProcessId()) +
                                                      "-" + std::to_string(count++));
    return ::_wfopen(path.c_str(), L"w+bD");
}

void set_environment(const char* name, const char* value) { ::_putenv_s(name, value != nullptr ? value : ""); }

bool case_runs_here(const std::string& what, const char* posix_reason) {
    if (posix_reason == nullptr) return true;
    std::cout << "not run here: \"" << what << "\": " << posix_reason << std::endl;
    return false;
}

struct FifoFeeder::Writer {};

FifoFeeder::FifoFeeder(const fs::path&, Bytes) { throw std::runtime_error("Windows has no FIFOs"); }

FifoFeeder::~FifoFeeder() = default;

// Only the handles marked for it are inherited, and an output's descriptor
// is no handle.
int inherited_descriptors(int) { return 0; }

std::string bytes_at_start(std::FILE* stream, std::size_t count) {
    const int fd = ::_fileno(stream);
    const long long at = ::_lseeki64(fd, 0, SEEK_CUR);
    std::string text(count, '\0');
    ::_lseeki64(fd, 0, SEEK_SET);
    const int n = ::_read(fd, text.data(), static_cast<unsigned>(text.size()));
    ::_lseeki64(fd, at, SEEK_SET);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text;
}
