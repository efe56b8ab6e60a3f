// The session object: creation by name, binding through ksvelion_init, release, options,
// freeing responses, and a session whose table was cleared under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "session_fixture.h"

namespace ks::test {
namespace {

using VelionSession = SessionTest;

TEST_F(VelionSession, OnlyTheExactInterfaceNameMakesASession) {
    struct Case {
        const char* what;
        std::optional<std::u16string> name;
        bool accepted;
    };
    const Case cases[] = {
        {"exact", u"ivelion.1", true},
        {"capitals", u"IVELION.1", false},
        {"one capital", u"iVelion.1", false},
        {"one more", u"ivelion.10", false},
        {"one less", u"ivelion.", false},
        {"other version", u"ivelion.2", false},
        {"empty", u"", false},
        {"null", std::nullopt, false},
    };
    LogCapture log;
    int accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IVelion* session = CreateVelion(c.name ? c.name->c_str() : nullptr, &table, &kOnlyLoad);
        EXPECT_EQ(session != nullptr, c.accepted);
        if (session != nullptr) {
            ++accepted;
            session->Release();
        }
        EXPECT_EQ(fake::calls().init, accepted);
    }
    EXPECT_TRUE(log.Finish().empty());
}

// Each buffer ends right after the unit that tells it apart from the name; reading one unit
// further would be out of bounds (the address sanitizer build shows it).
TEST_F(VelionSession, ANameIsNotReadPastItsFirstDifferingUnit) {
    const std::vector<std::u16string> buffers = {
        u"x", u"ivelX",
        u"ivelion.1x",  // differs where the terminator belongs
    };
    for (const std::u16string& units : buffers) {
        auto exact = std::make_unique<char16_t[]>(units.size());
        std::copy(units.begin(), units.end(), exact.get());
        EXPECT_EQ(CreateVelion(exact.get(), &table, &kOnlyLoad), nullptr);
    }
    EXPECT_EQ(fake::calls().init, 0);
}

TEST_F(VelionSession, BindsOneLibrarySessionAndClosesItOnRelease) {
    IVelion* session = Open();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(fake::calls().init, 1);
    // The option itself does not matter here. The call makes the fake note which handle the
    // session passes on.
    EXPECT_EQ(session->SetOption(2, 3), 0);
    EXPECT_EQ(fake::calls().optionHandle, fake::kHandle);
    session->Release();
    EXPECT_EQ(fake::calls().uninit, 1);
    EXPECT_EQ(fake::calls().uninitHandle, fake::kHandle);
}

TEST_F(VelionSession, ACreatedSessionHoldsTheTableAndTheHandle) {
    SessionRef session(Open());
    // The accessors are not reached through the interface pointer, so the test casts down to the
    // concrete class. The table is compared by address: the session refers to the caller's table
    // and does not hold a copy.
    const auto* velion = static_cast<const Velion*>(session.get());
    EXPECT_EQ(velion->Table(), &table);
    EXPECT_EQ(velion->Handle(), fake::kHandle);
}

TEST_F(VelionSession, FailedInitGivesNullAndOneErrorLine) {
    struct Case {
        const char* what;
        SessionHandle leftBehind;
        int uninits;
    };
    // A handle that the failed init left set is closed with the half-made session.
    const Case cases[] = {{"no handle left", 0, 0}, {"handle left", fake::kHandle, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the counts of the case before, so it has to come ahead of the script lines, and
        // the checks below can use absolute numbers.
        fake::Reset();
        fake::script().initCode = 5;
        fake::script().initHandle = c.leftBehind;
        LogCapture log;
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(fake::calls().uninit, c.uninits);
        if (c.uninits > 0) {
            EXPECT_EQ(fake::calls().uninitHandle, c.leftBehind);
        }
        EXPECT_EQ(fake::calls().text, 1);
        EXPECT_EQ(fake::calls().textCode, 5);
        // The method name is right-aligned in 26 columns: eleven blanks and the fifteen characters
        // of Velion::Create_. The number after "error" is the code init returned.
        const std::vector<std::string> expected = {
            kErrorLine + "[           Velion::Create_ ] error 5 : fake library text"};
        EXPECT_EQ(log.Finish(), expected);
    }
}

// SessionTest is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second ::testing::Test base.
class VelionSessionRuleOff : public SessionTest, public ::testing::WithParamInterface<RuleOff> {};

TEST_P(VelionSessionRuleOff, FailedInitFetchesNoTextWhileTheRuleFails) {
    fake::script().initCode = 5;
    LogCapture log;
    log.Off(GetParam());
    EXPECT_EQ(Open(), nullptr);
    // The log rule affects only the report: init is still tried and its failure still gives null,
    // but the library is not asked for a text nobody would see.
    EXPECT_EQ(fake::calls().init, 1);
    EXPECT_EQ(fake::calls().text, 0);
    EXPECT_TRUE(log.Finish().empty());
}

INSTANTIATE_TEST_SUITE_P(RuleOff, VelionSessionRuleOff, ::testing::ValuesIn(kEveryRuleOff), RuleOffName);

TEST_F(VelionSession, AMissingLibraryTextPrintsAsNull) {
    struct Case {
        const char* what;
        bool textEntry;
    };
    const Case cases[] = {{"library gives null", true}, {"no text entry", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        fake::script().initCode = 5;
        fake::script().text = nullptr;
        if (!c.textEntry) {
            // The loop does not put this entry back itself, so the case without it comes last. A
            // missing entry must be handled like a null text, and both print "(null)".
            table.ksvelion_text = nullptr;
        }
        LogCapture log;
        EXPECT_EQ(Open(), nullptr);
        const std::vector<std::string> expected = {kErrorLine +
                                                   "[           Velion::Create_ ] error 5 : (null)"};
        EXPECT_EQ(log.Finish(), expected);
    }
}

TEST_F(VelionSession, BindingFailsAtOnceWithoutATableOrItsInit) {
    LogCapture log;
    EXPECT_EQ(CreateVelion(u"ivelion.1", nullptr, &kOnlyLoad), nullptr);
    table.ksvelion_init = nullptr;
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(fake::calls().uninit, 0);
    EXPECT_TRUE(log.Finish().empty());
}

TEST_F(VelionSession, ABoundSessionIsNotBoundAgain) {
    SessionRef session(Open());
    VelionDll other = fake::Table();
    EXPECT_FALSE(static_cast<Velion*>(session.get())->Create_(&other, &kOnlyLoad));
    EXPECT_EQ(fake::calls().init, 1);
    EXPECT_EQ(static_cast<Velion*>(session.get())->Table(), &table);
}

TEST_F(VelionSession, ReleasingAZeroHandleDoesNotUninit) {
    // Init succeeds but yields handle 0. The session is still created, yet 0 means there is no
    // library session to close, so Release must skip uninit.
    fake::script().initHandle = 0;
    IVelion* session = Open();
    ASSERT_NE(session, nullptr);
    session->Release();
    EXPECT_EQ(fake::calls().uninit, 0);
}

TEST_F(VelionSession, SetOptionForwardsUnchangedAndReturnsTheLibraryResult) {
    struct Case {
        intptr_t option;
        intptr_t value;
        int32_t result;
    };
    // The values use the full width of the parameters. 0x123456789 needs 33 bits, so passing it
    // through a 32-bit integer would drop its top digit, and the negative values would show a lost
    // sign.
    const Case cases[] = {
        {8, 0, 0},
        {1, -7, -5},
        {INTPTR_MAX, INTPTR_MIN, INT32_MIN},
        {-1, 0x123456789, 12345},
    };
    SessionRef session(Open());
    for (const Case& c : cases) {
        fake::script().setOptionResult = c.result;
        EXPECT_EQ(session->SetOption(c.option, c.value), c.result);
        EXPECT_EQ(fake::calls().optionHandle, fake::kHandle);
        EXPECT_EQ(fake::calls().option, c.option);
        EXPECT_EQ(fake::calls().value, c.value);
        // The library entry takes one more argument than SetOption does, and the session fills it
        // with zero.
        EXPECT_EQ(fake::calls().extra, 0);
    }
    EXPECT_EQ(fake::calls().setOption, static_cast<int>(std::size(cases)));
}

TEST_F(VelionSession, SetOptionWithoutItsEntryGivesMinusOne) {
    SessionRef session(Open());
    // Cleared after binding and still noticed, because the session looks the entry up in the
    // caller's table at the time of the call. The scripted 77 would come back if the fake were
    // reached.
    table.ksvelion_set_option = nullptr;
    fake::script().setOptionResult = 77;
    EXPECT_EQ(session->SetOption(1, 1), -1);
    EXPECT_EQ(fake::calls().setOption, 0);
}

TEST_F(VelionSession, FreeResponseHandsOnlyARealResponseToTheLibrary) {
    SessionRef session(Open());
    SessionRef other(Open());
    session->FreeResponse(nullptr);
    EXPECT_EQ(fake::calls().freeResponse, 0);

    // Any session of the plug-in frees any response: the handle plays no part.
    ResponseRecord response{};
    // The fake hands out this local record as the answer, so the address that arrives at the
    // library's free can be compared with it.
    fake::script().response = &response;
    ResponseRecord* answer = nullptr;
    KsRequest* request = session->CreateRequest();
    ASSERT_EQ(session->Ask(request, &answer), 0);
    other->FreeResponse(answer);
    EXPECT_EQ(fake::calls().freeResponse, 1);
    EXPECT_EQ(fake::calls().freed, &response);
    session->DestroyRequest(request);
}

// As after the plug-in's Uninit, which clears all nine entries of its table.
TEST_F(VelionSession, ASessionWhoseTableWasClearedBehavesUnbound) {
    IVelion* session = Open();
    ASSERT_NE(session, nullptr);
    KsRequest* request = session->CreateRequest();
    session->AddQuestion(request, "q");
    LogCapture log;
    // Assigns into the object the session points to: the pointer stays valid while its entries
    // become null. The request was made and filled before this, so the asks below fail for the
    // table and not for an empty request.
    table = VelionDll{};

    EXPECT_EQ(session->SetOption(8, 0), -1);
    ResponseRecord response{};
    session->FreeResponse(&response);
    ResponseRecord* sentinel = &response;
    // A non-null start value shows that an unbound ask leaves the output alone; a null one could
    // not tell untouched from cleared.
    ResponseRecord* out = sentinel;
    EXPECT_EQ(session->Ask(request, &out), KS_ASK_UNBOUND);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(session->Ask(request), KS_ASK_UNBOUND);
    session->PushInfo(request);
    // The refused asks did not take the request over, so the caller still destroys it. That, like
    // the Release after it, needs no library entry.
    session->DestroyRequest(request);
    session->Release();

    EXPECT_EQ(fake::calls().setOption, 0);
    EXPECT_EQ(fake::calls().freeResponse, 0);
    EXPECT_EQ(fake::calls().ask + fake::calls().askAsync + fake::calls().push, 0);
    EXPECT_EQ(fake::calls().uninit, 0);
    EXPECT_TRUE(log.Finish().empty());
}

}  // namespace
}  // namespace ks::test
