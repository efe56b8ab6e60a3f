// The request trace: HexPreview of blocks of several sizes (bounded at 22 bytes shown,
// whatever the size), and the whole trace of one request written to the log's file sink.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench_support.h"
#include "session/trace.h"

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
    record.count = count;
    if (count == 1) {
        record.data = data[0];
        record.lengths = lengths[0];
    } else if (count > 1) {
        record.data = data.data();
        record.lengths = reinterpret_cast<uintptr_t>(lengths.data());
    }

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

}  // namespace
}  // namespace ks::bench
