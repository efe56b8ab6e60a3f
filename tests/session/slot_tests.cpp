// The session's table as a host built by another compiler sees it: every slot is called by
// its index through the object's table of function addresses, with the object first, never
// through the C++ class. A slot that moved, or an overload that took its sibling's place,
// shows here as a wrong effect.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "session_fixture.h"

namespace ks::test {
namespace {

using SlotRelease = void (*)(void* self);
using SlotSetOption = int32_t (*)(void* self, intptr_t option, intptr_t value);
using SlotPushInfo = void (*)(void* self, void* request);
using SlotAskAsync = int32_t (*)(void* self, void* request);
using SlotAsk = int32_t (*)(void* self, void* request, ResponseRecord** response);
using SlotCreateRequest = void* (*)(void* self);
using SlotDestroyRequest = void (*)(void* self, void* request);
using SlotSetTimeout = void (*)(void* self, void* request, int32_t timeout);
using SlotSetServiceWide = void (*)(void* self, void* request, const char16_t* service);
using SlotSetService = void (*)(void* self, void* request, const char* service);
using SlotSetCallback = void (*)(void* self, void* request, AnswerCallback callback, void* context);
using SlotAddQuestionWide = void (*)(void* self, void* request, const char16_t* text);
using SlotAddQuestionText = void (*)(void* self, void* request, const char* text);
using SlotAddQuestion = bool (*)(void* self, void* request, const void* data, uint32_t length);
using SlotFreeResponse = void (*)(void* self, ResponseRecord* response);
using SlotGetStatus = int32_t (*)(void* self, const ResponseRecord* response);
using SlotGetAnswer = int32_t (*)(void* self, const ResponseRecord* response, int32_t index,
                                  const uint8_t** data, uint32_t* length);

// The address in slot index of the object's table, read as plain data.
template <class Fn>
Fn Slot(void* object, int index) {
    // A polymorphic object with the usual layout starts with the pointer to its table, so the
    // first pointer-sized bytes of the object are the table's address. The object pointer must be
    // the interface's own address, since nothing adjusts it here.
    const void* const* table = nullptr;
    std::memcpy(&table, object, sizeof table);
    Fn fn = nullptr;
    // Copied as bytes because a data pointer cannot be portably cast to a function pointer. This
    // relies on both having the same size. Fn is not checked against the slot, so the caller must
    // pair the right type with the right index.
    std::memcpy(&fn, &table[index], sizeof fn);
    return fn;
}

struct Delivery {
    int calls = 0;
    ResponseRecord* response = nullptr;
    void* context = nullptr;
};

// The context is both the place to write to and a value to check: storing it lets the test see
// that the pointer came through unchanged.
void Deliver(ResponseRecord* response, void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    delivery->calls++;
    delivery->response = response;
    delivery->context = context;
}

using VelionSlots = SessionTest;

// One request goes through all the slots in turn, and the later checks build on what the earlier
// slots set, so the order of the calls matters.
TEST_F(VelionSlots, EverySlotByIndexDoesItsOwnWork) {
    // With this set the callback has run by the time the asynchronous ask returns, so the results
    // can be checked at once without waiting.
    fake::script().completeInline = true;
    void* session = Open();
    ASSERT_NE(session, nullptr);

    void* request = Slot<SlotCreateRequest>(session, KS_VELION_SLOT_CREATE_REQUEST)(session);
    ASSERT_NE(request, nullptr);
    Slot<SlotSetTimeout>(session, KS_VELION_SLOT_SET_TIMEOUT)(session, request, 1234);
    Slot<SlotSetService>(session, KS_VELION_SLOT_SET_SERVICE)(session, request, "narrow");
    // Checked before the wide setter replaces it; the ask further down shows only the last service
    // set. Swapped setters would be noticed at one of the two places.
    EXPECT_EQ(RecordOf(static_cast<KsRequest*>(request)).service, "narrow");
    Slot<SlotSetServiceWide>(session, KS_VELION_SLOT_SET_SERVICE_WIDE)(session, request, u"wide");
    Slot<SlotAddQuestionWide>(session, KS_VELION_SLOT_ADD_QUESTION_WIDE)(session, request, u"ab");
    Slot<SlotAddQuestionText>(session, KS_VELION_SLOT_ADD_QUESTION_TEXT)(session, request, "c");
    const uint8_t bytes[] = {7, 8, 9};
    EXPECT_TRUE(Slot<SlotAddQuestion>(session, KS_VELION_SLOT_ADD_QUESTION)(session, request, bytes, 3));
    // A length of zero is refused and adds nothing, which is why the ask below sees three
    // questions and not four.
    EXPECT_FALSE(Slot<SlotAddQuestion>(session, KS_VELION_SLOT_ADD_QUESTION)(session, request, bytes, 0));

    ResponseRecord* response = nullptr;
    ASSERT_EQ(Slot<SlotAsk>(session, KS_VELION_SLOT_ASK)(session, request, &response), 0);
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(fake::Records().size(), 1u);
    // Taken as a copy, so the checks do not depend on the fake's list while later calls go on
    // using the library.
    const fake::SeenRecord asked = fake::Records().at(0);
    EXPECT_EQ(asked.service, "wide");
    EXPECT_EQ(asked.timeout, 1234);
    // The text forms include their terminator: u"ab" becomes six bytes, two per unit with the low
    // byte first, and "c" becomes two. The raw form is sent as its three bytes alone.
    EXPECT_EQ(asked.questions, (std::vector<std::string>{Bytes("a\0b\0\0\0"), Bytes("c\0"), "\x07\x08\x09"}));

    // The fake answers with 100 plus the number of questions, here 100 + 3.
    EXPECT_EQ(Slot<SlotGetStatus>(session, KS_VELION_SLOT_GET_STATUS)(session, response), 103);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // A found answer returns its own index. Index 1 is the second question echoed back, two bytes
    // long with its terminator.
    EXPECT_EQ(Slot<SlotGetAnswer>(session, KS_VELION_SLOT_GET_ANSWER)(session, response, 1, &data, &length),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), Bytes("c\0"));
    Slot<SlotFreeResponse>(session, KS_VELION_SLOT_FREE_RESPONSE)(session, response);
    EXPECT_EQ(fake::calls().freeResponse, 1);
    EXPECT_EQ(fake::calls().freed, response);

