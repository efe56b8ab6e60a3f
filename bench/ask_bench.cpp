// Ask overhead: the module's ask through IVelion against a direct call of the same client
// library's entry point with the same request, 0, 1, 4 and 16 questions of 22 bytes, the log
// off and the log on with the file sink; synchronous and asynchronous (a batch timed until its
// last completion). The direct caller builds its record per call, as a caller of the library
// that keeps its questions its own way must: the service as UTF-8 text, one question inline,
// two arrays for two or more. It comes in two kinds: one that takes the arrays from operator
// new (counted, as every allocation of these programs is), and a lean one that takes them from
// malloc. The module keeps its record's arrays in the request, so from two questions on it
// builds less per call than either.
//
// And the host SDK (kscloud.hpp) against the raw interface it wraps: a synchronous ask through
// its owners beside the same ask through IVelion, and what an asynchronous ask through it
// allocates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client_libraries.h"
#include "counting_allocator.h"
#include "session/velion.h"

#include <kscloud/kscloud.hpp>

namespace ks::bench {
namespace {

constexpr uint32_t kQuestionLength = 22;
constexpr int32_t kTimeout = 2000;

enum class Log { kOff, kOn };

// Where a direct caller takes the arrays of a record of two or more questions from.
enum class Arrays { kNew, kMalloc };

// The questions as the host holds them, and the record a direct caller makes of them.
class DirectCaller {
public:
    explicit DirectCaller(uint32_t questions) {
        for (uint32_t q = 0; q < questions; ++q) {
            std::vector<uint8_t> bytes(kQuestionLength);
            for (uint32_t i = 0; i < kQuestionLength; ++i) {
                bytes[i] = static_cast<uint8_t>(q * kQuestionLength + i);
            }
            _questions.push_back(std::move(bytes));
        }
    }

    const std::vector<std::vector<uint8_t>>& questions() const { return _questions; }

    // Builds the record and hands it to call(record) for the length of the call.
    template <class Call>
    int32_t WithRecord(Call&& call, Arrays arrays = Arrays::kNew) const {
        return arrays == Arrays::kNew ? WithNewRecord(call) : WithMallocRecord(call);
    }

private:
    template <class Call>
    int32_t WithNewRecord(Call& call) const {
        RequestRecord record{};
        record.service = _service.c_str();
        record.timeout = kTimeout;
        const std::size_t count = _questions.size();
        // One question needs no arrays: its pointer and length go into the record.
        const void* onlyData = nullptr;
        uint32_t onlyLength = 0;
        std::unique_ptr<const void*[]> data;
        std::unique_ptr<uint32_t[]> lengths;
        const void** items = &onlyData;
        uint32_t* itemLengths = &onlyLength;
        if (count > 1) {
            data = std::make_unique_for_overwrite<const void*[]>(count);
            lengths = std::make_unique_for_overwrite<uint32_t[]>(count);
            items = data.get();
            itemLengths = lengths.get();
        }
        Fill(items, itemLengths);
        KsRequestSetItems(&record, static_cast<uint32_t>(count), items, itemLengths);
        return call(record);
    }

    template <class Call>
    int32_t WithMallocRecord(Call& call) const {
        RequestRecord record{};
        record.service = _service.c_str();
        record.timeout = kTimeout;
        const std::size_t count = _questions.size();
        const void* onlyData = nullptr;
        uint32_t onlyLength = 0;
        const void** items = &onlyData;
        uint32_t* itemLengths = &onlyLength;
        if (count > 1) {
            items = static_cast<const void**>(std::malloc(count * sizeof(const void*)));
            itemLengths = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
            if (items == nullptr || itemLengths == nullptr) {
                std::free(static_cast<void*>(items));
                std::free(itemLengths);
                return KS_ASK_NO_RECORD;
            }
        }
        Fill(items, itemLengths);
        KsRequestSetItems(&record, static_cast<uint32_t>(count), items, itemLengths);
        const int32_t code = call(record);
        if (count > 1) {
            std::free(static_cast<void*>(items));
            std::free(itemLengths);
        }
        return code;
    }

