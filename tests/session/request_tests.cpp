// Requests, their questions and their records, and the reading of responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace ks::test {
namespace {

// Gives each test a new session and one request without questions. The base SetUp has to run
// first, because it fills the table that Open binds the session to.
class VelionRequest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        session = Open();
        ASSERT_NE(session, nullptr);
        request = session->CreateRequest();
        ASSERT_NE(request, nullptr);
    }
    // Also runs when SetUp stopped early, hence the null test. The request goes before the
    // session, whose method is needed to destroy it.
    void TearDown() override {
        if (session != nullptr) {
            session->DestroyRequest(request);
            session->Release();
        }
    }

    IVelion* session = nullptr;
    KsRequest* request = nullptr;
};

TEST_F(VelionRequest, AFreshRequestGivesAnEmptyRecord) {
    RequestRecord record;
    std::memset(&record, 0xA5, sizeof record);
    ASSERT_TRUE(FillRequestRecord(ToRequest(request), record));
    ASSERT_NE(record.service, nullptr);
    EXPECT_STREQ(record.service, "");
    EXPECT_EQ(record.timeout, 2000);
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.lengths, 0u);
    EXPECT_EQ(ToRequest(request)->_pOwner, session);
    EXPECT_EQ(ToRequest(request)->_pfnCallback, nullptr);
    EXPECT_EQ(ToRequest(request)->_pContext, nullptr);
}

// Failure still overwrites the record: after the 0xA5 fill every field must read zero or null, so
// a caller that ignores the result finds no stale pointers.
TEST_F(VelionRequest, ANullRequestGivesNoRecordAndAZeroedOne) {
    RequestRecord record;
    std::memset(&record, 0xA5, sizeof record);
    EXPECT_FALSE(FillRequestRecord(nullptr, record));
    EXPECT_EQ(record.service, nullptr);
    EXPECT_EQ(record.timeout, 0);
    EXPECT_EQ(record.count, 0u);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_EQ(record.lengths, 0u);
}

TEST_F(VelionRequest, TheTimeoutIsStoredWithoutAnyCheck) {
    for (const int32_t timeout : {0, -1, INT32_MIN, INT32_MAX, 7}) {
        session->SetTimeout(request, timeout);
        EXPECT_EQ(RecordOf(request).timeout, timeout);
    }
    // Nothing can be read back without a request; the call only has to return.
    session->SetTimeout(nullptr, 5);
}

