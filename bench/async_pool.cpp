// The reference client library's asks from four threads, synchronous beside asynchronous: the
// asynchronous form pays for the hand-over to the client SDK's workers and the completion on
// another thread, and should cost no more than about twice the synchronous one. Each asking
// thread keeps at most 256 asks pending, as kshost does, and an asynchronous run is timed until
// its last completion.
#include <benchmark/benchmark.h>

#include <kscloud/kscloud.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "client/velion_dll.h"
#include "common/window.h"
#include "platform/platform.h"

namespace {

constexpr int kWindow = 256;
constexpr int kThreads = 4;

// The reference library, loaded once for the process, with one session.
struct Reference {
    Reference() {
        const std::u16string path = std::filesystem::path(KS_BENCH_KSVC).u16string();
        table._hDll = ks::platform::LoadModule(path.c_str());
        if (table._hDll == nullptr || !table.ResolveImports() || table.ksvelion_init(&session) != 0) {
            std::fprintf(stderr, "the reference client library could not be used from %s\n", KS_BENCH_KSVC);
            session = 0;
        }
        record.service = "echo";
        record.timeout = 2000;
        const void* items[] = {question.data()};
        const uint32_t lengths[] = {static_cast<uint32_t>(question.size())};
        KsRequestSetItems(&record, 1, items, lengths);
    }
    ks::VelionDll table{};
    SessionHandle session = 0;
    std::string question = std::string("a question of 22 bytes", 22);
    RequestRecord record{};
};

Reference& TheReference() {
    static Reference reference;
    return reference;
}

void OnCompletion(ResponseRecord* response, void* context) {
    if (response != nullptr) {
        TheReference().table.ksvelion_free_response(response);
    }
    static_cast<kstools::Window*>(context)->Leave();
}

void BM_ReferenceAsk(benchmark::State& state) {
    Reference& reference = TheReference();
    if (reference.session == 0) {
        state.SkipWithError("no reference client library");
        return;
    }
    for (auto _ : state) {
        ResponseRecord* response = nullptr;
        if (reference.table.ksvelion_ask(reference.session, &reference.record, &response) != 0) {
            state.SkipWithError("an ask failed");
            break;
        }
        reference.table.ksvelion_free_response(response);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReferenceAskAsync(benchmark::State& state) {
    Reference& reference = TheReference();
    if (reference.session == 0) {
        state.SkipWithError("no reference client library");
        return;
    }
    kstools::Window window(kWindow);
    for (auto _ : state) {
        window.Enter();
        if (reference.table.ksvelion_ask_async(reference.session, &reference.record, &OnCompletion,
                                               &window) != 0) {
            window.Leave();
            state.SkipWithError("an asynchronous ask was refused");
            break;
        }
    }
    window.WaitEmpty();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReferenceAsk)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_ReferenceAskAsync)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The session is closed and the library's workers joined before the process ends.
    const auto stop = [] {
        Reference& reference = TheReference();
        if (reference.session != 0) {
            reference.table.ksvelion_uninit(reference.session);
            reference.table.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0);
        }
    };
    return ks::bench::Main(
        argc, argv, [] { return true; }, stop);
}