    void Fill(const void** items, uint32_t* lengths) const {
        for (std::size_t i = 0; i < _questions.size(); ++i) {
            items[i] = _questions[i].data();
            lengths[i] = static_cast<uint32_t>(_questions[i].size());
        }
    }

    std::string _service = "echo";
    std::vector<std::vector<uint8_t>> _questions;
};

// What one benchmark asks with: a module session holding the request, and a session handle of
// the same library for the direct calls.
class AskSetup {
public:
    AskSetup(ClientLibrary& library, uint32_t questions) : _library(library), _caller(questions) {
        if (library.answerLike != nullptr) {
            library.answerLike(questions, kQuestionLength);
        }
        _session = CreateVelion(u"ivelion.1", &library.table, &ks::kOnlyLoad);
        if (_session != nullptr) {
            _request = _session->CreateRequest();
            _session->SetService(_request, u"echo");
            _session->SetTimeout(_request, kTimeout);
            for (const auto& question : _caller.questions()) {
                _session->AddQuestion(_request, question.data(), static_cast<uint32_t>(question.size()));
            }
        }
        if (library.table.ksvelion_init(&_handle) != 0) {
            _handle = 0;
        }
    }

    ~AskSetup() {
        if (_session != nullptr) {
            _session->DestroyRequest(_request);
            _session->Release();
        }
        if (_handle != 0) {
            _library.table.ksvelion_uninit(_handle);
        }
    }

    bool ready() const { return _session != nullptr && _request != nullptr && _handle != 0; }
    const VelionDll& table() const { return _library.table; }
    IVelion& session() const { return *_session; }
    KsRequest* request() const { return _request; }
    SessionHandle handle() const { return _handle; }
    const DirectCaller& caller() const { return _caller; }

    int32_t DirectAsk(Arrays arrays = Arrays::kNew) const {
        return _caller.WithRecord([&](const RequestRecord& record) { return AskAndFree(record); }, arrays);
    }

    // What the library itself allocates for one synchronous ask and the freeing of its
    // response, counted around those two calls alone.
    double LibraryAllocationsPerAsk() const {
        constexpr int kWarmUp = 16;
        constexpr int kAsks = 256;
        uint64_t counted = 0;
        for (int i = 0; i < kWarmUp + kAsks; ++i) {
            _caller.WithRecord([&](const RequestRecord& record) {
                const uint64_t before = test::ThreadAllocations();
                const int32_t code = AskAndFree(record);
                if (i >= kWarmUp) {
                    counted += test::ThreadAllocations() - before;
                }
                return code;
            });
        }
        return static_cast<double>(counted) / kAsks;
    }

private:
    int32_t AskAndFree(const RequestRecord& record) const {
        ResponseRecord* response = nullptr;
        const int32_t code = table().ksvelion_ask(_handle, &record, &response);
        if (code == 0) {
            table().ksvelion_free_response(response);
        }
        return code;
    }