// The text overloads store the terminator as part of the question, so narrow "abc" takes 4 bytes
// and wide "abc" 8, while the byte overload stores exactly what it is given. Bytes drops only the
// literal's implicit zero, so the \0 written out in each expected text is the stored terminator.
TEST_F(VelionRequest, QuestionsCarryExactlyTheirBytes) {
    struct Case {
        const char* what;
        std::function<void(IVelion*, KsRequest*)> add;
        std::string bytes;
    };
    // Starts with a zero byte, so a length found by searching for a terminator would come out as 0
    // instead of 3.
    const uint8_t raw[] = {0x00, 0xff, 0x10};
    // In the non-ASCII case U+00E9 is the unit 00E9, stored e9 00, and U+1F600 is the pair D83D
    // DE00, stored 3d d8 00 de; two zero bytes end it.
    const Case cases[] = {
        {"narrow abc", [](IVelion* s, KsRequest* r) { s->AddQuestion(r, "abc"); }, Bytes("abc\0")},
        {"wide abc", [](IVelion* s, KsRequest* r) { s->AddQuestion(r, u"abc"); }, Bytes("a\0b\0c\0\0\0")},
        {"empty narrow", [](IVelion* s, KsRequest* r) { s->AddQuestion(r, ""); }, Bytes("\0")},
        {"empty wide", [](IVelion* s, KsRequest* r) { s->AddQuestion(r, u""); }, Bytes("\0\0")},
        // Wide text is stored as its UTF-16LE units, not converted.
        {"wide non-ASCII", [](IVelion* s, KsRequest* r) { s->AddQuestion(r, u"\u00e9\U0001F600"); },
         Bytes("\xe9\x00\x3d\xd8\x00\xde\x00\x00")},
        {"bytes", [&](IVelion* s, KsRequest* r) { EXPECT_TRUE(s->AddQuestion(r, raw, sizeof raw)); },
         Bytes("\x00\xff\x10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new request per case keeps the count at 1 and puts the question under test at index 0.
        KsRequest* fresh = session->CreateRequest();
        c.add(session, fresh);
        const fake::SeenRecord record = RecordOf(fresh);
        ASSERT_EQ(record.count, 1u);
        EXPECT_EQ(record.questions[0], c.bytes);
        session->DestroyRequest(fresh);
    }
}

TEST_F(VelionRequest, RefusedQuestionsLeaveTheListUnchanged) {
    const char byte = 'x';
    // One accepted question comes first, so the final count of 1 shows that the refused calls
    // neither added a question nor removed this one.
    ASSERT_TRUE(session->AddQuestion(request, &byte, 1));
    EXPECT_FALSE(session->AddQuestion(request, &byte, 0));
    // The casts pick the overload; a bare nullptr would fit several pointer types.
    EXPECT_FALSE(session->AddQuestion(request, static_cast<const void*>(nullptr), 1));
    EXPECT_FALSE(session->AddQuestion(nullptr, &byte, 1));
    session->AddQuestion(request, static_cast<const char*>(nullptr));
    session->AddQuestion(request, static_cast<const char16_t*>(nullptr));
    session->AddQuestion(nullptr, "text");
    session->AddQuestion(nullptr, u"text");
    EXPECT_EQ(RecordOf(request).count, 1u);
}

TEST_F(VelionRequest, AQuestionIsAPrivateCopy) {
    char buffer[] = "first";
    // sizeof includes the terminator, so six bytes are stored.
    ASSERT_TRUE(session->AddQuestion(request, buffer, sizeof buffer));
    // The new text has the same length as the old and fits the buffer. Had the request kept the
    // pointer, it would now read "later".
    std::strcpy(buffer, "later");
    EXPECT_EQ(RecordOf(request).questions[0], Bytes("first\0"));
}

TEST_F(VelionRequest, OneQuestionIsInlineAndMoreGoThroughArraysInOrder) {
    session->AddQuestion(request, "one");
    RequestRecord record;
    ASSERT_TRUE(FillRequestRecord(ToRequest(request), record));
    const Question& first = ToRequest(request)->_questions[0];
    EXPECT_EQ(record.count, 1u);
    EXPECT_EQ(record.data, first._pData.get());
    EXPECT_EQ(record.lengths, 4u);

    session->AddQuestion(request, "two!");
    session->AddQuestion(request, u"3");
    ASSERT_TRUE(FillRequestRecord(ToRequest(request), record));
    ASSERT_EQ(record.count, 3u);
    const uint32_t lengths[] = {4, 5, 4};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(KsRequestItem(&record, i, &data, &length));
        EXPECT_EQ(data, ToRequest(request)->_questions[i]._pData.get()) << i;
        EXPECT_EQ(length, lengths[i]) << i;
    }
    EXPECT_EQ(record.service, ToRequest(request)->_service.c_str());
}

TEST_F(VelionRequest, GetAnswerReadsTheInlineAndTheArrayForms) {
    const char one[] = "only";
    // The inline form has the data pointer and the byte count directly in the record; 4 leaves out
    // the terminator.
    ResponseRecord single{0, 1, one, 4};

    const char a[] = "A", b[] = "BB", c[] = "CCC";
    const void* pointers[] = {a, b, c};
    uint32_t lengths[] = {1, 2, 3};
    // With several answers both fields hold array addresses, so the lengths pointer is cast to fit
    // the integer field.
    ResponseRecord triple{0, 3, pointers, reinterpret_cast<uintptr_t>(lengths)};
    // The arrays are usable and index 0 would be in range for them, so only the negative count can
    // cause the refusal.
    ResponseRecord negative{0, -2, pointers, reinterpret_cast<uintptr_t>(lengths)};
    ResponseRecord none{0, 0, nullptr, 0};

    struct Case {
        const char* what;
        const ResponseRecord* response;
        int32_t index;
        int32_t result;
        std::string bytes;
    };
    // Success returns the index asked for, not zero: the last of three gives 2. An index below
    // zero or at the count gives -1.
    const Case cases[] = {
        {"inline", &single, 0, 0, "only"},        {"inline at count", &single, 1, -1, ""},
        {"first of three", &triple, 0, 0, "A"},   {"last of three", &triple, 2, 2, "CCC"},
        {"at count", &triple, 3, -1, ""},         {"negative index", &triple, -1, -1, ""},
        {"negative count", &negative, 0, -1, ""}, {"no answers", &none, 0, -1, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(&k);  // anything but null
        // Starts at a value no case expects, so the zero checked after a refusal must have been
        // written by the call.
        uint32_t length = 99;
        EXPECT_EQ(session->GetAnswer(k.response, k.index, &data, &length), k.result);
        if (k.result < 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0u);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), k.bytes);
        }
    }
}

