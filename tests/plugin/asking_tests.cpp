// Asking as a host does: a session made by the plug-in object, the fake client library bound
// through the real loader, the trace and the errors read back from the real log file.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "lifecycle_fixture.h"

using namespace ks::test;

namespace {

// Gives each test a bound object with an open session and the log on. The base fixture owns the
// object through its list; the session belongs to this class and must be released before the
// object goes.
class Asking : public Lifecycle {
protected:
    void SetUp() override {
        Lifecycle::SetUp();
        // Must come before Init, which reads the file and sets up the log.
        WriteConfig(LogToFile());
        _cloud = Create();
        ASSERT_EQ(_cloud->Init(nullptr), 0u);
        // Null here would mean that the object is bound to some other library, and the results
        // scripted on _fake would never reach it.
        ASSERT_NE(Fake(_cloud), nullptr);
        _session = _cloud->CreateSession(u"ivelion.1");
        ASSERT_NE(_session, nullptr);
    }

    void TearDown() override {
        // Null when Finish has already released the session, or when SetUp stopped before making
        // one.
        if (_session != nullptr) {
            _session->Release();
        }
        Lifecycle::TearDown();
    }

    // Ends the session and the object, so that the log file is complete.
    std::vector<std::string> Finish() {
        // The session goes before the library it calls. Destroy also takes the object off the
        // fixture's list, so TearDown does not destroy it again. After this no test may use
        // _session or _cloud, but _fake stays valid because the fixture holds its own reference to
        // the library.
        _session->Release();
        _session = nullptr;
        _cloud->Uninit();
        Destroy(_cloud);
        auto lines = LogLines();
        return lines ? *lines : std::vector<std::string>{};
    }