    ClientLibrary& _library;
    DirectCaller _caller;
    IVelion* _session = nullptr;
    KsRequest* _request = nullptr;
    SessionHandle _handle = 0;
};

std::string CodeMessage(const char* what, int32_t code) {
    return std::string(what) + " failed with code " + std::to_string(code);
}

// The log as the plug-in leaves it: absent (off), or on with its file sink.
void SwitchLog(std::optional<FileLog>& file, Log log, const std::string& name) {
    if (log == Log::kOn) {
        file.emplace(ScratchFolder() / (name + ".log"));
    }
}

// ---- synchronous -----------------------------------------------------------------------------

void DirectSync(benchmark::State& state, ClientLibrary* library) {
    const AskSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    for (auto _ : state) {
        const int32_t code = setup.DirectAsk();
        if (code != 0) {
            Fail(state, CodeMessage("ksvelion_ask", code));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The module alone, the log off: also counts what the module itself allocates per ask.
void ModuleSync(benchmark::State& state, ClientLibrary* library) {
    const auto questions = static_cast<uint32_t>(state.range(0));
    const AskSetup setup(*library, questions);
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    const double libraryAllocations = setup.LibraryAllocationsPerAsk();
    IVelion& session = setup.session();
    KsRequest* request = setup.request();
    const AllocationCount allocations;
    for (auto _ : state) {
        ResponseRecord* response = nullptr;
        const int32_t code = session.Ask(request, &response);
        if (code != 0) {
            Fail(state, CodeMessage("Ask", code));
            break;
        }
        session.FreeResponse(response);
    }
    // The request lends its record what it holds: no ask allocates anything of the module's own,
    // whatever the number of questions.
    ReportAllocations(state, allocations.PerIteration(state, libraryAllocations), true);
    state.SetItemsProcessed(state.iterations());
}

// ---- module and direct side by side ------------------------------------------------------------

// Asks per batch of each side (SideBySide).
constexpr int kBatch = 64;

struct Completions {
    std::atomic<uint64_t> done{0};
    IVelion* session = nullptr;                        // the module's asks free through it
    ksvelion_free_response_fn freeResponse = nullptr;  // the direct asks free through this
};

void ModuleCompleted(ResponseRecord* response, void* context) {
    auto* completions = static_cast<Completions*>(context);
    completions->session->FreeResponse(response);
    completions->done.fetch_add(1, std::memory_order_release);
}

void DirectCompleted(ResponseRecord* response, void* context) {
    auto* completions = static_cast<Completions*>(context);
    completions->freeResponse(response);
    completions->done.fetch_add(1, std::memory_order_release);
}

// Every accepted ask completes exactly once: false when the completions of a batch do not all
// arrive within a generous time.
bool WaitForCompletions(const Completions& completions, uint64_t submitted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (completions.done.load(std::memory_order_acquire) < submitted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void SyncSideBySide(benchmark::State& state, ClientLibrary* library, Log log, Arrays arrays) {
    const AskSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    std::optional<FileLog> file;
    SwitchLog(file, log, "ask-" + library->name);
    IVelion& session = setup.session();
    KsRequest* request = setup.request();
    auto module = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            ResponseRecord* response = nullptr;
            const int32_t code = session.Ask(request, &response);
            if (code != 0) {
                return CodeMessage("Ask", code);
            }
            session.FreeResponse(response);
        }
        return {};
    };
    auto direct = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            const int32_t code = setup.DirectAsk(arrays);
            if (code != 0) {
                return CodeMessage("ksvelion_ask", code);
            }
        }
        return {};
    };
    SideBySide(state, kBatch, "direct_ns", module, direct);
}

// Pushes have no answer: the library's result is all a direct caller waits for.
void PushSideBySide(benchmark::State& state, ClientLibrary* library, Log log, Arrays arrays) {
    const AskSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    std::optional<FileLog> file;
    SwitchLog(file, log, "push-" + library->name);
    IVelion& session = setup.session();
    KsRequest* request = setup.request();
    const ksvelion_push_info_fn pushInfo = setup.table().ksvelion_push_info;
    auto module = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            session.PushInfo(request);
        }
        return {};
    };
    auto direct = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            const int32_t code = setup.caller().WithRecord(
                [&](const RequestRecord& record) { return pushInfo(setup.handle(), &record); }, arrays);
            benchmark::DoNotOptimize(code);
        }
        return {};
    };
    SideBySide(state, kBatch, "direct_ns", module, direct);
}

