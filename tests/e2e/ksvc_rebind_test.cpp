// The reference client library bound and unbound through the module thousands of times in one
// host process, as a host that binds per job does: each time a session and an asynchronous ask.
// A library that leaves anything behind per load (a thread, a thread-local index of its
// runtime) runs out of them after about a thousand loads under Windows.
#include <kscloud/kscloud.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ksvc_library.h"
#include "rebind_usage.h"

namespace ks::e2e {
namespace {

// Past the ~1,085 loads after which a library that leaks a thread-local index per load
// failed under Wine.
constexpr int kCycles = 1500;
// Cycles before the first reading: what the process sets up once (the module's and the host
// runtime's own indexes and threads) is not growth.
constexpr int kWarmUp = 20;

// One completion, waited for by the asking thread.
class Answer {
public:
    void Set(std::string text) {
        std::lock_guard lock(_mutex);
        _text = std::move(text);
        ++_calls;
        _changed.notify_all();
    }
    // The answer's text once done has run, or "" after the wait limit.
    std::string Wait() {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, std::chrono::seconds(20), [this] { return _calls > 0; });
        return _calls == 1 ? _text : std::string();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _text;
    int _calls = 0;
};

// One bind of a plug-in object with a session and an asynchronous ask that is waited for;
// every failure names the cycle.
void Cycle(kscloud::Module& module, int cycle) {
    const std::string what = "cycle " + std::to_string(cycle);
    auto plugin = module.CreatePlugin();
    ASSERT_TRUE(plugin) << what << ": " << plugin.error().message();
    const std::error_code bound = plugin->Init(0x5344);
    ASSERT_FALSE(bound) << what << ": " << bound.message();
    {
        auto session = plugin->CreateSession();
        ASSERT_TRUE(session) << what << ": " << session.error().message();
        auto request = session->CreateRequest();
        ASSERT_TRUE(request) << what;
        ASSERT_FALSE(request->SetService("echo")) << what;
        const std::string question = std::to_string(cycle);
        ASSERT_FALSE(request->AddText(question)) << what;
        Answer answer;
        // The response goes before the waiter is woken: the session is released right after.
        const std::error_code asked =
            session->AskAsync(std::move(*request), [&answer](kscloud::Response response) {
                std::string text(response.text(0));
                response.reset();
                answer.Set(std::move(text));
            });
        ASSERT_FALSE(asked) << what << ": " << asked.message();
        ASSERT_EQ(answer.Wait(), question) << what << ": the ask was not answered once with its own answer";
    }  // Release
    plugin->Uninit();
    ASSERT_FALSE(StillLoaded(KsvcFile())) << what << ": the module kept the client library after Uninit";
}  // KsDestroyObject

// Threads on their way out (a pool joined in Uninit has ended, but the system may count a thread
// until its exit has gone through) are given a moment before growth is judged.
ProcessUsage SettledUsage(uint64_t threadsBefore) {
    ProcessUsage usage = CurrentUsage();
    for (int wait = 0; wait < 100 && usage.threads > threadsBefore; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        usage = CurrentUsage();
    }
    return usage;
}

TEST(KsvcRebindThroughModule, ThousandsOfBindsEachWithASessionAndAnAsynchronousAsk) {
    auto loaded = kscloud::Module::LoadBesideExecutable();
    ASSERT_TRUE(loaded) << loaded.error().message();
    kscloud::Module module = std::move(*loaded);
    ASSERT_FALSE(StillLoaded(KsvcFile())) << "the client library must be the module's to load and unload";
    for (int cycle = 0; cycle < kWarmUp; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(Cycle(module, cycle));
    }
    const ProcessUsage before = SettledUsage(0);
    for (int cycle = kWarmUp; cycle < kCycles; ++cycle) {
        ASSERT_NO_FATAL_FAILURE(Cycle(module, cycle));
    }
    const ProcessUsage after = SettledUsage(before.threads);
    // A leak per load would show as one more per cycle; a handful allows for what a runtime
    // takes once late (a lazily made thread of the system's, say).
    constexpr uint64_t kTolerance = 4;
    EXPECT_LE(after.threads, before.threads + kTolerance)
        << "threads " << before.threads << " -> " << after.threads << " over " << kCycles - kWarmUp
        << " binds";
    EXPECT_LE(after.nextTlsSlot, before.nextTlsSlot + kTolerance)
        << "next thread-local slot " << before.nextTlsSlot << " -> " << after.nextTlsSlot << " over "
        << kCycles - kWarmUp << " binds";
}

}  // namespace
}  // namespace ks::e2e
