/*
 * Makes scratch folders that go with their objects, and moves whole files between disk and memory.
 * A DeathTestDir also publishes its path in the environment; only the object that set the variable
 * clears it and deletes the folder. Failures to open or write a file are thrown, while cleanup
 * drops its errors.
 */
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "host.h"

namespace fs = std::filesystem;

TempDir::TempDir() {
    // A name no other folder has: create_directory makes it only if it is new.
    static std::mt19937_64 names{std::random_device{}()};
    // A name already taken makes create_directory return false and leads to the next try; another
    // failure, such as a missing parent, throws at once.
    for (int tries = 0; tries < 100; ++tries) {
        char name[32];
        std::snprintf(name, sizeof name, "quorvane-test-%016llx", static_cast<unsigned long long>(names()));
        path_ = fs::temp_directory_path() / name;
        if (fs::create_directory(path_)) return;
    }
    throw std::runtime_error("no new folder under " + fs::temp_directory_path().string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {
const char* const death_test_dir_variable = "QUORVANE_DEATH_TEST_DIR";
}

DeathTestDir::DeathTestDir() {
    if (const char* const inherited = std::getenv(death_test_dir_variable)) {
        path_ = inherited;
        return;
    }
    // Lends only its unique name: its own folder goes when this constructor returns, while the
    // "-death" folder beside it stays.
    TempDir made;
    path_ = made.path().string() + "-death";
    fs::create_directory(path_);
    owned_ = true;
    set_environment(death_test_dir_variable, path_.string().c_str());
}

DeathTestDir::~DeathTestDir() {
    if (!owned_) return;
    // Cleared so that a later DeathTestDir in this process makes a folder of its own.
    set_environment(death_test_dir_variable, nullptr);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
    const Bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}
