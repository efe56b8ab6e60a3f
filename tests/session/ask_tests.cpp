// Asking: synchronous, asynchronous with its completion, and push.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "session_fixture.h"
#include "spy_velion.h"

namespace ks::test {
namespace {

// Opens a session on the fake library's table for each test and releases it afterwards. Requests
// are not tracked here: a test destroys its own unless a completion has done so.
class VelionAsk : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        session = Open();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session != nullptr) {
            session->Release();
        }
    }

    // The text form of AddQuestion keeps the terminating zero, so "ab" becomes three bytes, as the
    // expected traces show. An empty list gives a request with no questions.
    KsRequest* NewRequest(const char* service, std::initializer_list<const char*> questions) {
        KsRequest* request = session->CreateRequest();
        session->SetService(request, service);
        for (const char* question : questions) {
            session->AddQuestion(request, question);
        }
        return request;
    }

    IVelion* session = nullptr;
};

std::vector<std::string> WithPrefix(const std::string& prefix, const std::vector<std::string>& lines) {
    std::vector<std::string> full;
    for (const std::string& line : lines) {
        full.push_back(prefix + line);
    }
    return full;
}

// Covers the refusals made before the library is called. They differ in what happens to the
// caller's pointer, which starts at a sentinel so that "set to null" and "left untouched" can be
// told apart.
TEST_F(VelionAsk, SynchronousResultCodesBeforeTheLibrary) {
    KsRequest* request = NewRequest("s", {"q"});
    ResponseRecord sentinel{};
    LogCapture log;

    ResponseRecord* out = &sentinel;
    EXPECT_EQ(session->Ask(request, nullptr), KS_ASK_NO_RESPONSE_ADDRESS);
    EXPECT_EQ(session->Ask(nullptr, &out), KS_ASK_NO_RECORD);
    // A missing request still clears the caller's pointer, so no stale response can be mistaken
    // for an answer.
    EXPECT_EQ(out, nullptr);

    table.ksvelion_ask = nullptr;
    out = &sentinel;
    EXPECT_EQ(session->Ask(request, &out), KS_ASK_UNBOUND);
    // With the entry unbound the pointer keeps its old value, so a caller has to go by the result
    // code and not by a null check.
    EXPECT_EQ(out, &sentinel);

    EXPECT_EQ(fake::calls().ask, 0);
    EXPECT_TRUE(log.Finish().empty());
    session->DestroyRequest(request);
}

TEST_F(VelionAsk, SynchronousAnswerReachesTheCallerAndBothAreTraced) {
    KsRequest* request = NewRequest("svc", {"ab", "c"});
    // Differs from the 2000 that requests start with, so the trace proves that the set value was
    // used.
    session->SetTimeout(request, 1500);
    LogCapture log;

    ResponseRecord* response = nullptr;
    ASSERT_EQ(session->Ask(request, &response), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(fake::calls().handle, fake::kHandle);
    // The fake answers with 100 plus the number of questions it saw, here 100 + 2.
    EXPECT_EQ(session->GetStatus(response), 102);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // On success the result is the index asked for, so 1 here means the second answer, not an
    // error.
    ASSERT_EQ(session->GetAnswer(response, 1, &data, &length), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), Bytes("c\0"));
    // With two answers the valid indexes are 0 and 1; index 2 is just past the end and gives -1.
    EXPECT_EQ(session->GetAnswer(response, 2, &data, &length), -1);

    session->FreeResponse(response);
    EXPECT_EQ(fake::LiveResponses(), 0u);
    EXPECT_EQ(fake::BadFrees(), 0);

    // The whole log is compared, so this also fixes the order (request before response) and rules
    // out error lines. The figure in each question and answer tag is its length in bytes with the
    // zero: 3 for "ab", 2 for "c".
    EXPECT_EQ(log.Finish(), WithPrefix(kTraceLine, {
                                                       "<request>",
                                                       "    <service>svc</service>",
                                                       "    <timeout>1500</timeout>",
                                                       "    <questions>2</questions>",
                                                       "    <question    3> 61 62 00</question>",
                                                       "    <question    2> 63 00</question>",
                                                       "</request>",
                                                       "<response>",
                                                       "    <status>102</status>",
                                                       "    <answers>2</answers>",
                                                       "    <answer    3> 61 62 00</answer>",
                                                       "    <answer    2> 63 00</answer>",
                                                       "</response>",
                                                   }));
    session->DestroyRequest(request);
}

