// The fake client library keeps its promises: the tests of the plug-in and the sessions rely
// on what it records and on how it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_library.h"
#include "platform/platform.h"
#include "test_support.h"
#include "velion_library.h"

namespace {

// Loads the fake for each test, binds its entry points into the inherited VelionEntries members,
// and lets it go afterwards. Tests call the entries as a host would, and use fake to script the
// answers and to read back what was recorded. A failed assertion in SetUp skips the test body, so
// the bodies use fake unchecked.
class Fake : public testing::Test, public ks::test::VelionEntries {
protected:
    void SetUp() override { Load(ks::test::FakeLibraryPath()); }
    // Workers run code inside the library, so join has to end them before the module is freed. It
    // also comes before the fixture's members are destroyed, which a late completion would still
    // touch. fake is null when Load stopped early, as TearDown runs even then.
    void TearDown() override {
        if (fake != nullptr) {
            fake->join();
        }
        ks::platform::FreeModule(_module);
    }

    void Load(const std::filesystem::path& path) {
        _module = ks::platform::LoadModule(path.u16string().c_str());
        ASSERT_NE(_module, nullptr) << path;
        fake = ks::test::FakeControlOf(_module);
        ASSERT_NE(fake, nullptr);
        ASSERT_EQ(ks::test::BindEntries(
                      *this, [&](const char* name) { return ks::platform::ResolveSymbol(_module, name); }),
                  "");
    }

    FakeCounters Counters() const {
        FakeCounters counters{};
        fake->counters(&counters);
        return counters;
    }

    // An index without a record fails the test but does not stop it: the caller gets a zeroed
    // FakeCall, so the comparisons that follow still work on defined values.
    FakeCall Call(size_t index) const {
        FakeCall call{};
        EXPECT_TRUE(fake->call(index, &call)) << index;
        return call;
    }