    Slot<SlotPushInfo>(session, KS_VELION_SLOT_PUSH_INFO)(session, request);
    EXPECT_EQ(fake::calls().push, 1);
    // Still 1 from the ask above, so the push did not go through the ask entry.
    EXPECT_EQ(fake::calls().ask, 1);

    Delivery delivery;
    // The same request is used a third time. With a callback set it stays with the host after
    // completion, which is why it can still be destroyed at the end.
    Slot<SlotSetCallback>(session, KS_VELION_SLOT_SET_CALLBACK)(session, request, &Deliver, &delivery);
    ASSERT_EQ(Slot<SlotAskAsync>(session, KS_VELION_SLOT_ASK_ASYNC)(session, request), 0);
    EXPECT_EQ(fake::calls().askAsync, 1);
    EXPECT_EQ(delivery.calls, 1);
    EXPECT_EQ(delivery.context, &delivery);
    ASSERT_NE(delivery.response, nullptr);
    EXPECT_EQ(Slot<SlotGetStatus>(session, KS_VELION_SLOT_GET_STATUS)(session, delivery.response), 103);
    // A response delivered to a callback belongs to the host, which frees it just as it frees one
    // from a synchronous ask.
    Slot<SlotFreeResponse>(session, KS_VELION_SLOT_FREE_RESPONSE)(session, delivery.response);
    EXPECT_EQ(fake::LiveResponses(), 0u);

    // Differs from the -1 that a missing entry gives, so the value can only have come from the
    // library.
    fake::script().setOptionResult = -77;
    EXPECT_EQ(Slot<SlotSetOption>(session, KS_VELION_SLOT_SET_OPTION)(session, 5, 6), -77);
    EXPECT_EQ(fake::calls().option, 5);
    EXPECT_EQ(fake::calls().value, 6);

    Slot<SlotDestroyRequest>(session, KS_VELION_SLOT_DESTROY_REQUEST)(session, request);
    // Destroying a request leaves the library session open; only Release closes it.
    EXPECT_EQ(fake::calls().uninit, 0);
    Slot<SlotRelease>(session, KS_VELION_SLOT_RELEASE)(session);
    EXPECT_EQ(fake::calls().uninit, 1);
    EXPECT_EQ(fake::calls().uninitHandle, fake::kHandle);
    EXPECT_EQ(fake::BadFrees(), 0);
}

}  // namespace
}  // namespace ks::test