TEST_F(VelionAsk, ASuccessWithoutAResponseTracesOnlyTheRequest) {
    KsRequest* request = NewRequest("s", {});
    // The library reports success but hands over no response, so the code alone does not tell a
    // caller that there is something to read.
    fake::script().nullResponse = true;
    LogCapture log;
    ResponseRecord sentinel{};
    ResponseRecord* out = &sentinel;
    EXPECT_EQ(session->Ask(request, &out), 0);
    // Null replaces the sentinel, although the ask itself succeeded.
    EXPECT_EQ(out, nullptr);
    const std::vector<std::string> traced = Select(log.Finish(), kTraceLine);
    ASSERT_FALSE(traced.empty());
    // A response block would come after the request block, so a last line that closes the request
    // shows that none was written.
    EXPECT_EQ(traced.back(), "</request>");
    session->DestroyRequest(request);
}

TEST_F(VelionAsk, ALibraryErrorIsPassedThroughWithOneErrorLine) {
    // Two questions: the record's arrays must go on the error way out too.
    KsRequest* request = NewRequest("s", {"a", "b"});
    fake::script().askCode = 7;
    LogCapture log;

    ResponseRecord sentinel{};
    ResponseRecord* out = &sentinel;
    EXPECT_EQ(session->Ask(request, &out), 7);
    EXPECT_EQ(out, nullptr);
    // The text is fetched once, for the code the library returned, and goes into the error line.
    EXPECT_EQ(fake::calls().text, 1);
    EXPECT_EQ(fake::calls().textCode, 7);

    const std::vector<std::string> lines = log.Finish();
    const std::vector<std::string> errors = {"[               Velion::Ask ] error 7 : fake library text"};
    EXPECT_EQ(Select(lines, kErrorLine), errors);
    // The request was traced; no response was.
    const std::vector<std::string> traced = Select(lines, kTraceLine);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.front(), "<request>");
    EXPECT_EQ(traced.back(), "</request>");
    // The error line is the only one besides the request's trace, so nothing was logged twice or
    // at another level.
    EXPECT_EQ(lines.size(), traced.size() + 1);
    session->DestroyRequest(request);
}

class VelionAskRuleOff : public VelionAsk, public ::testing::WithParamInterface<RuleOff> {};

// Fetching the text is a library call made only for the log, so it must be skipped when the line
// would not be written. Both forms are tried with different codes, 7 and 9, which must still reach
// the caller unchanged.
TEST_P(VelionAskRuleOff, AFailedAskFetchesNoTextWhileTheRuleFails) {
    KsRequest* request = NewRequest("s", {});
    fake::script().askCode = 7;
    fake::script().asyncCode = 9;
    LogCapture log;
    log.Off(GetParam());
    ResponseRecord* out = nullptr;
    EXPECT_EQ(session->Ask(request, &out), 7);
    EXPECT_EQ(session->Ask(request), 9);
    EXPECT_EQ(fake::calls().text, 0);
    EXPECT_TRUE(log.Finish().empty());
    session->DestroyRequest(request);
}

INSTANTIATE_TEST_SUITE_P(RuleOff, VelionAskRuleOff, ::testing::ValuesIn(kEveryRuleOff), RuleOffName);

TEST_F(VelionAsk, ANullLibraryTextPrintsAsNull) {
    KsRequest* request = NewRequest("s", {});
    fake::script().askCode = 7;
    // The library may have no text for a code; the line must then print a placeholder instead of
    // reading through the null pointer.
    fake::script().text = nullptr;
    LogCapture log;
    ResponseRecord* out = nullptr;
    EXPECT_EQ(session->Ask(request, &out), 7);
    const std::vector<std::string> errors = {"[               Velion::Ask ] error 7 : (null)"};
    EXPECT_EQ(Select(log.Finish(), kErrorLine), errors);
    session->DestroyRequest(request);
}

