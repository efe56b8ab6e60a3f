// What the session allocates, counted by a global operator new of this program, and how it
// behaves when an allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "log_capture.h"
#include "session_fixture.h"

namespace {

// Counting is per thread and only inside a Counting scope, so gtest's own allocations and
// those of other threads stay out of the figures.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_frees = 0;
thread_local long t_failAt = 0;  // the allocation (from 1) that fails; 0: none

void* Allocate(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
        if (t_allocations == t_failAt) {
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void Free(void* p) noexcept {
    if (p != nullptr && t_counting) {
        ++t_frees;
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

namespace ks::test {
namespace {

struct Counts {
    long allocations;
    long frees;
};

// Counts the allocations of body on this thread; failAt makes that allocation throw.
template <class Body>
Counts Counted(Body&& body, long failAt = 0) {
    t_allocations = t_frees = 0;
    t_failAt = failAt;
    t_counting = true;
    body();
    t_counting = false;
    t_failAt = 0;
    return {t_allocations, t_frees};
}

class VelionAlloc : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        fake::script().keepRecords = false;
        fake::script().response = &_response;  // the fake allocates nothing either
        session = Open();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session != nullptr) {
            session->Release();
        }
    }

    KsRequest* WithQuestions(int count) {
        KsRequest* request = session->CreateRequest();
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

TEST_P(VelionAllocLogOff, AskingInBothFormsAndPushingAtMostOneQuestionAllocatesNothing) {
    LogCapture log;
    log.Off(GetParam());
    table.ksvelion_ask_async = &CompleteAtOnce;
    int answered = 0;
    for (const int questions : {0, 1}) {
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
        EXPECT_EQ(fake::calls().push, questions + 1);
        EXPECT_EQ(answered, questions + 1);
        session->DestroyRequest(request);
    }
    EXPECT_TRUE(log.Finish().empty());
}

INSTANTIATE_TEST_SUITE_P(RuleOff, VelionAllocLogOff, ::testing::ValuesIn(kEveryRuleOff), RuleOffName);

TEST_F(VelionAlloc, TwoOrMoreQuestionsCostTwoArraysFreedBeforeTheAskReturns) {
    KsRequest* request = WithQuestions(3);
    const Counts counts = Counted([&] {
        ResponseRecord* response = nullptr;
        ASSERT_EQ(session->Ask(request, &response), 0);
    });
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.frees, 2);
    session->DestroyRequest(request);
}

TEST_F(VelionAlloc, WhenTheSecondArrayCannotBeHadTheFirstIsFreedAndNothingIsAsked) {
    KsRequest* request = WithQuestions(2);
    ResponseRecord sentinel{};
    ResponseRecord* out = &sentinel;
    Counts counts = Counted([&] { EXPECT_EQ(session->Ask(request, &out), -3); }, 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(counts.frees, 1);
    counts = Counted([&] { EXPECT_EQ(session->Ask(request), -3); }, 2);
    EXPECT_EQ(counts.frees, 1);
    counts = Counted([&] { session->PushInfo(request); }, 2);
    EXPECT_EQ(counts.frees, 1);
    EXPECT_EQ(fake::calls().ask + fake::calls().askAsync + fake::calls().push, 0);

    // Nothing of the request was lost on the way.
    ResponseRecord* response = nullptr;
    EXPECT_EQ(session->Ask(request, &response), 0);
    session->DestroyRequest(request);
}

TEST_F(VelionAlloc, AllocationFailuresStopAtTheSlot) {
    KsRequest* request = WithQuestions(1);
    Counted([&] { EXPECT_EQ(session->CreateRequest(), nullptr); }, 1);
    Counted([&] { EXPECT_EQ(CreateVelion(u"ivelion.1", &table), nullptr); }, 1);
    EXPECT_EQ(fake::calls().init, 1);  // only the fixture's own session

    // The copy of the bytes, then the growth of the list: the request keeps its one question.
    const Counts copy = Counted([&] { EXPECT_FALSE(session->AddQuestion(request, "abc", 3)); }, 1);
    const Counts list = Counted([&] { EXPECT_FALSE(session->AddQuestion(request, "abc", 3)); }, 2);
    EXPECT_EQ(copy.frees, 0);
    EXPECT_EQ(list.frees, 1);
    Counted([&] { session->AddQuestion(request, u"wide"); }, 1);
    EXPECT_EQ(RecordOf(request).count, 1u);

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