    const FakeControl* fake = nullptr;

private:
    ks::platform::ModuleHandle _module = nullptr;
};

std::string Bytes(const uint8_t* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Answer index of response; the test fails when there is none.
std::string Answer(const ResponseRecord* response, int32_t index) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(KsResponseItem(response, index, &data, &length)) << index;
    // A null answer comes back as an empty string here. Tests that must tell null from zero length
    // call KsResponseItem themselves.
    return data == nullptr ? std::string() : Bytes(data, length);
}

TEST_F(Fake, ExportsTheNineEntryPointsAndKnowsWhereItLives) {
    // Load has bound all nine by their names, or the test has failed there.
    const std::string path = fake->module_path();
    const std::string name = ks::test::FakeLibraryPath().filename().string();
    ASSERT_GE(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
}

// Not built on the Fake fixture, whose Load demands the full set of entries. Here the binding has
// to name ksvelion_get_option as missing, while fake_control is still exported, so this variant
// can be scripted too.
TEST(FakeWithoutGetOption, LacksOnlyThatEntryPoint) {
    const ks::platform::ModuleHandle module =
        ks::platform::LoadModule(ks::test::FakeLibraryWithoutGetOptionPath().u16string().c_str());
    ASSERT_NE(module, nullptr);
    ks::test::VelionEntries entries;
    EXPECT_EQ(ks::test::BindEntries(
                  entries, [&](const char* name) { return ks::platform::ResolveSymbol(module, name); }),
              "ksvelion_get_option");
    EXPECT_NE(ks::platform::ResolveSymbol(module, "fake_control"), nullptr);
    ks::platform::FreeModule(module);
}

// Seven calls are recorded in order, refused ones included: indexes 0 to 2 are the inits, 3 and 4
// the options set, 5 the uninit and 6 the option read. The set_result calls in between take no
// index.
TEST_F(Fake, ScriptedResultsAndRecordedArguments) {
    SessionHandle first = 0;
    SessionHandle second = 0;
    EXPECT_EQ(ksvelion_init(&first), 0);
    EXPECT_EQ(ksvelion_init(&second), 0);
    EXPECT_EQ(first, 0x1000u);
    EXPECT_EQ(second, 0x1001u);

    fake->set_result(FAKE_INIT, 5);
    // A refused init must leave the caller's handle alone. The next handle would have been 0x1002,
    // so a write would show against 77.
    SessionHandle untouched = 77;
    EXPECT_EQ(ksvelion_init(&untouched), 5);
    EXPECT_EQ(untouched, 77u);
    fake->set_result(FAKE_SET_OPTION, -9);
    EXPECT_EQ(ksvelion_set_option(0, 8, 0, 0), -9);
    EXPECT_EQ(ksvelion_set_option(first, -3, 44, 55), -9);
    EXPECT_EQ(ksvelion_uninit(second), 0);
    fake->set_result(FAKE_GET_OPTION, 4);
    EXPECT_EQ(ksvelion_get_option(first, 2, nullptr), 4);

    ASSERT_EQ(fake->call_count(), 7u);
    EXPECT_EQ(Call(0).handle, 0x1000u);
    EXPECT_EQ(Call(2).result, 5);
    EXPECT_EQ(Call(2).handle, 0u);
    const FakeCall stop = Call(3);
    EXPECT_EQ(stop.entry, FAKE_SET_OPTION);
    EXPECT_EQ(stop.handle, 0u);
    EXPECT_EQ(stop.option, 8);
    EXPECT_EQ(stop.value, 0);
    EXPECT_EQ(stop.extra, 0);
    const FakeCall option = Call(4);
    EXPECT_EQ(option.handle, first);
    EXPECT_EQ(option.option, -3);
    EXPECT_EQ(option.value, 44);
    EXPECT_EQ(option.extra, 55);
    EXPECT_EQ(option.result, -9);
    FakeCall release{};
    ASSERT_TRUE(fake->call_of(FAKE_UNINIT, 0, &release));
    EXPECT_EQ(release.handle, second);
    EXPECT_FALSE(fake->call_of(FAKE_UNINIT, 1, &release));
    EXPECT_TRUE(Call(6).null_pointer);
    EXPECT_EQ(Counters().calls[FAKE_INIT], 3u);
}

// A code without a script gets a made-up text holding its number. A code scripted with null
// answers null, which is not the same as having no script. The four calls are recorded too: index
// 1 is the second ask for code 7, made after its text was set.
TEST_F(Fake, TextsAreScriptedOrMadeUpAndCounted) {
    EXPECT_STREQ(ksvelion_text(7), "fake text 7");
    fake->set_text(7, "seven");
    fake->set_text(8, nullptr);
    EXPECT_STREQ(ksvelion_text(7), "seven");
    EXPECT_EQ(ksvelion_text(8), nullptr);
    EXPECT_STREQ(ksvelion_text(-1), "fake text -1");
    EXPECT_EQ(Counters().texts, 4u);
    EXPECT_EQ(Call(1).code, 7);
    EXPECT_STREQ(Call(1).text, "seven");
}

TEST_F(Fake, RequestsAreCopiedDeeplyInEveryForm) {
    uint8_t one[] = {1, 2, 3};
    uint8_t two[] = {'x', 'y'};
    uint8_t empty[1] = {0};
    char service[] = "svc.one";
    const void* pointers[] = {one, nullptr, empty, two};
    uint32_t lengths[] = {3, 9, 0, 2};

    // The last two fields change meaning with count. With 0 they are unused, with 1 they hold the
    // question's address and the length itself (one and 3), and with more they hold the addresses
    // of an array of pointers and of an array of lengths.
    const RequestRecord none{service, 2000, 0, nullptr, 0};
    const RequestRecord inlined{service, -1, 1, one, 3};
    const RequestRecord arrays{service, 5, 4, pointers, reinterpret_cast<uintptr_t>(lengths)};
    ksvelion_push_info(0x1000, &none);
    ksvelion_push_info(0x1000, &inlined);
    ResponseRecord* response = nullptr;
    ksvelion_ask(0x1000, &arrays, &response);
    ksvelion_push_info(0x1000, nullptr);
    // The caller's buffers change after the calls: the records do not.
    std::memset(one, 0xEE, sizeof one);
    std::memset(two, 0xEE, sizeof two);
    std::memcpy(service, "changed", 8);
    lengths[0] = 1;

    // Had the fake kept the caller's pointers, the checks from here on would see 0xEE bytes, the
    // service name changed and a first length of 1.
    const FakeRequest a = Call(0).request;
    EXPECT_TRUE(a.present);
    EXPECT_STREQ(a.service, "svc.one");
    EXPECT_EQ(a.timeout, 2000);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.raw_data, nullptr);
    EXPECT_EQ(a.raw_lengths, 0u);
    EXPECT_EQ(a.questions, nullptr);

    const FakeRequest b = Call(1).request;
    EXPECT_EQ(b.timeout, -1);
    ASSERT_EQ(b.count, 1u);
    EXPECT_EQ(b.raw_lengths, 3u);
    EXPECT_EQ(Bytes(b.questions[0], b.lengths[0]), std::string("\1\2\3"));

    const FakeRequest c = Call(2).request;
    ASSERT_EQ(c.count, 4u);
    EXPECT_EQ(Bytes(c.questions[0], c.lengths[0]), std::string("\1\2\3"));
    EXPECT_EQ(c.questions[1], nullptr);
    EXPECT_EQ(c.lengths[1], 9u);
    EXPECT_NE(c.questions[2], nullptr);
    EXPECT_EQ(c.lengths[2], 0u);
    EXPECT_EQ(Bytes(c.questions[3], c.lengths[3]), "xy");

    EXPECT_FALSE(Call(3).request.present);
    ksvelion_free_response(response);
}

// Walks through the shapes of a response, laid out like a request: one answer is held directly in
// data and lengths, several go through arrays. Each response is freed before the next ask
// overwrites the pointer, so the counters must balance at the end.
TEST_F(Fake, ResponsesWithZeroOneOrSeveralAnswers) {
    ResponseRecord* response = nullptr;
    ASSERT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, 0);
    EXPECT_EQ(response->count, 0);
    EXPECT_EQ(response->data, nullptr);
    EXPECT_EQ(response->lengths, 0u);
    ksvelion_free_response(response);

