// What src/platform/windows.h decides by itself, without the system's help:
// which failed starts of a process are made again; and what it learns from
// the system: the processors the process may run on.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform.h"

// start_process makes a start again only while it fails with
// ERROR_INTERNAL_ERROR (a process that wine lost as it started), three
// starts in all at most; a start that succeeds, or that fails otherwise,
// ends it, and GetLastError then tells that start's error.
TEST(StartProcess, OnlyAStartThatWineLostIsMadeAgainTwiceAtMost) {
    const struct {
        std::vector<DWORD> starts;  // each start's error in turn, 0 where it succeeds
        BOOL started;
        DWORD error;
        std::size_t calls;
    } cases[] = {
        {{0}, TRUE, 0, 1},
        {{ERROR_INTERNAL_ERROR, 0}, TRUE, 0, 2},
        {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, TRUE, 0, 3},
        {{ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0}, FALSE, ERROR_INTERNAL_ERROR, 3},
        {{ERROR_FILE_NOT_FOUND, 0}, FALSE, ERROR_FILE_NOT_FOUND, 1},
        {{ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED, 0}, FALSE, ERROR_ACCESS_DENIED, 2},
    };
    for (const auto& c : cases) {
        std::size_t calls = 0;
        ::SetLastError(0);
        const BOOL started = start_process([&]() -> BOOL {
            const DWORD error = c.starts.at(calls++);
            if (error == 0) return TRUE;
            ::SetLastError(error);
            return FALSE;
        });
        const std::size_t n = &c - cases;
        EXPECT_EQ(started, c.started) << "case " << n;
        EXPECT_EQ(calls, c.calls) << "case " << n;
        if (!c.started) {
            EXPECT_EQ(::GetLastError(), c.error) << "case " << n;
        }
    }
}

// A real start that the system refuses is made once: a program that is not
// there.
TEST(StartProcess, AMissingProgramIsTriedOnce) {
    char program[] = "Z:\\no\\such\\program.exe";
    std::size_t calls = 0;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION process{};
    const BOOL started = start_process([&] {
        ++calls;
        return ::CreateProcessA(program, program, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process);
    });
    EXPECT_EQ(started, FALSE);
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND)
        << ::GetLastError();
}

// The scanner's threads count the processors the process may run on, not
// the machine's: the affinity mask narrowed to one processor and to two
// gives 1 and 2.
TEST(AllowedProcessors, CountsTheProcessesAffinityMask) {
    const HANDLE self = ::GetCurrentProcess();
    DWORD_PTR mask = 0, system = 0;
    ASSERT_NE(::GetProcessAffinityMask(self, &mask, &system), 0);
    EXPECT_EQ(allowed_processors(), static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(mask))));
    const DWORD_PTR lowest = mask & (~mask + 1);
    const DWORD_PTR two = lowest | ((mask & ~lowest) & (~(mask & ~lowest) + 1));
    const struct {
        DWORD_PTR mask;
        unsigned processors;
    } cases[] = {{lowest, 1}, {two, 2}};
    for (const auto& c : cases) {
        if (std::popcount(static_cast<std::uintptr_t>(c.mask)) != static_cast<int>(c.processors)) continue;
        ASSERT_NE(::SetProcessAffinityMask(self, c.mask), 0);
        EXPECT_EQ(allowed_processors(), c.processors);
    }
    ::SetProcessAffinityMask(self, mask);
}
