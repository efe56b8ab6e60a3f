// Log throughput: DumpLog::Print of a typical trace line (a question of 22 bytes with its
// preview) to the file sink, against spdlog's basic file sink writing the same text with the
// pattern "%v" (the message only). Lines per second at 1, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_support.h"
#include "log/dump_log.h"

#ifdef KS_BENCH_HAVE_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace ks::bench {
namespace {

// The question line of the request trace, with the preview a 22-byte question gets.
constexpr char16_t kTraceFormat[] = u"    <question %4u>%hs</question>";
constexpr uint32_t kQuestionLength = 22;
constexpr char kPreview[] = " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15";
// What both loggers must write for one message.
constexpr char kExpectedLine[] =
    "[----------] [CLD][-SRV-]     <question   22> 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 "
    "12 13 14 15</question>";

void PrintTypicalLine(DumpLog* log) {
    log->Print(static_cast<int32_t>(LogLevel::kTrace), kTraceFormat, kQuestionLength, kPreview);
}

// ---- the module ------------------------------------------------------------------------------

std::optional<FileLog> g_moduleLog;

void StartModuleLog(const benchmark::State&) {
    g_moduleLog.emplace(ScratchFolder() / "module.log");
    // The first line opens the file; the loop then measures lines to an open file.
    PrintTypicalLine(DumpLog::Instance(DumpLog::kGet));
}

void StopModuleLog(const benchmark::State&) {
    g_moduleLog.reset();
}

void ModulePrint(benchmark::State& state) {
    DumpLog* log = DumpLog::Instance(DumpLog::kGet);
    const AllocationCount allocations;
    for (auto _ : state) {
        PrintTypicalLine(log);
    }
    ReportAllocations(state, allocations.PerIteration(state), true);
    state.SetItemsProcessed(state.iterations());
}

// ---- spdlog ----------------------------------------------------------------------------------

#ifdef KS_BENCH_HAVE_SPDLOG
std::shared_ptr<spdlog::logger> g_spdlog;

template <class Sink>
std::shared_ptr<spdlog::logger> MakeSpdlog(const std::filesystem::path& file) {
    auto sink = std::make_shared<Sink>(file.string(), true);
    auto logger = std::make_shared<spdlog::logger>("bench", std::move(sink));
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::off);
    return logger;
}

void PrintTypicalLine(spdlog::logger& logger) {
    logger.info("[----------] [CLD][-SRV-]     <question {:4}>{}</question>", kQuestionLength, kPreview);
}

// One thread gets the single-threaded sink, several the locking one, as a user would pick.
void StartSpdlog(const benchmark::State& state) {
    const std::filesystem::path file = ScratchFolder() / "spdlog.log";
    g_spdlog = state.threads() == 1 ? MakeSpdlog<spdlog::sinks::basic_file_sink_st>(file)
                                    : MakeSpdlog<spdlog::sinks::basic_file_sink_mt>(file);
    PrintTypicalLine(*g_spdlog);
}

void StopSpdlog(const benchmark::State&) {
    g_spdlog.reset();
    std::filesystem::remove(ScratchFolder() / "spdlog.log");
}

void SpdlogPrint(benchmark::State& state) {
    spdlog::logger& logger = *g_spdlog;
    const AllocationCount allocations;
    for (auto _ : state) {
        PrintTypicalLine(logger);
    }
    ReportAllocations(state, allocations.PerIteration(state), false);
    state.SetItemsProcessed(state.iterations());
}

// ---- side by side ------------------------------------------------------------------------------

// The targets are ratios, so both loggers run within one benchmark: every thread writes a
// batch of lines through one logger, all threads wait for each other, then a batch through the
// other (which goes first alternates), so that the two see the same load and the same number
// of threads contending. The first thread times each phase from the barrier that starts it to
// the one that ends it; lines per phase are the lines of all threads.
constexpr int kLinesPerBatch = 256;
std::optional<std::barrier<>> g_phase;

void StartPaired(const benchmark::State& state) {
    StartModuleLog(state);
    StartSpdlog(state);
    g_phase.emplace(state.threads());
}

void StopPaired(const benchmark::State& state) {
    g_phase.reset();
    StopSpdlog(state);
    StopModuleLog(state);
}

void PairedPrint(benchmark::State& state) {
    DumpLog* log = DumpLog::Instance(DumpLog::kGet);
    spdlog::logger& logger = *g_spdlog;
    Clock::duration module{};
    Clock::duration peer{};
    bool moduleFirst = true;
    const auto phase = [&](bool ofModule) {
        g_phase->arrive_and_wait();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kLinesPerBatch; ++i) {
            if (ofModule) {
                PrintTypicalLine(log);
            } else {
                PrintTypicalLine(logger);
            }
        }
        g_phase->arrive_and_wait();
        (ofModule ? module : peer) += Clock::now() - start;
    };
    for (auto _ : state) {
        phase(moduleFirst);
        phase(!moduleFirst);
        moduleFirst = !moduleFirst;
    }
    if (state.thread_index() == 0) {
        const double lines = static_cast<double>(state.iterations()) * kLinesPerBatch * state.threads();
        ReportSideBySide(state, module, peer, lines, "spdlog_ns");
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch * 2);
}
#endif

// Both loggers write one line each to a file of their own, which is closed and read back: the
// comparison is only fair while the bytes are the same.
bool SameText() {
    const std::filesystem::path moduleFile = ScratchFolder() / "check-module.log";
    {
        const FileLog log(moduleFile);
        PrintTypicalLine(DumpLog::Instance(DumpLog::kGet));
        DumpLog::Instance(DumpLog::kDestroy);  // closes the file before it is read
        const std::string line = FirstLine(moduleFile);
        if (line != kExpectedLine) {
            std::fprintf(stderr, "the module wrote\n  %s\ninstead of\n  %s\n", line.c_str(), kExpectedLine);
            return false;
        }
    }
#ifdef KS_BENCH_HAVE_SPDLOG
    const std::filesystem::path spdlogFile = ScratchFolder() / "check-spdlog.log";
    {
        auto logger = MakeSpdlog<spdlog::sinks::basic_file_sink_st>(spdlogFile);
        PrintTypicalLine(*logger);
    }
    const std::string line = FirstLine(spdlogFile);
    if (line != kExpectedLine) {
        std::fprintf(stderr, "spdlog wrote\n  %s\ninstead of\n  %s\n", line.c_str(), kExpectedLine);
        return false;
    }
#endif
    return true;
}

void Register() {
    for (const int threads : {1, 4, 8}) {
        benchmark::RegisterBenchmark("log/module", ModulePrint)
            ->Setup(StartModuleLog)
            ->Teardown(StopModuleLog)
            ->Threads(threads)
            ->UseRealTime();
#ifdef KS_BENCH_HAVE_SPDLOG
        benchmark::RegisterBenchmark("log/spdlog", SpdlogPrint)
            ->Setup(StartSpdlog)
            ->Teardown(StopSpdlog)
            ->Threads(threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark("log/paired", PairedPrint)
            ->Setup(StartPaired)
            ->Teardown(StopPaired)
            ->Threads(threads)
            ->UseRealTime();
#endif
    }
}

}  // namespace
}  // namespace ks::bench

int main(int argc, char** argv) {
    const auto prepare = [] {
#ifndef KS_BENCH_HAVE_SPDLOG
        std::fprintf(stderr, "spdlog was not found when this was built: only the module is measured\n");
#endif
        if (!ks::bench::SameText()) {
            return false;
        }
        ks::bench::Register();
        return true;
    };
    return ks::bench::Main(argc, argv, prepare);
}
