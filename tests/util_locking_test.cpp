// Which stream calls the library's transfers go through, told from outside by
// the stream's lock. The portable build uses only the standard calls, each of
// which takes the lock; the default build on glibc takes bytes from the
// stream's buffer or goes to the unlocked calls, and never waits for the lock.
// Another thread holds the lock (flockfile) while a transfer runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "container.h"
#include "platform.h"
#include "util.h"

namespace {

enum class Locking { takes, skips, mixed };

#if QUORVANE_PORTABLE
constexpr Locking expected = Locking::takes;
#elif QUORVANE_HAVE_BUFFER_POINTERS && QUORVANE_HAVE_GETC_UNLOCKED && QUORVANE_HAVE_FREAD_UNLOCKED
constexpr Locking expected = Locking::skips;
#else
// Some of the unlocked calls and not others: no one answer for every transfer.
constexpr Locking expected = Locking::mixed;
#endif

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct LockCase {
    const char* what;
    std::size_t buffer;                        // the stream's buffer, in bytes
    std::function<void(std::FILE*)> prepare;   // run before the lock is taken
    std::function<void(std::FILE*)> transfer;  // run while another thread holds it
};

const std::uint8_t block[32] = {};

[[maybe_unused]] void read_one(std::FILE* s) { std::fgetc(s); }
[[maybe_unused]] void write_one(std::FILE* s) { std::fputc(0, s); }

TEST(StreamLocking, TransfersTakeTheStreamsLockOnlyInThePortableBuild) {
#if !QUORVANE_HAVE_FLOCKFILE
    GTEST_SKIP() << "this C library has no flockfile to hold a stream's lock with";
#else
    if (expected == Locking::mixed)
        GTEST_SKIP() << "this C library has only some of the unlocked calls: no single answer to check";
    const LockCase cases[] = {
        {"get_byte from the buffer", 16, read_one, [](std::FILE* s) { get_byte(s); }},
        {"get_32_be from the buffer", 16, read_one, [](std::FILE* s) { get_32_be(s); }},
        {"get_32_be across a refill", 2, read_one, [](std::FILE* s) { get_32_be(s); }},
        {"get_bytes from the buffer", 16, read_one, [](std::FILE* s) { std::uint8_t b[8]; get_bytes(s, b, 8); }},
        {"get_bytes past the buffer", 4, nullptr, [](std::FILE* s) { std::uint8_t b[32]; get_bytes(s, b, 32); }},
        {"put_32_be into the buffer", 16, write_one, [](std::FILE* s) { put_32_be(7, s); }},
        {"put_bytes past the buffer", 4, nullptr, [](std::FILE* s) { put_bytes(s, block, sizeof block); }},
    };
    // A transfer that skips the lock finishes at once; one that takes it
    // cannot finish while the lock is held, however long the wait.
    const auto wait = expected == Locking::skips ? std::chrono::seconds(10) : std::chrono::seconds(0);
    for (const LockCase& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> buffer(k.buffer);
        Stream s(std::tmpfile(), &std::fclose);
        ASSERT_TRUE(s);
        ASSERT_EQ(std::setvbuf(s.get(), buffer.data(), _IOFBF, buffer.size()), 0);
        ASSERT_EQ(std::fwrite(block, 1, sizeof block, s.get()), sizeof block);
        std::rewind(s.get());
        if (k.prepare) k.prepare(s.get());

        ::flockfile(s.get());
        std::packaged_task<void()> task([&] { k.transfer(s.get()); });
        std::future<void> done = task.get_future();
        std::thread runner(std::move(task));
        const bool finished_while_locked = done.wait_for(wait + std::chrono::milliseconds(100)) ==
                                           std::future_status::ready;
        ::funlockfile(s.get());
        runner.join();
        done.get();
        EXPECT_EQ(finished_while_locked, expected == Locking::skips)
            << (expected == Locking::skips ? "the transfer waited for the stream's lock"
                                           : "the transfer went past the stream's lock");
    }
#endif
}

}  // namespace