    const FakeAnswer single[] = {{"abc", 3}};
    fake->set_response(12, 1, single);
    ASSERT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    EXPECT_EQ(response->status, 12);
    ASSERT_EQ(response->count, 1);
    EXPECT_EQ(response->lengths, 3u);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(response->data), 3), "abc");
    ksvelion_free_response(response);

    const FakeAnswer several[] = {{"hello", 5}, {nullptr, 4}, {"", 0}};
    fake->set_response(-2, 3, several);
    ASSERT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    ASSERT_EQ(response->count, 3);
    EXPECT_EQ(Answer(response, 0), "hello");
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(KsResponseItem(response, 1, &data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(KsResponseItem(response, 2, &data, &length));
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 0u);
    ksvelion_free_response(response);

    fake->set_response(0, -1, nullptr);
    ASSERT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    EXPECT_EQ(response->count, -1);
    EXPECT_EQ(response->data, nullptr);
    ksvelion_free_response(response);

    fake->set_null_response(true);
    // Starts from a pointer that is not null, so the null checked below must have been written by
    // the call.
    response = reinterpret_cast<ResponseRecord*>(&response);
    EXPECT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    EXPECT_EQ(response, nullptr);

    fake->set_result(FAKE_ASK, 7);
    EXPECT_EQ(ksvelion_ask(1, nullptr, &response), 7);
    EXPECT_EQ(ksvelion_ask(1, nullptr, nullptr), 7);

    const FakeCounters counters = Counters();
    // Four responses were handed out: the default one, the single answer, the several answers and
    // the one with count -1. The null response and the two refused asks add nothing.
    EXPECT_EQ(counters.responses_out, 4u);
    EXPECT_EQ(counters.responses_freed, 4u);
    EXPECT_EQ(counters.bad_frees, 0u);
}

// Three of the four frees are bad: the repeated one, the record the fake did not make, and null.
// They raise bad_frees and leave responses_freed at 1.
TEST_F(Fake, FreeingTwiceOrSomethingElseIsCountedNotDone) {
    ResponseRecord* response = nullptr;
    ksvelion_ask(1, nullptr, &response);
    ResponseRecord stranger{};
    ksvelion_free_response(response);
    ksvelion_free_response(response);
    ksvelion_free_response(&stranger);
    ksvelion_free_response(nullptr);
    const FakeCounters counters = Counters();
    EXPECT_EQ(counters.responses_freed, 1u);
    EXPECT_EQ(counters.bad_frees, 3u);
}

// What the completions of one test leave behind: the context of each with the thread that
// delivered it. Workers may append at the same time, so seen is changed under lock. Tests read it
// without the lock, once the fake is idle or joined or the ask has completed before returning.
struct Completions {
    std::mutex lock;
    std::vector<std::pair<void*, std::thread::id>> seen;
    ksvelion_free_response_fn free_response = nullptr;
};

// OnCompleted is a plain function and its context belongs to the test, so it finds the fixture's
// Completions through this pointer.
Completions* g_completions = nullptr;