// Guards against an ask that alters the request, for example by leaving pointers to its temporary
// arrays behind. The shapes cover no question, a single one, and several, for which arrays are
// built.
TEST_F(VelionAsk, AskingAgainHandsOverAnIdenticalRecord) {
    const std::vector<std::vector<const char*>> shapes = {{}, {"one"}, {"one", "two", "three"}};
    for (const auto& questions : shapes) {
        SCOPED_TRACE(questions.size());
        // Starts each shape with no records, so entries 0 and 1 below are the two asks of this
        // round.
        fake::Reset();
        KsRequest* request = session->CreateRequest();
        session->SetService(request, "svc");
        for (const char* question : questions) {
            session->AddQuestion(request, question);
        }
        for (int i = 0; i < 2; ++i) {
            ResponseRecord* response = nullptr;
            ASSERT_EQ(session->Ask(request, &response), 0);
            session->FreeResponse(response);
        }
        std::vector<fake::SeenRecord> seen = fake::Records();
        ASSERT_EQ(seen.size(), 2u);
        // With no question or one, the addresses are compared as well and must be equal in both
        // asks, since no arrays are built for them.
        if (questions.size() > 1) {
            // Fresh arrays each time; what they hold is the same.
            seen[0].data = seen[1].data = nullptr;
            seen[0].lengths = seen[1].lengths = 0;
        }
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(seen[0].questions.size(), questions.size());
        session->DestroyRequest(request);
    }
}

// ---- asynchronous -------------------------------------------------------------------------

struct Delivery {
    std::atomic<int> calls{0};
    std::atomic<ResponseRecord*> response{nullptr};
    std::atomic<bool> onWorker{false};
};

void Deliver(ResponseRecord* response, void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    delivery->response = response;
    delivery->onWorker = fake::OnWorkerThread();
    // Counted last, so a thread that sees the call counted also sees the response and the thread
    // flag stored before it.
    delivery->calls++;
}

// The single worker runs the completions away from the test's thread. As a member it exists before
// SetUp and outlasts TearDown, so it is there for as long as the session is open.
class VelionAskAsync : public VelionAsk {
protected:
    fake::Workers workers{1};
};

TEST_F(VelionAskAsync, WithoutACallbackTheCompletionFreesTheResponseAndDestroysTheRequest) {
    SpyVelion spy;
    ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
    KsRequest* request = spy.CreateRequest();
    spy.AddQuestion(request, "a");
    spy.AddQuestion(request, "b");
    ASSERT_EQ(spy.Ask(request), 0);
    workers.Drain();

    EXPECT_EQ(fake::calls().completions, 1);
    EXPECT_EQ(fake::calls().freeResponse, 1);
    EXPECT_EQ(fake::LiveResponses(), 0u);
    EXPECT_EQ(fake::BadFrees(), 0);
    EXPECT_EQ(spy.destroyed, 1);
    EXPECT_EQ(spy.Live(), 0u);
    EXPECT_EQ(spy.Faults(), 0);
}

TEST_F(VelionAskAsync, WithACallbackTheResponseAndContextGoToItOnTheLibraryThread) {
    SpyVelion spy;
    ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
    KsRequest* request = spy.CreateRequest();
    Delivery delivery;
    spy.SetCallback(request, &Deliver, &delivery);
    ASSERT_EQ(spy.Ask(request), 0);
    workers.Drain();

    EXPECT_EQ(delivery.calls, 1);
    EXPECT_TRUE(delivery.onWorker);
    ASSERT_NE(delivery.response.load(), nullptr);
    EXPECT_EQ(spy.GetStatus(delivery.response), 100);
    // Neither is the module's to dispose of now.
    EXPECT_EQ(fake::calls().freeResponse, 0);
    EXPECT_EQ(spy.destroyed, 0);

    spy.FreeResponse(delivery.response);
    spy.DestroyRequest(request);
    EXPECT_EQ(fake::LiveResponses(), 0u);
    EXPECT_EQ(spy.Faults(), 0);
}

TEST_F(VelionAskAsync, TheCompletionGoesThroughTheSessionThatMadeTheRequest) {
    SpyVelion owner;
    ASSERT_TRUE(owner.Create_(&table, &kOnlyLoad));
    KsRequest* request = owner.CreateRequest();
    ASSERT_EQ(session->Ask(request), 0);
    workers.Drain();
    EXPECT_EQ(owner.destroyed, 1);
    EXPECT_EQ(owner.Live(), 0u);
}

