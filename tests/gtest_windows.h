// Read before anything else by GoogleTest's own sources in a cross build for
// Windows (tests/CMakeLists.txt): its death tests start the test program
// again with CreateProcessA, which here names start_death_test_process
// (tests/host_windows.cpp), so that such a start is made as the suite's
// other starts are, through start_process of src/platform/windows.h.
#pragma once

#include <windows.h>

extern "C" BOOL WINAPI start_death_test_process(LPCSTR application, LPSTR command_line,
                                                LPSECURITY_ATTRIBUTES process_attributes,
                                                LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                                DWORD flags, LPVOID environment, LPCSTR folder,
                                                LPSTARTUPINFOA startup, LPPROCESS_INFORMATION process);

#define CreateProcessA start_death_test_process