void OnCompleted(ResponseRecord* response, void* context) {
    {
        // Held for the append alone and released before the fake is called, so the lock is not
        // held across code that may take locks of its own.
        std::lock_guard<std::mutex> held(g_completions->lock);
        g_completions->seen.emplace_back(context, std::this_thread::get_id());
    }
    // A completion may call back into the fake.
    g_completions->free_response(response);
}

class FakeAsync : public Fake {
protected:
    void SetUp() override {
        Fake::SetUp();
        _completions.free_response = ksvelion_free_response;
        g_completions = &_completions;
    }
    Completions _completions;
};

TEST_F(FakeAsync, CompletesOnItsOwnThreadAfterTheDelay) {
    fake->set_async(FAKE_ASYNC_THREAD, 500, 1);
    int context = 0;
    ASSERT_EQ(ksvelion_ask_async(1, nullptr, OnCompleted, &context), 0);
    // Relies on the delay of 500, which keeps the worker from delivering this early; without a
    // delay this check would be a race.
    EXPECT_EQ(Counters().completions_done, 0u);
    ASSERT_TRUE(fake->wait_idle(30000));
    ASSERT_EQ(_completions.seen.size(), 1u);
    EXPECT_EQ(_completions.seen[0].first, &context);
    EXPECT_NE(_completions.seen[0].second, std::this_thread::get_id());
    const FakeCounters counters = Counters();
    EXPECT_EQ(counters.completions_queued, 1u);
    EXPECT_EQ(counters.completions_done, 1u);
    EXPECT_EQ(counters.responses_freed, 1u);
    EXPECT_EQ(Call(0).context, &context);
    EXPECT_EQ(Call(0).completion, &OnCompleted);
}

TEST_F(FakeAsync, InlineCompletesBeforeReturning) {
    fake->set_async(FAKE_ASYNC_INLINE, 0, 1);
    int context = 0;
    ASSERT_EQ(ksvelion_ask_async(1, nullptr, OnCompleted, &context), 0);
    ASSERT_EQ(_completions.seen.size(), 1u);
    EXPECT_EQ(_completions.seen[0].second, std::this_thread::get_id());
}

// The record is read again once the completion on the worker has returned: a completion that
// leaves the question alone reads the same, one that overwrites it counts as a changed read.
TEST_F(FakeAsync, ThenReadReadsTheRecordAgainAfterTheCompletion) {
    fake->set_async(FAKE_ASYNC_THREAD_THEN_READ, 0, 1);
    // Static so that the lambda below can write to it: the lambda must convert to a plain function
    // pointer and therefore cannot capture.
    static char question[] = "abc";
    const RequestRecord record{"svc", 2000, 1, question, sizeof question};
    ASSERT_EQ(ksvelion_ask_async(1, &record, OnCompleted, nullptr), 0);
    ASSERT_EQ(_completions.seen.size(), 1u) << "the completion ran before the call returned";
    EXPECT_EQ(Counters().changed_reads, 0u);

    const KsCompletion overwrite = [](ResponseRecord* response, void*) {
        question[0] = 'X';
        g_completions->free_response(response);
    };
    ASSERT_EQ(ksvelion_ask_async(1, &record, overwrite, nullptr), 0);
    EXPECT_EQ(Counters().changed_reads, 1u);
    EXPECT_EQ(Counters().responses_freed, 2u);
}

// Two ways to get no completion: an ask refused with 3, and an accepted ask that brings no
// completion function. Neither hands out a response or queues anything, so there is nothing for
// wait_idle to wait for.
TEST_F(FakeAsync, RefusedAsksNeverComplete) {
    fake->set_result(FAKE_ASK_ASYNC, 3);
    int context = 0;
    EXPECT_EQ(ksvelion_ask_async(1, nullptr, OnCompleted, &context), 3);
    fake->set_result(FAKE_ASK_ASYNC, 0);
    EXPECT_EQ(ksvelion_ask_async(1, nullptr, nullptr, &context), 0);
    ASSERT_TRUE(fake->wait_idle(30000));
    EXPECT_TRUE(_completions.seen.empty());
    EXPECT_EQ(Counters().completions_queued, 0u);
    EXPECT_EQ(Counters().responses_out, 0u);
}

