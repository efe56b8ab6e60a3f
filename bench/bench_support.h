// What the benchmarks share: a scratch folder, the module's log switched on with its file
// sink, and the check of paths that must not allocate.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "log_scope.h"

namespace ks::bench {

// A fresh folder under the system's temporary folder for this process, removed with its
// content when the process ends.
const std::filesystem::path& ScratchFolder();

// The prefix the plug-in gives every line of its log.
inline constexpr const char16_t* kLinePrefix = test::kLogPrefix;

// Switches the module's log on as the plug-in does when the configuration enables it, with the
// file sink only, writing to file; the file is removed first. Switches it off again (destroying
// the log, which closes the file) when the object goes.
class FileLog {
public:
    explicit FileLog(const std::filesystem::path& file);
    ~FileLog();
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;
    const std::filesystem::path& file() const { return _file; }

private:
    std::filesystem::path _file;
    std::optional<test::LogScope> _log;
};

// The first line of a text file, without its line end.
std::string FirstLine(const std::filesystem::path& file);

// Counts the allocations of one thread across a benchmark's loop. Read it right after the
// loop: the benchmark's own counters allocate.
class AllocationCount {
public:
    AllocationCount() noexcept;
    // Allocations per iteration since construction, less baseline (what the same iteration
    // costs without the code under test).
    double PerIteration(const benchmark::State& state, double baseline = 0) const noexcept;

private:
    uint64_t _start;
};

// Ends the benchmark with message, and makes the program's exit status 1 once all have run:
// a benchmark that cannot measure what it claims fails loudly, also in a smoke run.
void Fail(benchmark::State& state, const std::string& message);
// 0, or 1 when a benchmark failed (with the count on the standard error).
int ExitStatus();

// The main of a benchmark program: takes Google Benchmark's arguments (1 for one it does not
// know), calls prepare, which registers what it can and says on the standard error what it
// leaves out (false ends the program with 1), runs the benchmarks, calls finish when given,
// and returns ExitStatus().
int Main(int argc, char** argv, bool (*prepare)(), void (*finish)() = nullptr);

// Reports allocations per iteration as the counter "allocs" (averaged over threads). When
// mustBeZero, a path that allocated fails the benchmark loudly.
void ReportAllocations(benchmark::State& state, double perIteration, bool mustBeZero);

// The machine the benchmarks run on is shared, and its load drifts between two benchmarks run
// one after the other by more than the differences measured. So a ratio with a target is
// measured within one benchmark: batches of the module's work and batches of the peer's
// alternate (which goes first alternates too), each timed on its own, so that both sides see
// the same load. The counters are the time of one item of each side, "module_ns" and the
// peer's name, and their "ratio" (module / peer).
using Clock = std::chrono::steady_clock;

// The counters for the totals of each side over items items of each.
void ReportSideBySide(benchmark::State& state, Clock::duration module, Clock::duration peer, double items,
                      const char* peerCounter);

// Runs one batch of each side per iteration; itemsPerBatch is what one batch does (asks,
// lines). A batch returns an empty text, or what went wrong, which fails the benchmark.
template <class ModuleBatch, class PeerBatch>
void SideBySide(benchmark::State& state, int itemsPerBatch, const char* peerCounter, ModuleBatch&& module,
                PeerBatch&& peer) {
    const auto time = [](auto& batch, Clock::duration& total) {
        const Clock::time_point start = Clock::now();
        std::string failure = batch();
        total += Clock::now() - start;
        return failure;
    };
    Clock::duration moduleTotal{};
    Clock::duration peerTotal{};
    bool moduleFirst = true;
    for (auto _ : state) {
        std::string failure = moduleFirst ? time(module, moduleTotal) : time(peer, peerTotal);
        if (failure.empty()) {
            failure = moduleFirst ? time(peer, peerTotal) : time(module, moduleTotal);
        }
        if (!failure.empty()) {
            Fail(state, failure);
            return;
        }
        moduleFirst = !moduleFirst;
    }
    ReportSideBySide(state, moduleTotal, peerTotal, static_cast<double>(state.iterations()) * itemsPerBatch,
                     peerCounter);
    state.SetItemsProcessed(state.iterations() * itemsPerBatch * 2);
}

}  // namespace ks::bench
