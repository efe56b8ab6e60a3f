// The request trace: HexPreview of blocks of several sizes (bounded at 22 bytes shown,
// whatever the size), the whole trace of one request written to the log's file sink, and the
// trace of one ask (its request and its response, 0, 1, 4 and 16 questions of 22 bytes answered
// in kind, as the echo service does), which is what the trace adds to an ask, against spdlog
// writing the same lines to its basic file sink with its hex made by fmt.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log/dump_log.h"
#include "session/trace.h"

#ifdef KS_BENCH_HAVE_SPDLOG
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace ks::bench {
namespace {

void Preview(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    const AllocationCount allocations;
    for (auto _ : state) {
        HexText preview = HexPreview(bytes.data(), size);
        benchmark::DoNotOptimize(preview);
    }
    ReportAllocations(state, allocations.PerIteration(state), false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Preview)->Name("hex_preview")->Arg(1)->Arg(22)->Arg(23)->Arg(1 << 20);

// A request of count questions of 22 bytes, in the record's inline or array form.
void TraceWholeRequest(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<std::vector<uint8_t>> questions(count, std::vector<uint8_t>(22, 0x5a));
    std::vector<const void*> data;
    std::vector<uint32_t> lengths;
    for (const auto& question : questions) {
        data.push_back(question.data());
        lengths.push_back(static_cast<uint32_t>(question.size()));
    }
    RequestRecord record{};
    record.service = "echo";
    record.timeout = 2000;
    KsRequestSetItems(&record, count, data.data(), lengths.data());

    const FileLog log(ScratchFolder() / "trace.log");
    TraceRequest(record);  // opens the file
    const AllocationCount allocations;
    for (auto _ : state) {
        TraceRequest(record);
    }
    ReportAllocations(state, allocations.PerIteration(state), false);
    // Lines per second: the opening, service, timeout, count and closing lines and one per question.
    state.SetItemsProcessed(state.iterations() * (5 + count));
}
BENCHMARK(TraceWholeRequest)->Name("trace_request")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// ---- the trace of one ask ------------------------------------------------------------------

constexpr uint32_t kQuestionLength = 22;

// The questions of an ask and the echo service's answers to them, in the records' two forms.
class AskRecords {
public:
    explicit AskRecords(uint32_t count) : _bytes(count, std::vector<uint8_t>(kQuestionLength)) {
        for (uint32_t q = 0; q < count; ++q) {
            for (uint32_t i = 0; i < kQuestionLength; ++i) {
                _bytes[q][i] = static_cast<uint8_t>(q * kQuestionLength + i);
            }
            _data.push_back(_bytes[q].data());
            _lengths.push_back(kQuestionLength);
        }
        request.service = "echo";
        request.timeout = 2000;
        response.status = 0;
        KsRequestSetItems(&request, count, _data.data(), _lengths.data());
        KsResponseSetItems(&response, static_cast<int32_t>(count), _data.data(), _lengths.data());
    }

    RequestRecord request{};
    ResponseRecord response{};

private:
    std::vector<std::vector<uint8_t>> _bytes;
    std::vector<const void*> _data;
    std::vector<uint32_t> _lengths;
};

void TraceAsk(const AskRecords& records) {
    TraceRequest(records.request);
    TraceResponse(records.response);
}

void ModuleTraceAsk(benchmark::State& state) {
    const AskRecords records(static_cast<uint32_t>(state.range(0)));
    const FileLog log(ScratchFolder() / "trace-ask.log");
    TraceAsk(records);  // opens the file
    const AllocationCount allocations;
    for (auto _ : state) {
        TraceAsk(records);
    }
    ReportAllocations(state, allocations.PerIteration(state), true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ModuleTraceAsk)->Name("trace_ask/module")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

#ifdef KS_BENCH_HAVE_SPDLOG
// The same lines through spdlog: its pattern "%v" (the message only), the tag and prefix as
// text, the hex of each byte made by fmt as a user of spdlog would make it.
class SpdlogTrace {
public:
    explicit SpdlogTrace(const std::filesystem::path& file)
        : _logger("trace", std::make_shared<spdlog::sinks::basic_file_sink_st>(file.string(), true)) {
        _logger.set_pattern("%v");
        _logger.set_level(spdlog::level::info);
        _logger.flush_on(spdlog::level::off);
    }

    void Ask(const AskRecords& records) {
        _logger.info("[----------] [CLD][-SRV-] <request>");
        _logger.info("[----------] [CLD][-SRV-]     <service>{}</service>", records.request.service);
        _logger.info("[----------] [CLD][-SRV-]     <timeout>{}</timeout>", records.request.timeout);
        _logger.info("[----------] [CLD][-SRV-]     <questions>{}</questions>", records.request.count);
        Items("question", records.request, records.request.count, &KsRequestItem);
        _logger.info("[----------] [CLD][-SRV-] </request>");
        _logger.info("[----------] [CLD][-SRV-] <response>");
        _logger.info("[----------] [CLD][-SRV-]     <status>{}</status>", records.response.status);
        _logger.info("[----------] [CLD][-SRV-]     <answers>{}</answers>", records.response.count);
        Items("answer", records.response, records.response.count, &KsResponseItem);
        _logger.info("[----------] [CLD][-SRV-] </response>");
    }

private:
    // The items of the record, read as the module reads them.
    template <class Record, class Index>
    void Items(const char* name, const Record& record, Index count,
               bool (*item)(const Record*, Index, const uint8_t**, uint32_t*)) {
        for (Index q = 0; q < count; ++q) {
            const uint8_t* bytes = nullptr;
            uint32_t size = 0;
            item(&record, q, &bytes, &size);
            fmt::memory_buffer preview;
            for (uint32_t i = 0; i < size; ++i) {
                if (size > 22 && i == 10) {
                    fmt::format_to(std::back_inserter(preview), " ... ");
                    i = size - 11;
                }
                fmt::format_to(std::back_inserter(preview), " {:02x}", bytes[i]);
            }
            _logger.info("[----------] [CLD][-SRV-]     <{} {:4}>{}</{}>", name, size,
                         fmt::string_view(preview.data(), preview.size()), name);
        }
    }

    spdlog::logger _logger;
};

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both write the trace of one ask of 4 questions to a file of their own, which is closed and
// read back: the comparison is only fair while the bytes are the same (the module's file also
// has its byte-order mark and its report line).
bool CompareTraces() {
    const AskRecords records(4);
    const std::filesystem::path moduleFile = ScratchFolder() / "check-trace-module.log";
    {
        const FileLog log(moduleFile);
        TraceAsk(records);
        DumpLog::Instance(DumpLog::kDestroy);  // closes the file before it is read
        const std::string module = ReadAll(moduleFile);
        const std::filesystem::path spdlogFile = ScratchFolder() / "check-trace-spdlog.log";
        {
            SpdlogTrace logger(spdlogFile);
            logger.Ask(records);
        }
        const std::string spdlog = ReadAll(spdlogFile);
        if (module.find(spdlog) == 3) {
            return true;
        }
        std::fprintf(stderr, "the module wrote\n%s\nand spdlog\n%s\n", module.c_str(), spdlog.c_str());
    }
    return false;
}

// Compared once for all the benchmarks that need it.
bool SameTrace() {
    static const bool same = CompareTraces();
    return same;
}

void SpdlogTraceAsk(benchmark::State& state) {
    if (!SameTrace()) {
        Fail(state, "the module and spdlog do not write the same trace");
        return;
    }
    const AskRecords records(static_cast<uint32_t>(state.range(0)));
    const std::filesystem::path file = ScratchFolder() / "trace-ask-spdlog.log";
    {
        SpdlogTrace logger(file);
        logger.Ask(records);
        const AllocationCount allocations;
        for (auto _ : state) {
            logger.Ask(records);
        }
        ReportAllocations(state, allocations.PerIteration(state), false);
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(file);
}
BENCHMARK(SpdlogTraceAsk)->Name("trace_ask/spdlog")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// The two side by side, for the ratio (SideBySide): batches of traced asks through each.
void PairedTraceAsk(benchmark::State& state) {
    constexpr int kAsksPerBatch = 16;
    if (!SameTrace()) {
        Fail(state, "the module and spdlog do not write the same trace");
        return;
    }
    const AskRecords records(static_cast<uint32_t>(state.range(0)));
    const std::filesystem::path file = ScratchFolder() / "trace-paired-spdlog.log";
    {
        const FileLog log(ScratchFolder() / "trace-paired.log");
        SpdlogTrace logger(file);
        TraceAsk(records);  // opens the file
        logger.Ask(records);
        const auto module = [&] {
            for (int i = 0; i < kAsksPerBatch; ++i) {
                TraceAsk(records);
            }
            return std::string();
        };
        const auto peer = [&] {
            for (int i = 0; i < kAsksPerBatch; ++i) {
                logger.Ask(records);
            }
            return std::string();
        };
        SideBySide(state, kAsksPerBatch, "spdlog_ns", module, peer);
    }
    std::filesystem::remove(file);
}
BENCHMARK(PairedTraceAsk)->Name("trace_ask/paired")->Arg(0)->Arg(1)->Arg(4)->Arg(16);
#endif

}  // namespace
}  // namespace ks::bench