// A batch of asynchronous asks is timed from the first ask to the last completion.
void AsyncSideBySide(benchmark::State& state, ClientLibrary* library, Log log, Arrays arrays) {
    const AskSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    std::optional<FileLog> file;
    SwitchLog(file, log, "ask-async-" + library->name);
    IVelion& session = setup.session();
    KsRequest* request = setup.request();
    Completions moduleDone;
    moduleDone.session = &session;
    // With a callback the request stays the benchmark's, to be asked again.
    session.SetCallback(request, ModuleCompleted, &moduleDone);
    Completions directDone;
    directDone.freeResponse = setup.table().ksvelion_free_response;
    const ksvelion_ask_async_fn askAsync = setup.table().ksvelion_ask_async;
    uint64_t moduleAsked = 0;
    uint64_t directAsked = 0;

    auto module = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            const int32_t code = session.Ask(request);
            if (code != 0) {
                return CodeMessage("Ask", code);
            }
            ++moduleAsked;
        }
        return WaitForCompletions(moduleDone, moduleAsked) ? "" : "module completions missing";
    };
    auto direct = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            const int32_t code = setup.caller().WithRecord(
                [&](const RequestRecord& record) {
                    return askAsync(setup.handle(), &record, DirectCompleted, &directDone);
                },
                arrays);
            if (code != 0) {
                return CodeMessage("ksvelion_ask_async", code);
            }
            ++directAsked;
        }
        return WaitForCompletions(directDone, directAsked) ? "" : "direct completions missing";
    };
    SideBySide(state, kBatch, "direct_ns", module, direct);
    // Each batch waited for all its completions; none may arrive beyond those asked.
    if (moduleDone.done.load() > moduleAsked || directDone.done.load() > directAsked) {
        Fail(state, "a completion ran more than once");
    }
    state.counters["completions"] = benchmark::Counter(
        static_cast<double>(moduleDone.done.load() + directDone.done.load()), benchmark::Counter::kIsRate);
}

// ---- the host SDK ---------------------------------------------------------------------------

// A session of the SDK over one of the module's sessions, and a request of it holding the same
// questions as the direct caller's.
class SdkSetup {
public:
    SdkSetup(ClientLibrary& library, uint32_t questions) : _caller(questions) {
        if (library.answerLike != nullptr) {
            library.answerLike(questions, kQuestionLength);
        }
        _session = kscloud::Session::Adopt(CreateVelion(u"ivelion.1", &library.table, &ks::kOnlyLoad));
        if (!_session) {
            return;
        }
        _request = NewRequest();
    }

    bool ready() const { return _session && _request; }
    // Handed out, for the benchmark to hold as a host holds them: in variables of its own.
    kscloud::Session& session() { return _session; }
    kscloud::Request& request() { return _request; }

    kscloud::Request NewRequest() const {
        auto request = _session.CreateRequest();
        if (!request || request->SetService("echo")) {
            return {};
        }
        request->SetTimeout(kTimeout);
        for (const auto& question : _caller.questions()) {
            if (request->AddBytes(question)) {
                return {};
            }
        }
        return std::move(*request);
    }

private:
    DirectCaller _caller;
    kscloud::Session _session;
    kscloud::Request _request;
};

// A synchronous ask through the SDK's owners beside the same ask through the raw interface, on
// the same session and request: what the owners cost.
void SdkSyncSideBySide(benchmark::State& state, ClientLibrary* library) {
    SdkSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    // Declared in the order of their dependence; a host holds its owners so.
    const kscloud::Session session = std::move(setup.session());
    const kscloud::Request request = std::move(setup.request());
    IVelion& raw = *session.get();
    KsRequest* rawRequest = request.get();
    auto sdk = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            const auto response = session.Ask(request);
            if (!response) {
                return CodeMessage("Ask", response.error().value());
            }
        }
        return {};
    };
    auto direct = [&]() -> std::string {
        for (int i = 0; i < kBatch; ++i) {
            ResponseRecord* response = nullptr;
            const int32_t code = raw.Ask(rawRequest, &response);
            if (code != 0) {
                return CodeMessage("Ask", code);
            }
            raw.FreeResponse(response);
        }
        return {};
    };
    SideBySide(state, kBatch, "raw_ns", sdk, direct);
}

