// What the session allocates, counted by the global operator new that this program replaces,
// and how it behaves when an allocation fails.
#include <gtest/gtest.h>

#include <cstdint>

#include "counting_allocator.h"
#include "log_capture.h"
#include "session_fixture.h"

namespace ks::test {
namespace {

// Both figures are differences between two readings of the thread's counters, so what the fixture
// or an earlier measurement allocated does not enter into them.
struct Counts {
    long allocations;
    long frees;
};

// Counts the allocations of body on this thread; failAt makes that allocation fail.
template <class Body>
Counts Counted(Body&& body, long failAt = 0) {
    // The readings come before the failure is armed and before body runs, so the differences cover
    // body alone.
    const uint64_t allocations = ThreadAllocations();
    const uint64_t frees = ThreadFrees();
    // failAt counts from 1 within body: 1 fails its first allocation, 2 lets the first through and
    // fails the second, and 0 arms nothing.
    FailThreadAllocation(static_cast<uint64_t>(failAt));
    body();
    // Disarmed even when body made fewer allocations than failAt; otherwise the failure would
    // strike a later allocation of the test itself. A fatal assertion in body only returns from
    // the lambda, so this line is still reached.
    FailThreadAllocation(0);
    return {static_cast<long>(ThreadAllocations() - allocations), static_cast<long>(ThreadFrees() - frees)};
}

class VelionAlloc : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Keeping a copy of each record would allocate on the measured thread and spoil the
        // counts.
        fake::script().keepRecords = false;
        fake::script().response = &_response;  // the fake allocates nothing either
        session = Open();
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // for null.
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session != nullptr) {
            session->Release();
        }
    }

    KsRequest* WithQuestions(int count) {
        KsRequest* request = session->CreateRequest();
        // The name has to live on the heap, so an ask that copied it would show up as an
        // allocation.
        session->SetService(request, "a service name longer than any small-string buffer");
        for (int i = 0; i < count; ++i) {
            session->AddQuestion(request, "question");
        }
        return request;
    }

    IVelion* session = nullptr;

private:
    const char _answer[4] = "abc";
    ResponseRecord _response{200, 1, _answer, 3};
};

class VelionAllocLogOff : public VelionAlloc, public ::testing::WithParamInterface<RuleOff> {};

// The asynchronous form completes at once with a response of the test's (the fake's own
// completions allocate), into a callback that keeps the request.
int32_t CompleteAtOnce(SessionHandle, const RequestRecord*, KsCompletion completion, void* context) {
    static ResponseRecord response{};
    completion(&response, context);
    return 0;
}

TEST_P(VelionAllocLogOff, AskingInBothFormsAndPushingAllocatesNothingWhateverTheQuestions) {
    LogCapture log;
    log.Off(GetParam());
    table.ksvelion_ask_async = &CompleteAtOnce;
    int answered = 0;
    int asked = 0;
    // The request keeps its record's arrays as questions are added: an ask builds nothing.
    for (const int questions : {0, 1, 2, 16}) {
        SCOPED_TRACE(questions);
        KsRequest* request = WithQuestions(questions);
        session->SetCallback(
            request, [](ResponseRecord*, void* context) { ++*static_cast<int*>(context); }, &answered);
        const Counts counts = Counted([&] {
            ASSERT_EQ(session->Ask(request), 0);
            ResponseRecord* response = nullptr;
            ASSERT_EQ(session->Ask(request, &response), 0);
            EXPECT_EQ(session->GetStatus(response), 200);
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(session->GetAnswer(response, 0, &data, &length), 0);
            session->FreeResponse(response);
            session->PushInfo(request);
        });
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        ++asked;
        EXPECT_EQ(fake::calls().push, asked);
        EXPECT_EQ(answered, asked);
        session->DestroyRequest(request);
    }
    EXPECT_TRUE(log.Finish().empty());
}

INSTANTIATE_TEST_SUITE_P(RuleOff, VelionAllocLogOff, ::testing::ValuesIn(kEveryRuleOff), RuleOffName);

TEST_F(VelionAlloc, AllocationFailuresStopAtTheSlot) {
    KsRequest* request = WithQuestions(1);
    Counted([&] { EXPECT_EQ(session->CreateRequest(), nullptr); }, 1);
    Counted([&] { EXPECT_EQ(CreateVelion(u"ivelion.1", &table, &kOnlyLoad), nullptr); }, 1);
    EXPECT_EQ(fake::calls().init, 1);  // only the fixture's own session

    // The copy of the bytes, then the growth of the list and of the record's two arrays: the
    // request keeps its one question, and its record stays whole.
    const Counts copy = Counted([&] { EXPECT_FALSE(session->AddQuestion(request, "abc", 3)); }, 1);
    const Counts list = Counted([&] { EXPECT_FALSE(session->AddQuestion(request, "abc", 3)); }, 2);
    EXPECT_EQ(copy.frees, 0);
    EXPECT_EQ(list.frees, 1);
    // The list has grown by now: the third allocation is the first array's growth, and once
    // that has grown too, the second's.
    for (const char* array : {"items", "lengths"}) {
        SCOPED_TRACE(array);
        Counted([&] { EXPECT_FALSE(session->AddQuestion(request, "abc", 3)); }, 3);
    }
    Counted([&] { session->AddQuestion(request, u"wide"); }, 1);
    EXPECT_EQ(RecordOf(request).questions, std::vector<std::string>{Bytes("question\0")});
    ASSERT_TRUE(session->AddQuestion(request, "abc", 3));
    EXPECT_EQ(RecordOf(request).questions, (std::vector<std::string>{Bytes("question\0"), "abc"}));

    const std::string before = RecordOf(request).service;
    Counted([&] { session->SetService(request, "another service name, far too long to be stored inline"); },
            1);
    Counted([&] { session->SetService(request, u"another service name, far too long to be stored inline"); },
            1);
    EXPECT_EQ(RecordOf(request).service, before);
    session->DestroyRequest(request);
}

}  // namespace
}  // namespace ks::test