    // Keeps the lines that contain the text anywhere, in file order, so comparing the result with
    // a one-element vector also proves that there was just one such line.
    static std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& what) {
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (line.find(what) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    ICloud* _cloud = nullptr;
    IVelion* _session = nullptr;
};

TEST_F(Asking, ResultCodesBeforeTheLibraryIsCalled) {
    KsRequest* request = _session->CreateRequest();
    // A non-null marker that is never dereferenced: it shows that Ask sets the pointer to null
    // even when it returns early.
    ResponseRecord* response = reinterpret_cast<ResponseRecord*>(0x1);
    EXPECT_EQ(_session->Ask(request, nullptr), KS_ASK_NO_RESPONSE_ADDRESS);
    EXPECT_EQ(_session->Ask(nullptr, &response), KS_ASK_NO_RECORD);
    EXPECT_EQ(response, nullptr);
    // The form without a response address is the asynchronous ask; it refuses a null request with
    // the same code.
    EXPECT_EQ(_session->Ask(nullptr), KS_ASK_NO_RECORD);
    _session->PushInfo(nullptr);
    FakeCounters counters{};
    _fake->counters(&counters);
    // Refused arguments must not reach the library by any of the three routes, so the sum of their
    // counts has to be zero.
    EXPECT_EQ(counters.calls[FAKE_ASK] + counters.calls[FAKE_ASK_ASYNC] + counters.calls[FAKE_PUSH_INFO], 0u);
    _session->DestroyRequest(request);
}

TEST_F(Asking, SynchronousAskIsTracedAndAnswered) {
    KsRequest* request = _session->CreateRequest();
    _session->SetService(request, u"echo");
    _session->SetTimeout(request, 750);
    // A text question is sent with its terminator: "abc" has length 4 below and is traced as 61 62
    // 63 00.
    _session->AddQuestion(request, "abc");
    // The second answer has a length but no data, to show that the trace prints $null and does not
    // read through the pointer.
    const FakeAnswer answers[] = {{"hello", 5}, {nullptr, 3}};
    _fake->set_response(17, 2, answers);

    ResponseRecord* response = nullptr;
    ASSERT_EQ(_session->Ask(request, &response), 0);
    EXPECT_EQ(_session->GetStatus(response), 17);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(_session->GetAnswer(response, 0, &data, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "hello");
    // Two answers have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(_session->GetAnswer(response, 2, &data, &length), -1);
    _session->FreeResponse(response);

    FakeCall call{};
    ASSERT_TRUE(_fake->call_of(FAKE_ASK, 0, &call));
    EXPECT_STREQ(call.request.service, "echo");
    EXPECT_EQ(call.request.timeout, 750);
    ASSERT_EQ(call.request.count, 1u);
    EXPECT_EQ(call.request.lengths[0], 4u);
    // The request is destroyed through the session, so this has to happen before Finish releases
    // it.
    _session->DestroyRequest(request);

    const auto lines = Finish();
    const std::vector<std::string> expected = {
        kTrace + "<request>",
        kTrace + "    <service>echo</service>",
        kTrace + "    <timeout>750</timeout>",
        kTrace + "    <questions>1</questions>",
        kTrace + "    <question    4> 61 62 63 00</question>",
        kTrace + "</request>",
        kTrace + "<response>",
        kTrace + "    <status>17</status>",
        kTrace + "    <answers>2</answers>",
        kTrace + "    <answer    5> 68 65 6c 6c 6f</answer>",
        kTrace + "    <answer    3> $null </answer>",
        kTrace + "</response>",
    };
    // Guards the iterator arithmetic below: with fewer lines, begin() + size would run past the
    // end.
    ASSERT_GE(lines.size(), expected.size());
    // Only the first lines are compared, since closing the object adds its own lines after the
    // trace.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    FakeCounters counters{};
    _fake->counters(&counters);
    // Read after the object is gone, so that a response freed late, or twice, would be counted as
    // well.
    EXPECT_EQ(counters.responses_freed, counters.responses_out);
    EXPECT_EQ(counters.bad_frees, 0u);
}

TEST_F(Asking, LibraryErrorIsPassedThroughWithOneLine) {
    KsRequest* request = _session->CreateRequest();
    // The scripted 7 must come back from Ask unchanged, and the log line takes its text for that
    // number from the library.
    _fake->set_result(FAKE_ASK, 7);
    ResponseRecord* response = reinterpret_cast<ResponseRecord*>(0x1);
    EXPECT_EQ(_session->Ask(request, &response), 7);
    EXPECT_EQ(response, nullptr);
    _session->DestroyRequest(request);
    const auto lines = Finish();
    EXPECT_EQ(Matching(lines, "[ ERROR    ]"),
              std::vector<std::string>{kError + Traced("Velion::Ask") + " error 7 : fake text 7"});
    EXPECT_TRUE(Matching(lines, "<response>").empty()) << "a failed ask traces no response";
}

TEST_F(Asking, TheSameRequestAskedTwiceGivesIdenticalRecords) {
    KsRequest* request = _session->CreateRequest();
    _session->SetService(request, "lookup");
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9};
    // Raw bytes go out with the length given and no terminator added, so the lengths below are 3
    // and 1, unlike the text form.
    ASSERT_TRUE(_session->AddQuestion(request, first, sizeof first));
    ASSERT_TRUE(_session->AddQuestion(request, second, sizeof second));
    // A synchronous ask leaves the request with the caller, so it can be asked again as it is;
    // only the response is freed in each round.
    for (int i = 0; i < 2; ++i) {
        ResponseRecord* response = nullptr;
        ASSERT_EQ(_session->Ask(request, &response), 0);
        _session->FreeResponse(response);
    }
    FakeCall a{}, b{};
    ASSERT_TRUE(_fake->call_of(FAKE_ASK, 0, &a));
    ASSERT_TRUE(_fake->call_of(FAKE_ASK, 1, &b));
    for (const FakeCall* call : {&a, &b}) {
        EXPECT_STREQ(call->request.service, "lookup");
        // No timeout was set, so this is the value that a new request starts with.
        EXPECT_EQ(call->request.timeout, 2000);
        ASSERT_EQ(call->request.count, 2u);
        EXPECT_EQ(call->request.lengths[0], 3u);
        EXPECT_EQ(call->request.lengths[1], 1u);
        EXPECT_EQ(std::memcmp(call->request.questions[0], first, 3), 0);
        EXPECT_EQ(call->request.questions[1][0], 9);
    }
    _session->DestroyRequest(request);
}

// The context handed to OnAnswer. It lives on the test's stack, so the test must wait for the
// library before returning. The two results are atomic because another thread writes them; the
// other fields are set before the ask and only read afterwards.
struct Delivery {
    std::atomic<int> calls{0};
    std::atomic<bool> otherThread{false};
    std::thread::id asker;
    IVelion* session = nullptr;
    KsRequest* request = nullptr;
};

// With a callback, both the response and the request are the callback's to free. The count is
// raised last, so a count of 1 means that the thread check and both frees are done.
void OnAnswer(ResponseRecord* response, void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    delivery->otherThread = std::this_thread::get_id() != delivery->asker;
    delivery->session->FreeResponse(response);
    delivery->session->DestroyRequest(delivery->request);
    ++delivery->calls;
}

TEST_F(Asking, AsynchronousCompletionReachesTheCallbackOnTheLibrarysThread) {
    _fake->set_async(FAKE_ASYNC_THREAD, 20, 1);
    Delivery delivery;
    delivery.asker = std::this_thread::get_id();
    delivery.session = _session;
    delivery.request = _session->CreateRequest();
    _session->SetCallback(delivery.request, OnAnswer, &delivery);
    // Once this succeeds the request belongs to the callback, so the test does not destroy it.
    ASSERT_EQ(_session->Ask(delivery.request), 0);
    // Without this wait the checks could run before the callback, and the callback could write to
    // a Delivery that no longer exists.
    ASSERT_TRUE(_fake->wait_idle(10000));
    EXPECT_EQ(delivery.calls.load(), 1);
    EXPECT_TRUE(delivery.otherThread.load());
    FakeCounters counters{};
    _fake->counters(&counters);
    EXPECT_EQ(counters.responses_freed, counters.responses_out);
}

TEST_F(Asking, AsynchronousAskWithoutCallbackIsDisposedOfByTheModule) {
    _fake->set_async(FAKE_ASYNC_THREAD, 0, 4);
    for (int i = 0; i < 50; ++i) {
        KsRequest* request = _session->CreateRequest();
        _session->AddQuestion(request, "q");
        ASSERT_EQ(_session->Ask(request), 0);  // the request belongs to the pending ask now
    }
    ASSERT_TRUE(_fake->wait_idle(10000));
    FakeCounters counters{};
    _fake->counters(&counters);
    // Checked against the fixed number, because comparing only freed with handed out would also
    // pass if no ask had completed.
    EXPECT_EQ(counters.completions_done, 50u);
    EXPECT_EQ(counters.responses_out, 50u);
    EXPECT_EQ(counters.responses_freed, 50u)
        << "every response freed once; the sanitizer build sees the requests";
    EXPECT_EQ(counters.bad_frees, 0u);
}

TEST_F(Asking, RefusedAsynchronousAskLeavesTheRequestWithTheCaller) {
    _fake->set_result(FAKE_ASK_ASYNC, 12);
    KsRequest* request = _session->CreateRequest();
    EXPECT_EQ(_session->Ask(request), 12);
    // Nothing should be pending after a refusal; waiting makes sure that no late completion can
    // still touch the request when it is destroyed below.
    ASSERT_TRUE(_fake->wait_idle(10000));
    _session->DestroyRequest(request);  // still ours: destroying it is no double free
    const auto lines = Finish();
    EXPECT_EQ(Matching(lines, "[ ERROR    ]"),
              std::vector<std::string>{kError + Traced("Velion::Ask") + " error 12 : fake text 12"});
}

TEST_F(Asking, PushInfoSendsTheRequestAndHidesLibraryErrors) {
    KsRequest* request = _session->CreateRequest();
    _session->SetService(request, "telemetry");
    _session->PushInfo(request);
    // Only the second push fails. The caller gets no result from PushInfo, and the check of the
    // log below shows that the failure is not written there either.
    _fake->set_result(FAKE_PUSH_INFO, 99);
    _session->PushInfo(request);
    FakeCall call{};
    ASSERT_TRUE(_fake->call_of(FAKE_PUSH_INFO, 0, &call));
    EXPECT_STREQ(call.request.service, "telemetry");
    EXPECT_EQ(call.request.count, 0u);
    // With no question added the raw block is absent as well: a null pointer and a length of zero,
    // not an empty buffer.
    EXPECT_EQ(call.request.raw_data, nullptr);
    EXPECT_EQ(call.request.raw_lengths, 0u);
    _session->DestroyRequest(request);
    const auto lines = Finish();
    EXPECT_TRUE(Matching(lines, "[ ERROR    ]").empty());
    EXPECT_EQ(Matching(lines, "<questions>0</questions>").size(), 2u) << "both pushes are traced";
}

}  // namespace
