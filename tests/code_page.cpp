// Prints the output code page of the console it runs on, after setting it to
// the number given, if one is: what the console test reads around a run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1 && ::SetConsoleOutputCP(static_cast<UINT>(std::strtoul(argv[1], nullptr, 10))) == 0) return 1;
    std::printf("output code page %u\n", ::GetConsoleOutputCP());
    return 0;
}
