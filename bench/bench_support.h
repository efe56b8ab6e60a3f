// What the benchmarks share: a scratch folder, the module's log switched on with its file
// sink, and the check of paths that must not allocate.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ks::bench {

// A fresh folder under the system's temporary folder for this process, removed with its
// content when the process ends.
const std::filesystem::path& ScratchFolder();

// The prefix the plug-in gives every line of its log.
inline constexpr char16_t kLinePrefix[] = u"[CLD][-SRV-]";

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

// Reports allocations per iteration as the counter "allocs" (averaged over threads). When
// mustBeZero, a path that allocated fails the benchmark loudly.
void ReportAllocations(benchmark::State& state, double perIteration, bool mustBeZero);

}  // namespace ks::bench