TEST_F(FakeAsync, ManyCallersManyWorkersEachCompletionOnce) {
    constexpr int kThreads = 4;
    constexpr int kAsks = 250;
    fake->set_async(FAKE_ASYNC_THREAD, 1, 3);
    // Keeps a thousand calls out of the record list. The counters go on counting, as the last
    // checks show.
    fake->set_recording(false);
    std::vector<int> contexts(kThreads * kAsks);
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kAsks; ++i) {
                // Each ask gets an address of its own, for example contexts[505] for caller 2 with
                // i = 5, so a context seen twice means a completion delivered twice.
                ksvelion_ask_async(1, nullptr, OnCompleted, &contexts[t * kAsks + i]);
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(fake->wait_idle(60000));
    std::set<void*> once;
    std::set<std::thread::id> threads;
    for (const auto& [context, thread] : _completions.seen) {
        EXPECT_TRUE(once.insert(context).second);
        threads.insert(thread);
    }
    EXPECT_EQ(once.size(), contexts.size());
    EXPECT_LE(threads.size(), 3u);
    const FakeCounters counters = Counters();
    EXPECT_EQ(counters.calls[FAKE_ASK_ASYNC], contexts.size());
    EXPECT_EQ(counters.responses_out, counters.responses_freed);
    EXPECT_EQ(fake->call_count(), 0u);
}

// join does not drop a waiting completion: it is in seen by the time join returns. The fake stays
// usable after that, and a new ask is delivered as before.
TEST_F(FakeAsync, JoinDeliversWhatIsPendingAndWorkersComeBack) {
    fake->set_async(FAKE_ASYNC_THREAD, 200, 2);
    int context = 0;
    ksvelion_ask_async(1, nullptr, OnCompleted, &context);
    fake->join();
    EXPECT_EQ(_completions.seen.size(), 1u);
    ksvelion_ask_async(1, nullptr, OnCompleted, &context);
    ASSERT_TRUE(fake->wait_idle(30000));
    EXPECT_EQ(_completions.seen.size(), 2u);
}

// Scripted results, the next handle, the records and the counters go back together. The init after
// the reset gets 0x1000 again, not the 0x51 that would have followed 0x50.
TEST_F(Fake, ResetGoesBackToTheDefaults) {
    fake->set_result(FAKE_ASK, 7);
    fake->set_next_handle(0x50);
    SessionHandle handle = 0;
    ksvelion_init(&handle);
    EXPECT_EQ(handle, 0x50u);
    fake->reset();
    EXPECT_EQ(fake->call_count(), 0u);
    EXPECT_EQ(Counters().calls[FAKE_INIT], 0u);
    ResponseRecord* response = nullptr;
    EXPECT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    ksvelion_init(&handle);
    EXPECT_EQ(handle, 0x1000u);
    ksvelion_free_response(response);
}

class FakeFromEnvironment : public Fake {
protected:
    void SetUp() override {
        // Read when the fake is first used, so set before it is loaded.
        ks::test::SetEnv("KSVC_FAKE_INIT_RESULT", "5");
        ks::test::SetEnv("KSVC_FAKE_ASK_RESULT", "-7");
        ks::test::SetEnv("KSVC_FAKE_SET_OPTION_RESULT", "3");
        ks::test::SetEnv("KSVC_FAKE_STATUS", "42");
        // Split at the bars: two bars side by side enclose an empty answer, so this makes three
        // answers, abc, an empty one and de.
        ks::test::SetEnv("KSVC_FAKE_ANSWERS", "abc||de");
        Fake::SetUp();
    }
};

TEST_F(FakeFromEnvironment, ResultsAndResponses) {
    SessionHandle handle = 0;
    EXPECT_EQ(ksvelion_init(&handle), 5);
    ResponseRecord* response = nullptr;
    EXPECT_EQ(ksvelion_ask(1, nullptr, &response), -7);
    EXPECT_EQ(ksvelion_set_option(0, 8, 0, 0), 3);
    fake->set_result(FAKE_ASK, 0);
    ASSERT_EQ(ksvelion_ask(1, nullptr, &response), 0);
    EXPECT_EQ(response->status, 42);
    ASSERT_EQ(response->count, 3);
    EXPECT_EQ(ks::test::Answers(*response), (std::vector<std::string>{"abc", "", "de"}));
    ksvelion_free_response(response);
    // reset() goes back to what the environment says.
    fake->reset();
    EXPECT_EQ(ksvelion_init(&handle), 5);
}

}  // namespace
