#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "counting_allocator.h"
#include "log/dump_log.h"

namespace ks::bench {
namespace {

class Scratch {
public:
    Scratch() {
        std::random_device random;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                base / ("ks-bench-" + std::to_string(random()) + "-" + std::to_string(now + attempt));
            // An existing folder makes create_directory return false rather than throw, so a taken
            // name costs one attempt and the next one draws a new number. Other errors throw at
            // once.
            if (std::filesystem::create_directory(candidate)) {
                _path = candidate;
                return;
            }
        }
        throw std::runtime_error("no scratch folder could be made under " + base.string());
    }
    ~Scratch() {
        // The overload with an error code is used because a filesystem error thrown out of a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

}  // namespace

const std::filesystem::path& ScratchFolder() {
    static const Scratch scratch;
    return scratch.path();
}

FileLog::FileLog(const std::filesystem::path& file) : _file(file) {
    std::filesystem::remove(_file);
    _log.emplace(kDumpFile, _file, kLinePrefix);
    if (_log->log() == nullptr) {
        throw std::runtime_error("the log exists already, its path does not fit or it could not be made");
    }
}

FileLog::~FileLog() {
    _log.reset();  // closes the file first
    std::error_code ignored;
    std::filesystem::remove(_file, ignored);
}

std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    // The module's log file starts with a byte-order mark.
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    // The array's size counts its terminating zero, so 4 - 1 = 3 bytes are erased.
    if (line.starts_with(kBom)) {
        line.erase(0, std::size(kBom) - 1);
    }
    // Binary mode keeps the carriage return: "abc\r\n" is read as "abc\r" and returned as "abc".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::atomic<int> g_failures{0};

void Fail(benchmark::State& state, const std::string& message) {
    g_failures.fetch_add(1, std::memory_order_relaxed);
    // This does not leave a range-based loop over state, so the caller must break or return
    // itself.
    state.SkipWithError(message.c_str());
}

int ExitStatus() {
    const int failures = g_failures.load(std::memory_order_relaxed);
    if (failures != 0) {
        std::fprintf(stderr, "%d benchmark check(s) failed\n", failures);
        return 1;
    }
    return 0;
}

AllocationCount::AllocationCount() noexcept : _start(test::ThreadAllocations()) {}

double AllocationCount::PerIteration(const benchmark::State& state, double baseline) const noexcept {
    const auto iterations = static_cast<double>(state.iterations());
    // A benchmark that never ran an iteration would otherwise divide by zero. With 640 allocations
    // in 64 iterations and a baseline of 4, the result is 10 - 4 = 6.
    if (iterations == 0) {
        return 0;
    }
    return static_cast<double>(test::ThreadAllocations() - _start) / iterations - baseline;
}

void ReportAllocations(benchmark::State& state, double perIteration, bool mustBeZero) {
    state.counters["allocs"] = benchmark::Counter(perIteration, benchmark::Counter::kAvgThreads);
    // Counts are whole per iteration; anything above rounding noise is an allocation.
    if (mustBeZero && perIteration > 1e-9) {
        char message[128];
        std::snprintf(message, sizeof message, "allocates %.3f times per iteration on a path that must not",
                      perIteration);
        Fail(state, message);
    }
}

void ReportSideBySide(benchmark::State& state, Clock::duration module, Clock::duration peer, double items,
                      const char* peerCounter) {
    const double moduleNs = std::chrono::duration<double, std::nano>(module).count() / items;
    const double peerNs = std::chrono::duration<double, std::nano>(peer).count() / items;
    state.counters["module_ns"] = moduleNs;
    state.counters[peerCounter] = peerNs;
    state.counters["ratio"] = moduleNs / peerNs;
}

int Main(int argc, char** argv, bool (*prepare)(), void (*finish)()) {
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program before prepare runs, and neither early return calls
    // finish.
    if (benchmark::ReportUnrecognizedArguments(argc, argv) || !prepare()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    if (finish != nullptr) {
        finish();
    }
    benchmark::Shutdown();
    return ExitStatus();
}

}  // namespace ks::bench
