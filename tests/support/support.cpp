// The test support, built on the tools' own process helpers.
#include "test_support.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ks::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random number keeps test processes apart, and the shared counter keeps folders made
        // by the same process apart even if that number repeats.
        std::filesystem::path candidate =
            base / ("ks-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        std::error_code error;
        // True only when the folder was made by this call. A name that already exists leads to the
        // next attempt, so the destructor never removes a folder that this object did not create.
        if (std::filesystem::create_directory(candidate, error)) {
            _path = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder under " + base.string());
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a file system error, which would end the
    // program inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a failure there also shows in the check below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::filesystem::path SelfPath() {
    std::filesystem::path self = kstools::SelfPath();
    if (self.empty()) {
        throw std::runtime_error("the system does not say where the test executable is");
    }
    return self;
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, int timeoutMs) {
    Child child(program, args, env);
    ProcessResult result;
    if (!child.started()) {
        // The defaults stand: exit code -1, no output, not timed out.
        return result;
    }
    // Wait comes first: it gathers the output and decides the timeout that the next lines read.
    result.exitCode = child.Wait(timeoutMs);
    result.output = child.output();
    result.timedOut = child.timedOut();
    return result;
}

}  // namespace ks::test
