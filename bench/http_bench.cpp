// ksvc-http's cost: asks through the module's session and ksvc-http against the same GETs made
// with libcurl directly, side by side on loopback against an nginx this program starts
// (tests/http/nginx.sh). One ask at a time gives the latency (mean, p50 and p99 of each side);
// 64 asks in flight give the asks per second. Both sides keep their connections open.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "session/velion.h"

namespace ks::bench {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kTimeout = 5000;
const char kKey[] = "k1";  // nginx.sh's object 6b31, "clean"

struct Served {
    fs::path folder;
    std::string url;  // the object's URL, for the peer
    VelionDll table{};
    bool ready = false;
};

// nginx and ksvc-http beside its configuration, made once; Finish stops nginx.
Served& Server() {
    static Served served = [] {
        Served made;
        made.folder = ScratchFolder() / "http";
        const std::string script = KS_BENCH_NGINX_SCRIPT;
        const std::string start = "sh '" + script + "' start '" + made.folder.string() +
                                  "' '" KS_BENCH_HTTP_LIBRARY "' " KS_BENCH_CLIENT_LIBRARY_FILE;
        if (std::system(start.c_str()) != 0) {
            std::fprintf(stderr, "nginx could not be started: the HTTP benchmarks are left out\n");
            return made;
        }
        std::ifstream portFile(made.folder / "port");
        std::string port;
        portFile >> port;
        made.url = "http://127.0.0.1:" + port + "/v1/look/6b31";
        made.table._hDll =
            platform::LoadModule((made.folder / "lib" / KS_BENCH_CLIENT_LIBRARY_FILE).u16string().c_str());
        made.ready = made.table._hDll != nullptr && made.table.ResolveImports();
        if (!made.ready) {
            std::fprintf(stderr, "ksvc-http could not be loaded: the HTTP benchmarks are left out\n");
        }
        return made;
    }();
    return served;
}

// Per-ask times of each side, for their percentiles.
struct Latencies {
    std::vector<double> module;
    std::vector<double> peer;

    static double Percentile(std::vector<double>& times, double share) {
        if (times.empty()) {
            return 0;
        }
        const auto at =
            times.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(times.size() - 1));
        std::nth_element(times.begin(), at, times.end());
        return *at;
    }
    void Report(benchmark::State& state) {
        state.counters["module_p50_us"] = Percentile(module, 0.50) / 1000;
        state.counters["module_p99_us"] = Percentile(module, 0.99) / 1000;
        state.counters["curl_p50_us"] = Percentile(peer, 0.50) / 1000;
        state.counters["curl_p99_us"] = Percentile(peer, 0.99) / 1000;
    }
};

double Since(Clock::time_point start) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// The peer takes the body and drops it; the module's side copies it into its response.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

class Session {
public:
    explicit Session(VelionDll& table) {
        _session = CreateVelion(u"ivelion.1", &table, &ks::kOnlyLoad);
        if (_session != nullptr) {
            _request = _session->CreateRequest();
            _session->SetService(_request, "look");
            _session->SetTimeout(_request, kTimeout);
            _session->AddQuestion(_request, kKey, 2);
        }
    }
    ~Session() {
        if (_session != nullptr) {
            _session->DestroyRequest(_request);
            _session->Release();
        }
    }
    IVelion* get() const { return _session; }
    KsRequest* request() const { return _request; }

private:
    IVelion* _session = nullptr;
    KsRequest* _request = nullptr;
};

void Sync(benchmark::State& state) {
    Served& served = Server();
    if (!served.ready) {
        Fail(state, "no server");
        return;
    }
    Session session(served.table);
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, served.url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeout));
    Latencies latencies;
    SideBySide(
        state, 1, "curl_ns",
        [&]() -> std::string {
            const Clock::time_point start = Clock::now();
            ResponseRecord* response = nullptr;
            const int32_t code = session.get()->Ask(session.request(), &response);
            if (code != 0 || response == nullptr || response->status != 0) {
                return "the module's ask failed with " + std::to_string(code);
            }
            session.get()->FreeResponse(response);
            latencies.module.push_back(Since(start));
            return {};
        },
        [&]() -> std::string {
            const Clock::time_point start = Clock::now();
            long status = 0;
            if (curl_easy_perform(easy) != CURLE_OK ||
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
                return "libcurl's GET failed";
            }
            latencies.peer.push_back(Since(start));
            return {};
        });
    latencies.Report(state);
    curl_easy_cleanup(easy);
}

// Completions of one batch of asynchronous asks.
struct Batch {
    std::mutex lock;
    std::condition_variable done;
    int left = 0;
    int failed = 0;
    IVelion* session = nullptr;

    static void Complete(ResponseRecord* response, void* context) {
        auto* batch = static_cast<Batch*>(context);
        const bool ok = response != nullptr && response->status == 0;
        batch->session->FreeResponse(response);
        std::lock_guard guard(batch->lock);
        batch->failed += ok ? 0 : 1;
        if (--batch->left == 0) {
            batch->done.notify_all();
        }
    }
};

void InFlight(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    Served& served = Server();
    if (!served.ready) {
        Fail(state, "no server");
        return;
    }
    Session session(served.table);
    Batch batch;
    batch.session = session.get();
    std::vector<KsRequest*> requests(inFlight);
    for (KsRequest*& request : requests) {
        request = session.get()->CreateRequest();
        session.get()->SetService(request, "look");
        session.get()->SetTimeout(request, kTimeout);
        session.get()->AddQuestion(request, kKey, 2);
        session.get()->SetCallback(request, &Batch::Complete, &batch);
    }
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);  // ksvc-http's default
    std::vector<CURL*> easies(inFlight);
    for (CURL*& easy : easies) {
        easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, served.url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kTimeout));
    }
    SideBySide(
        state, inFlight, "curl_ns",
        [&]() -> std::string {
            batch.left = inFlight;
            for (KsRequest* request : requests) {
                if (session.get()->Ask(request) != 0) {
                    return "the module refused an asynchronous ask";
                }
            }
            std::unique_lock guard(batch.lock);
            batch.done.wait(guard, [&] { return batch.left == 0; });
            return batch.failed == 0 ? std::string() : "asynchronous asks failed";
        },
        [&]() -> std::string {
            for (CURL* easy : easies) {
                curl_multi_add_handle(multi, easy);
            }
            int running = inFlight;
            while (running > 0) {
                curl_multi_perform(multi, &running);
                if (running > 0) {
                    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
                }
            }
            int left = 0;
            bool ok = true;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                ok = ok && message->data.result == CURLE_OK;
            }
            for (CURL* easy : easies) {
                curl_multi_remove_handle(multi, easy);
            }
            return ok ? std::string() : "libcurl's GETs failed";
        });
    for (CURL* easy : easies) {
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    for (KsRequest* request : requests) {
        session.get()->DestroyRequest(request);
    }
}

bool Prepare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RegisterBenchmark("http_lookup_sync/side_by_side", Sync)->UseRealTime();
    benchmark::RegisterBenchmark("http_lookup_async/side_by_side", InFlight)->Arg(64)->UseRealTime();
    return true;
}

void Finish() {
    Served& served = Server();
    if (served.ready) {
        served.table.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0);
    }
    const std::string stop = "sh '" KS_BENCH_NGINX_SCRIPT "' stop '" + served.folder.string() + "'";
    if (std::system(stop.c_str()) != 0) {
        std::fprintf(stderr, "nginx could not be stopped\n");
    }
}

}  // namespace
}  // namespace ks::bench

int main(int argc, char** argv) {
    return ks::bench::Main(argc, argv, &ks::bench::Prepare, &ks::bench::Finish);
}