// The completion destroys the request before the library call returns, by the module or by the
// host's callback, and the library then reads the record once more: what the record points to
// is still there (the address sanitizer build shows a late read), and the request goes once
// the call has returned.
TEST_F(VelionAskAsync, TheCompletionMayRunBeforeAskReturns) {
    fake::script().completeInline = true;
    struct Destroyer {
        SpyVelion* spy;
        KsRequest* request;
        static void Callback(ResponseRecord* response, void* context) {
            const auto* destroyer = static_cast<Destroyer*>(context);
            destroyer->spy->FreeResponse(response);
            destroyer->spy->DestroyRequest(destroyer->request);
        }
    };
    for (const bool callback : {false, true}) {
        SCOPED_TRACE(callback ? "destroyed by the callback" : "destroyed by the module");
        SpyVelion spy;
        ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
        KsRequest* request = spy.CreateRequest();
        spy.SetService(request, "a service name longer than any small-string buffer");
        for (const char* question : {"a", "b"}) {
            spy.AddQuestion(request, question);
        }
        Destroyer destroyer{&spy, request};
        if (callback) {
            spy.SetCallback(request, &Destroyer::Callback, &destroyer);
        }
        LogCapture log;
        ASSERT_EQ(spy.Ask(request), 0);
        EXPECT_EQ(spy.destroyed, 1);
        EXPECT_EQ(spy.Live(), 0u);
        EXPECT_EQ(fake::calls().changedReads, 0);
        EXPECT_EQ(fake::LiveResponses(), 0u);
    }
}

// The callback asks again with the same request while the first call is still running, and the
// second completion keeps the request or destroys it: each call holds the request to its end
// (the library reads the record after each completion), and the request goes only once every
// call has returned and its owner let go. An ask that took the first call's hold for its own
// frees the request under the caller (the address sanitizer build shows the late read).
TEST_F(VelionAskAsync, AnAskFromTheCompletionHoldsTheRequestBesideTheCallStillRunning) {
    fake::script().completeInline = true;
    struct Asker {
        SpyVelion* spy;
        KsRequest* request;
        bool destroyLast;
        int completions = 0;
        int32_t againCode = -1;
        static void Callback(ResponseRecord* response, void* context) {
            auto* asker = static_cast<Asker*>(context);
            asker->spy->FreeResponse(response);
            if (++asker->completions == 1) {
                asker->againCode = asker->spy->Ask(asker->request);
            } else if (asker->destroyLast) {
                asker->spy->DestroyRequest(asker->request);
            }
        }
    };
    for (const bool destroyLast : {false, true}) {
        SCOPED_TRACE(destroyLast ? "the second completion destroys" : "the request stays the owner's");
        SpyVelion spy;
        ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
        KsRequest* request = spy.CreateRequest();
        spy.SetService(request, "a service name longer than any small-string buffer");
        for (const char* question : {"a", "b"}) {
            spy.AddQuestion(request, question);
        }
        Asker asker{&spy, request, destroyLast};
        spy.SetCallback(request, &Asker::Callback, &asker);
        ASSERT_EQ(spy.Ask(request), 0);
        EXPECT_EQ(asker.completions, 2);
        EXPECT_EQ(asker.againCode, 0);
        EXPECT_EQ(fake::calls().changedReads, 0);
        if (!destroyLast) {
            // Still whole: asked once more, then let go.
            EXPECT_EQ(RecordOf(request).questions, (std::vector<std::string>{Bytes("a\0"), Bytes("b\0")}));
            ASSERT_EQ(spy.Ask(request), 0);
            EXPECT_EQ(asker.completions, 3);
            spy.DestroyRequest(request);
        }
        EXPECT_EQ(spy.destroyed, 1);
        EXPECT_EQ(spy.Live(), 0u);
        EXPECT_EQ(spy.Faults(), 0);
        EXPECT_EQ(fake::calls().changedReads, 0);
        EXPECT_EQ(fake::LiveResponses(), 0u);
    }
}

// The callback adds questions to the request while the library call still reads the record:
// the arrays the record borrowed stay as they were until the call is over, and the request
// asks with every question afterwards.
TEST_F(VelionAskAsync, QuestionsAddedByTheCallbackLeaveTheRecordInUseAsItWas) {
    fake::script().completeInline = true;
    struct Adder {
        SpyVelion* spy;
        KsRequest* request;
        static void Callback(ResponseRecord* response, void* context) {
            const auto* adder = static_cast<Adder*>(context);
            adder->spy->FreeResponse(response);
            for (const char* question : {"c", "d", "e", "f", "g"}) {
                adder->spy->AddQuestion(adder->request, question);
            }
        }
    };
    SpyVelion spy;
    ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
    KsRequest* request = spy.CreateRequest();
    spy.SetService(request, "s");
    spy.AddQuestion(request, "a");
    spy.AddQuestion(request, "b");
    Adder adder{&spy, request};
    spy.SetCallback(request, &Adder::Callback, &adder);
    ASSERT_EQ(spy.Ask(request), 0);
    EXPECT_EQ(fake::calls().changedReads, 0);
    EXPECT_EQ(RecordOf(request).questions,
              (std::vector<std::string>{Bytes("a\0"), Bytes("b\0"), Bytes("c\0"), Bytes("d\0"), Bytes("e\0"),
                                        Bytes("f\0"), Bytes("g\0")}));
    spy.DestroyRequest(request);
    EXPECT_EQ(spy.Live(), 0u);
    EXPECT_EQ(fake::LiveResponses(), 0u);
}

