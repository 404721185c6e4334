// The scanner where Linux alone can make the input fail: a pseudo-terminal's
// master end, whose other end has closed, gives EIO once its bytes are read.
// Not built for Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "container.h"
#include "files.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// A file that fails while it is read is reported; its scan ends there, says
// so in the listing, and lists nothing it had not settled (the bytes of the
// block that failed are not taken as the input's end); the next file is
// still scanned, and the status is 1.
TEST(ReadError, AnInputThatFailsMidwayIsReportedAndTheNextFileIsStillScanned) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no terminals here";
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_NE(slave, -1);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    // A whole container, cut short by the failure if the bytes read were
    // taken as all there is.
    const Bytes sent = to_bytes(with_pieces(2, {{300, 200}, {100, 50}}));
    ASSERT_EQ(::write(slave, sent.data(), sent.size() - 40), static_cast<ssize_t>(sent.size() - 40));
    ::close(slave);

    TempDir dir;
    write_file(with_pieces(3, {{5, 6, 7}}), (dir / "c.bin").string());
    Environment env;
    env.stdin_descriptor = master;
    const RunResult r = run_program(QUORVANE_SCAN_EXE, dir.path(), {"-", "c.bin"}, env);
    ::close(master);

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("Quorvane-scan\\.cpp:[0-9]+:main:fread input -: Input/output error\n")))
        << r.err;
    const std::string failed =
        "# -: could not be read past byte 0: the scan ended there, and the finds it had not settled are not listed\n"
        "# -: 0 found: 0 complete, 0 cut short, 0 broken; false starts: 0; inside complete ones: 0\n"
        "# c.bin\n";
    EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cut short by the end"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n +0 +0x0 +3 +1 +18 +[0-9]+  complete\n# c\\.bin: 1 found: 1 complete")))
        << r.out;
}

}  // namespace