// What an asynchronous ask through the SDK allocates, on a library that completes it on the
// asking thread before it returns: the SDK's own part must be its one pending block. The
// completion hands the request back, to be asked again.
void SdkAsyncAllocations(benchmark::State& state, ClientLibrary* library) {
    SdkSetup setup(*library, static_cast<uint32_t>(state.range(0)));
    if (!setup.ready()) {
        Fail(state, "no session");
        return;
    }
    const kscloud::Session session = std::move(setup.session());
    kscloud::Request request = std::move(setup.request());
    uint64_t completions = 0;
    uint64_t asked = 0;
    const AllocationCount allocations;
    for (auto _ : state) {
        const std::error_code code =
            session.AskAsync(std::move(request), [&](kscloud::Response response, kscloud::Request back) {
                benchmark::DoNotOptimize(response.status());
                request = std::move(back);
                ++completions;
            });
        if (code) {
            Fail(state, CodeMessage("AskAsync", code.value()));
            break;
        }
        ++asked;
    }
    const double perAsk = allocations.PerIteration(state);
    if (completions != asked || !request) {
        Fail(state, "a completion did not run on the asking thread, or not once");
        return;
    }
    state.counters["allocs"] = perAsk;
    if (perAsk > 1.0 + 1e-9) {
        Fail(state, "an asynchronous ask through the SDK allocated more than once");
    }
    state.SetItemsProcessed(state.iterations());
}

void Counts(benchmark::internal::Benchmark* bench) {
    bench->Arg(0)->Arg(1)->Arg(4)->Arg(16);
}

void Register(ClientLibrary* library) {
    const std::string lib = library->name;
    auto name = [&](const char* form, const char* variant) {
        return std::string(form) + "/" + lib + "/" + variant;
    };
    // Each side alone, for its own figures and for the module's allocation count.
    benchmark::RegisterBenchmark(name("ask_sync", "direct").c_str(), DirectSync, library)->Apply(Counts);
    benchmark::RegisterBenchmark(name("ask_sync", "module_log_off").c_str(), ModuleSync, library)
        ->Apply(Counts);
    // Both sides together, for the ratio: the direct caller of operator new with the log off
    // and on, and the one of malloc with the log off.
    struct Variant {
        const char* name;
        Log log;
        Arrays arrays;
    };
    for (const Variant variant : {Variant{"paired_log_off", Log::kOff, Arrays::kNew},
                                  Variant{"paired_log_on", Log::kOn, Arrays::kNew},
                                  Variant{"paired_malloc_log_off", Log::kOff, Arrays::kMalloc}}) {
        benchmark::RegisterBenchmark(name("ask_sync", variant.name).c_str(), SyncSideBySide, library,
                                     variant.log, variant.arrays)
            ->Apply(Counts)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name("ask_async", variant.name).c_str(), AsyncSideBySide, library,
                                     variant.log, variant.arrays)
            ->Apply(Counts)
            ->UseRealTime();
        benchmark::RegisterBenchmark(name("push", variant.name).c_str(), PushSideBySide, library, variant.log,
                                     variant.arrays)
            ->Apply(Counts)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark(name("sdk_sync", "paired").c_str(), SdkSyncSideBySide, library)
        ->Apply(Counts)
        ->UseRealTime();
    // Only a library that completes on the asking thread shows every allocation on it.
    if (lib == "idle") {
        benchmark::RegisterBenchmark(name("sdk_async", "allocations").c_str(), SdkAsyncAllocations, library)
            ->Apply(Counts);
    }
}

}  // namespace
}  // namespace ks::bench

int main(int argc, char** argv) {
    const auto prepare = [] {
        const auto& libraries = ks::bench::ClientLibraries();
        if (libraries.empty()) {
            std::fprintf(stderr, "no client library could be loaded: the ask benchmarks are left out\n");
        }
        for (ks::bench::ClientLibrary* library : libraries) {
            ks::bench::Register(library);
        }
        return true;
    };
    return ks::bench::Main(argc, argv, prepare, &ks::bench::StopClientLibraries);
}