TEST_F(VelionAskAsync, ARefusedAskLeavesTheRequestTheCallers) {
    // Only the asynchronous entry fails, so the synchronous ask further down can still succeed
    // with the same request.
    fake::script().asyncCode = 9;
    KsRequest* request = NewRequest("s", {"a", "b"});
    Delivery delivery;
    session->SetCallback(request, &Deliver, &delivery);
    LogCapture log;
    EXPECT_EQ(session->Ask(request), 9);
    // Draining first makes the zeros below meaningful: no completion is still waiting to run.
    workers.Drain();
    EXPECT_EQ(fake::calls().completions, 0);
    EXPECT_EQ(delivery.calls, 0);
    const std::vector<std::string> errors = {"[               Velion::Ask ] error 9 : fake library text"};
    EXPECT_EQ(Select(log.Finish(), kErrorLine), errors);

    // Still whole and still the caller's.
    session->AddQuestion(request, "c");
    ResponseRecord* response = nullptr;
    ASSERT_EQ(session->Ask(request, &response), 0);
    EXPECT_EQ(session->GetStatus(response), 103);
    session->FreeResponse(response);
    session->DestroyRequest(request);
}

TEST_F(VelionAskAsync, ResultCodesBeforeTheLibrary) {
    EXPECT_EQ(session->Ask(nullptr), KS_ASK_NO_RECORD);
    KsRequest* request = NewRequest("s", {});
    // Cleared only after the request has been built, so the refusal can come only from the missing
    // entry.
    table.ksvelion_ask_async = nullptr;
    EXPECT_EQ(session->Ask(request), KS_ASK_UNBOUND);
    EXPECT_EQ(fake::calls().askAsync, 0);
    session->DestroyRequest(request);
}

TEST_F(VelionAskAsync, OnlyTheRequestIsTraced) {
    KsRequest* request = NewRequest("svc", {"x"});
    Delivery delivery;
    session->SetCallback(request, &Deliver, &delivery);
    LogCapture log;
    // A callback is set, so the response survives the completion and a trace of it would have been
    // possible; the exact comparison below shows that there is none.
    ASSERT_EQ(session->Ask(request), 0);
    workers.Drain();
    EXPECT_EQ(fake::calls().handle, fake::kHandle);
    EXPECT_EQ(log.Finish(), WithPrefix(kTraceLine, {
                                                       "<request>",
                                                       "    <service>svc</service>",
                                                       "    <timeout>2000</timeout>",
                                                       "    <questions>1</questions>",
                                                       "    <question    2> 78 00</question>",
                                                       "</request>",
                                                   }));
    session->FreeResponse(delivery.response);
    session->DestroyRequest(request);
}

TEST_F(VelionAskAsync, ACallbackThatThrowsDoesNotEscapeTheCompletion) {
    KsRequest* request = NewRequest("s", {});
    // Static because a lambda converts to a plain function pointer only if it captures nothing,
    // and the context is left null here.
    static ResponseRecord* s_response;
    session->SetCallback(
        request,
        [](ResponseRecord* response, void*) {
            s_response = response;
            throw std::runtime_error("host callback failed");
        },
        nullptr);
    ASSERT_EQ(session->Ask(request), 0);
    workers.Drain();
    // The exception must stop inside the module, since the library that calls the completion
    // cannot be expected to handle it.
    EXPECT_EQ(fake::calls().completions, 1);
    // Throwing does not hand ownership back: the module has neither freed the response nor
    // destroyed the request, so both are released here.
    session->FreeResponse(s_response);
    session->DestroyRequest(request);
}