// Differs from an index out of range, which clears both outputs: when the response or either
// address is null, the outputs that were given keep their values.
TEST_F(VelionRequest, GetAnswerWithANullAddressWritesNothing) {
    const char one[] = "x";
    ResponseRecord single{0, 1, one, 1};
    const uint8_t sentinel = 0;
    // A real address rather than null, so that clearing the pointer would show.
    const uint8_t* data = &sentinel;
    uint32_t length = 99;
    EXPECT_EQ(session->GetAnswer(&single, 0, nullptr, &length), -1);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(session->GetAnswer(&single, 0, &data, nullptr), -1);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(session->GetAnswer(nullptr, 0, &data, &length), -1);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(length, 99u);
}

// A result of -1 is ambiguous: it stands for a null response, and is also passed through unchanged
// when the response carries that status.
TEST_F(VelionRequest, GetStatusGivesTheStatusOrMinusOneForNull) {
    EXPECT_EQ(session->GetStatus(nullptr), -1);
    for (const int32_t status : {0, 1, -1, INT32_MIN, 404}) {
        const ResponseRecord response{status, 0, nullptr, 0};
        EXPECT_EQ(session->GetStatus(&response), status);
    }
}

// Only its address is compared; these tests never run it.
void SomeCallback(ResponseRecord*, void*) {}

TEST_F(VelionRequest, SetCallbackStoresBothAndANullCallbackClears) {
    int context = 0, other = 0;
    session->SetCallback(request, &SomeCallback, &context);
    EXPECT_EQ(ToRequest(request)->_pfnCallback, &SomeCallback);
    EXPECT_EQ(ToRequest(request)->_pContext, &context);
    // Null clears the callback alone; the context that comes with it still replaces the old one.
    session->SetCallback(request, nullptr, &other);
    EXPECT_EQ(ToRequest(request)->_pfnCallback, nullptr);
    EXPECT_EQ(ToRequest(request)->_pContext, &other);
    session->SetCallback(nullptr, &SomeCallback, &context);
}

TEST_F(VelionRequest, AWideServiceIsStoredAsUtf8) {
    struct Case {
        const char* what;
        std::u16string wide;
        std::string utf8;
    };
    // U+20AC becomes e2 82 ac, and the pair for U+1F600 is joined into the four bytes f0 9f 98 80.
    // Each unpaired surrogate turns into ef bf bd, the replacement character, and the text around
    // it is kept. One expected literal is split before "b" because the hex escape would otherwise
    // take that letter as another digit.
    const Case cases[] = {
        {"ASCII", u"svc.lookup", "svc.lookup"},
        {"Latin", u"d\u00e9j\u00e0", "d\xc3\xa9j\xc3\xa0"},
        {"three bytes", u"\u20ac", "\xe2\x82\xac"},
        {"outside the BMP", u"a\U0001F600z", "a\xf0\x9f\x98\x80z"},
        {"unpaired high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xef\xbf\xbd"
         "b"},
        {"unpaired low surrogate", std::u16string{char16_t(0xDC00)}, "\xef\xbf\xbd"},
        {"high surrogate at the end", std::u16string{u'x', char16_t(0xDBFF)}, "x\xef\xbf\xbd"},
        {"empty", u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set first so that the empty case proves a replacement; a new request's service is empty
        // already.
        session->SetService(request, "previous");
        session->SetService(request, c.wide.c_str());
        EXPECT_EQ(RecordOf(request).service, c.utf8);
    }
}

TEST_F(VelionRequest, ANarrowServiceIsStoredAsItsBytes) {
    // ff and fe never occur in valid UTF-8, so getting them back shows that narrow text is neither
    // checked nor converted.
    session->SetService(request, "\xff\xfe raw \x01");
    EXPECT_EQ(RecordOf(request).service, "\xff\xfe raw \x01");
    // A null text is ignored rather than taken as empty, so the earlier service must survive both
    // calls.
    session->SetService(request, static_cast<const char*>(nullptr));
    session->SetService(request, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(RecordOf(request).service, "\xff\xfe raw \x01");
    session->SetService(nullptr, "x");
    session->SetService(nullptr, u"x");
}

TEST_F(VelionRequest, DestroyingNullLeavesTheSessionsRequestsAlone) {
    session->AddQuestion(request, "kept");
    session->DestroyRequest(nullptr);
    // Comparing the whole list checks the number of questions and their bytes at once.
    EXPECT_EQ(RecordOf(request).questions, std::vector<std::string>{Bytes("kept\0")});
}

}  // namespace
}  // namespace ks::test