// Calls the completion directly, as the library would, to reach states that an ordinary ask does
// not produce.
TEST_F(VelionAsk, TheCompletionDoesNothingWithoutARequestOrABoundOwner) {
    ResponseRecord response{};
    Velion::OnAskCompleted(&response, nullptr);

    // The library was loaded again while the ask was pending, which unbinds the owner: nothing
    // can be freed.
    uint64_t loads = 1;
    IVelion* owner = CreateVelion(u"ivelion.1", &table, &loads);
    ASSERT_NE(owner, nullptr);
    KsRequest* request = owner->CreateRequest();
    owner->AddQuestion(request, "a");
    // From 1 to 2 after creation, which is what unbinds the owner.
    ++loads;
    Velion::OnAskCompleted(&response, request);
    EXPECT_EQ(fake::calls().freeResponse, 0);
    owner->DestroyRequest(request);  // still alive: it was not destroyed
    owner->Release();
}

TEST_F(VelionAsk, TheCompletionHandsBackAResponseItGotAndStillDestroys) {
    struct Case {
        const char* what;
        bool freeEntry;
        bool response;
        int frees;
    };
    // A library is never handed a null response to free.
    const Case cases[] = {{"no free entry", false, true, 0}, {"no response", true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        table = fake::Table();
        if (!c.freeEntry) {
            table.ksvelion_free_response = nullptr;
        }
        SpyVelion spy;
        ASSERT_TRUE(spy.Create_(&table, &kOnlyLoad));
        KsRequest* request = spy.CreateRequest();
        ResponseRecord response{};
        Velion::OnAskCompleted(c.response ? &response : nullptr, request);
        EXPECT_EQ(fake::calls().freeResponse, c.frees);
        EXPECT_EQ(spy.destroyed, 1);
    }
}

// ---- push ---------------------------------------------------------------------------------

TEST_F(VelionAsk, PushInfoHandsOverTheRecordAndHidesLibraryErrors) {
    // The result of a push has nowhere to go, because PushInfo returns nothing; the test shows
    // that it is not logged either.
    fake::script().pushCode = 11;
    KsRequest* request = session->CreateRequest();
    LogCapture log;
    session->PushInfo(request);
    ASSERT_EQ(fake::calls().push, 1);
    EXPECT_EQ(fake::calls().handle, fake::kHandle);
    const fake::SeenRecord seen = fake::Records().at(0);
    // An untouched request is handed over as a complete record: no questions, null data, an empty
    // service name and the timeout of 2000.
    EXPECT_EQ(seen.count, 0u);
    EXPECT_EQ(seen.data, nullptr);
    EXPECT_EQ(seen.lengths, 0u);
    EXPECT_EQ(seen.service, "");
    EXPECT_EQ(seen.timeout, 2000);
    // Since no error line is written, the library is not asked for the text of code 11.
    EXPECT_EQ(fake::calls().text, 0);

    const std::vector<std::string> lines = log.Finish();
    EXPECT_TRUE(Select(lines, kErrorLine).empty());
    // The comparison is exact, so a push leaves the request's trace and nothing else.
    EXPECT_EQ(lines,
              WithPrefix(kTraceLine, {"<request>", "    <service></service>", "    <timeout>2000</timeout>",
                                      "    <questions>0</questions>", "</request>"}));
    session->DestroyRequest(request);
}

TEST_F(VelionAsk, PushInfoOfSeveralQuestionsLeavesTheRequestUnchanged) {
    KsRequest* request = NewRequest("svc", {"a", "bb", "ccc"});
    // Taken before the push, so that both what the library saw and what the request holds
    // afterwards can be checked against it.
    const fake::SeenRecord before = RecordOf(request);
    session->PushInfo(request);
    fake::SeenRecord seen = fake::Records().at(0);
    EXPECT_EQ(seen.questions, before.questions);
    EXPECT_EQ(RecordOf(request).questions, before.questions);
    session->DestroyRequest(request);
}

TEST_F(VelionAsk, PushInfoDoesNothingWithoutARequestOrABinding) {
    session->PushInfo(nullptr);
    KsRequest* request = NewRequest("s", {});
    table.ksvelion_push_info = nullptr;
    session->PushInfo(request);
    // One check covers both calls above: the one without a request and the one without an entry.
    EXPECT_EQ(fake::calls().push, 0);
    session->DestroyRequest(request);
}

}  // namespace
}  // namespace ks::test
