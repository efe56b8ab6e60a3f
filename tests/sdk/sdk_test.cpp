// The host SDK against the built module and the reference client library, both beside this
// program, where the SDK's LoadBesideExecutable and the module's loader look for them.
#include <kscloud/kscloud.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ksvc_library.h"
#include "ksvc_options.h"
#include "test_support.h"

namespace {

using ::testing::HasSubstr;

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The owners every case starts from: the module beside this program, a plug-in object bound
// with a host value, one session; and the client library's own counters beside them.
class SdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto loaded = kscloud::Module::LoadBesideExecutable();
        ASSERT_TRUE(loaded) << loaded.error().message();
        module = std::move(*loaded);
        auto created = module.CreatePlugin();
        ASSERT_TRUE(created) << created.error().message();
        plugin = std::move(*created);
        const std::error_code bound = plugin.Init(0x5344);
        ASSERT_FALSE(bound) << bound.message();
        ASSERT_FALSE(plugin.Start());
        auto opened = plugin.CreateSession();
        ASSERT_TRUE(opened) << opened.error().message();
        session = std::move(*opened);
        ksvc = std::make_unique<ks::e2e::Ksvc>();
    }

    kscloud::Request EchoRequest(const char* service = "echo") {
        auto request = session.CreateRequest();
        EXPECT_TRUE(request);
        EXPECT_FALSE(request->SetService(service));
        return std::move(*request);
    }

    intptr_t Counter(intptr_t option) const { return ksvc->Get(option); }

    // Declared in the order of their dependence, so that the fixture goes in the right order.
    kscloud::Module module;
    kscloud::Plugin plugin;
    kscloud::Session session;
    std::unique_ptr<ks::e2e::Ksvc> ksvc;
};

// Every way of spelling a question reaches the service as the bytes the module's rules give:
// narrow text with its terminator, UTF-16 with its two-byte terminator, bytes as they are.
TEST_F(SdkTest, EveryQuestionFormArrivesAsItsBytes) {
    using namespace std::string_literals;
    const std::string narrow = "std::string";
    const std::u16string wide = u"\u00e9t\u00e9";
    const uint8_t raw[] = {0x00, 0xff, 0x10};
    const std::vector<std::byte> block = {std::byte{1}, std::byte{0}, std::byte{2}};
    // A view that is not terminated where it ends: the SDK adds the terminator, not the byte
    // after the view.
    const std::string_view cut = std::string_view("abcdef").substr(0, 3);
    const std::u16string_view wideCut = std::u16string_view(u"xyz").substr(0, 2);
    const std::string_view inner("a\0b", 3);
    struct Case {
        std::error_code added;
        std::string bytes;
    };
    kscloud::Request request = EchoRequest();
    const Case cases[] = {
        {request.AddText("plain"), "plain\0"s},
        {request.AddText(narrow), "std::string\0"s},
        {request.AddText(cut), "abc\0"s},
        {request.AddText(inner), "a\0b\0"s},
        {request.AddText(u"w"), "w\0\0\0"s},
        {request.AddText(wide), "\xe9\0t\0\xe9\0\0\0"s},
        {request.AddText(wideCut), "x\0y\0\0\0"s},
        {request.AddBytes(raw), "\x00\xff\x10"s},
        {request.AddBytes(block), "\x01\x00\x02"s},
        {request.AddBytes(kscloud::Bytes(narrow.data(), 3)), "std"s},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.added) << c.added.message();
    }
    auto response = session.Ask(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status(), 0);
    ASSERT_EQ(response->size(), std::size(cases));
    std::size_t index = 0;
    for (const kscloud::Bytes answer : *response) {
        EXPECT_EQ(std::string(answer.text().data(), answer.size()), cases[index].bytes) << "answer " << index;
        EXPECT_EQ(answer, (*response)[index]);
        ++index;
    }
    EXPECT_EQ(index, std::size(cases));
    EXPECT_EQ(response->text(0), "plain");  // the terminator is not part of the text
    EXPECT_EQ(response->text(3), std::string_view("a\0b", 3));
    EXPECT_TRUE((*response)[std::size(cases)].empty());
}

// What the SDK refuses itself, before the module could cut or narrow anything.
TEST_F(SdkTest, QuestionsTheModuleWouldAlterAreRefused) {
    kscloud::Request request = EchoRequest();
    EXPECT_EQ(request.AddBytes(kscloud::Bytes()), kscloud::Errc::kEmptyQuestion);
    EXPECT_EQ(request.AddText(static_cast<const char*>(nullptr)), kscloud::Errc::kEmptyQuestion);
    EXPECT_EQ(request.SetService(std::string_view("ec\0ho", 5)), kscloud::Errc::kEmbeddedNul);
    EXPECT_EQ(request.SetService(std::u16string_view(u"ec\0ho", 5)), kscloud::Errc::kEmbeddedNul);
    // A size past 32 bits is refused from its length alone: the bytes are never read.
    const kscloud::Bytes huge(request.get(), std::size_t{1} << 32);
    EXPECT_EQ(request.AddBytes(huge), kscloud::Errc::kTooLong);
    // The request is unchanged: it still asks "echo" with no question.
    auto response = session.Ask(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->size(), 0u);
}

// The codes of real failures, each in its category and with the guide's words.
TEST_F(SdkTest, FailuresCarryTheirCodesAndTexts) {
    const std::filesystem::path folder = ks::test::SelfPath().parent_path();
    struct Case {
        const char* what;
        std::error_code error;
        std::error_code expected;
        const char* text;
    };
    auto unknown = EchoRequest("no-such-service");
    const Case cases[] = {
        {"no file",
         kscloud::Module::Load(Utf8(folder / "no-such-module")).error(),
         {126, kscloud::LoadCategory()},
         "was not found"},
        {"not a library",
         kscloud::Module::Load(Utf8(folder / "ksvc-lookup.tsv")).error(),
         {193, kscloud::LoadCategory()},
         "not a module"},
        {"not the module",
         kscloud::Module::Load(Utf8(ks::e2e::KsvcFile())).error(),
         {127, kscloud::LoadCategory()},
         "lacks KsCreateObject"},
        {"wrong name",
         module.CreatePlugin(u"nope").error(),
         {632, kscloud::PluginCategory()},
         "wrong object name"},
        {"wrong identity",
         module.CreatePlugin(u"icloud", CloudInterfaceIdA).error(),
         {87, kscloud::PluginCategory()},
         "wrong identity"},
        {"wrong session name", plugin.CreateSession(u"ivelion.2").error(), kscloud::Errc::kNoSession,
         "no session"},
        {"unknown service",
         session.Ask(unknown).error(),
         {KSVC_E_UNKNOWN_SERVICE, kscloud::SessionCategory()},
         "the client library's own code 102"},
        {"empty request",
         session.Ask(kscloud::Request()).error(),
         {KS_ASK_NO_RECORD, kscloud::SessionCategory()},
         "no request"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.expected) << c.what << ": " << c.error.message();
        EXPECT_THAT(c.error.message(), HasSubstr(c.text)) << c.what;
    }
}

// The texts of the codes no test can provoke here, and the naming of codes no table knows.
TEST(SdkErrors, EveryCodeOfTheGuideHasItsText) {
    struct Case {
        std::error_code error;
        const char* text;
    };
    const Case cases[] = {
        {kscloud::PluginError(8), "not enough memory"},
        {kscloud::PluginError(126), "no client library was found"},
        {kscloud::PluginError(127), "lacks one of its nine entry points"},
        {kscloud::PluginError(193), "not a loadable library"},
        {kscloud::PluginError(1247), "bound already"},
        {kscloud::PluginError(1450), "Windows error 1450"},
        {kscloud::SessionError(KS_ASK_UNBOUND), "unbound"},
        {kscloud::SessionError(KS_ASK_NO_RESPONSE_ADDRESS), "no address for the response"},
        {kscloud::SessionError(-7), "the client library's own code -7"},
        {kscloud::Errc::kTooLong, "32-bit"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(c.error.message(), HasSubstr(c.text))
            << c.error.category().name() << " " << c.error.value();
    }
    EXPECT_FALSE(kscloud::PluginError(0));
    EXPECT_FALSE(kscloud::SessionError(0));
}

// Each owner gives back what it holds once, whichever way it goes: by going out of scope, by
// reset, by being moved over, or by handing the raw object over.
TEST_F(SdkTest, EveryOwnerGivesBackWhatItHoldsOnce) {
    const intptr_t out = Counter(KSVC_OPTION_RESPONSES_OUT);
    const intptr_t freed = Counter(KSVC_OPTION_RESPONSES_FREED);
    const intptr_t sessions = Counter(KSVC_OPTION_SESSIONS);
    {
        auto second = plugin.CreateSession();
        ASSERT_TRUE(second);
        EXPECT_EQ(Counter(KSVC_OPTION_SESSIONS), sessions + 1);
        kscloud::Session moved = std::move(*second);
        EXPECT_FALSE(*second);
        kscloud::Request request = EchoRequest();
        ASSERT_FALSE(request.AddText("x"));

        auto first = session.Ask(request);
        auto other = moved.Ask(request);
        ASSERT_TRUE(first && other);
        kscloud::Response kept = std::move(*first);
        kept = std::move(*other);  // frees the first
        EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_FREED), freed + 1);
        ResponseRecord* raw = kept.release();
        EXPECT_FALSE(kept);
        session.get()->FreeResponse(raw);
        EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_FREED), freed + 2);

        auto last = session.Ask(request);
        ASSERT_TRUE(last);
        last->reset();
        last->reset();
        EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_FREED), freed + 3);
        kscloud::Request other_request = std::move(request);
        other_request = EchoRequest();  // destroys the first request
        moved.reset();
        EXPECT_EQ(Counter(KSVC_OPTION_SESSIONS), sessions);
        // request and other_request are destroyed here, before the session that made them.
        other_request.reset();
    }
    auto response = session.Ask(EchoRequest());
    ASSERT_TRUE(response);
    EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_OUT), out + 4);
    response->reset();
    EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_FREED), freed + 4);
    // The plug-in object and the module go with the fixture: Uninit, KsDestroyObject, unload;
    // a build with the leak checker sees anything they miss.
}

// Waits until count reaches expected, for as long as a slow machine may need.
bool WaitFor(const std::atomic<int>& count, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count.load() < expected) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A refused asynchronous ask calls nothing and keeps nothing: the request is still the caller's,
// and asks again once mended.
TEST_F(SdkTest, RefusedAsyncAskLeavesTheRequestWithTheCaller) {
    kscloud::Request request = EchoRequest("no-such-service");
    ASSERT_FALSE(request.AddText("again"));
    std::atomic<int> calls{0};
    const auto count = [&calls](kscloud::Response) { ++calls; };
    const std::error_code refused = session.AskAsync(std::move(request), count);
    EXPECT_EQ(refused, std::error_code(KSVC_E_UNKNOWN_SERVICE, kscloud::SessionCategory()));
    ASSERT_TRUE(request) << "a refused ask gives the request back";
    ASSERT_FALSE(request.SetService("echo"));
    std::string answer;
    const std::error_code asked = session.AskAsync(std::move(request), [&](kscloud::Response response) {
        answer = std::string(response.text(0));
        ++calls;
    });
    ASSERT_FALSE(asked) << asked.message();
    EXPECT_FALSE(request);
    ASSERT_TRUE(WaitFor(calls, 1));
    ASSERT_FALSE(plugin.Stop());  // every accepted ask has completed
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(answer, "again");
    EXPECT_EQ(Counter(KSVC_OPTION_PENDING), 0);
    EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_OUT), Counter(KSVC_OPTION_RESPONSES_FREED));
}

// The callable is the end of the ask: nothing of it is left to touch the session afterwards,
// so the callable may end the session itself (a checking build reports a request still alive).
TEST_F(SdkTest, NothingOfTheAskOutlivesItsCallable) {
    std::atomic<int> done{0};
    const std::error_code asked = session.AskAsync(EchoRequest(), [&](kscloud::Response response) {
        response.reset();
        session.reset();
        ++done;
    });
    ASSERT_FALSE(asked) << asked.message();
    ASSERT_TRUE(WaitFor(done, 1));
    EXPECT_FALSE(session);
    EXPECT_EQ(Counter(KSVC_OPTION_SESSIONS), 0);
}

// Many threads ask at once, half of them taking the request back in the completion and asking
// it again from there: every ask completes exactly once with its own answer, and every response
// and request goes back.
TEST_F(SdkTest, AsyncAsksFromManyThreadsCompleteOnceEach) {
    constexpr int kThreads = 8;
    constexpr int kAsks = 32;
    constexpr int kTotal = kThreads * kAsks;
    std::array<std::atomic<int>, kTotal> completions{};
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::atomic<int> refused{0};
    auto check = [&](int index, const kscloud::Response& response) {
        if (response.text(0) != std::to_string(index)) {
            ++wrong;
        }
        ++completions[static_cast<std::size_t>(index)];
        ++done;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int a = 0; a < kAsks; a += 2) {
                const int first = t * kAsks + a;
                kscloud::Request request = EchoRequest();
                if (request.AddText(std::to_string(first))) {
                    ++refused;
                    continue;
                }
                // This one's completion asks a second request; the first comes back to it.
                const std::error_code asked = session.AskAsync(
                    std::move(request), [&, first](kscloud::Response response, kscloud::Request back) {
                        check(first, response);
                        response.reset();
                        back.reset();
                        kscloud::Request next = EchoRequest();
                        if (next.AddText(std::to_string(first + 1)) ||
                            session.AskAsync(std::move(next), [&, first](kscloud::Response second) {
                                check(first + 1, second);
                            })) {
                            ++refused;
                        }
                    });
                if (asked) {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(WaitFor(done, kTotal - refused.load())) << done.load() << " of " << kTotal;
    ASSERT_FALSE(plugin.Stop());
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kTotal; ++i) {
        EXPECT_EQ(completions[static_cast<std::size_t>(i)].load(), 1) << "ask " << i;
    }
    EXPECT_EQ(Counter(KSVC_OPTION_PENDING), 0);
    EXPECT_EQ(Counter(KSVC_OPTION_RESPONSES_OUT), Counter(KSVC_OPTION_RESPONSES_FREED));
}

// A checking build stops at the first step out of the module's order, before the step is made.
using SdkOwnershipDeathTest = SdkTest;

TEST_F(SdkOwnershipDeathTest, BreachesAreReportedWhereTheyHappen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(plugin.Uninit(), "uninitialised while a session of it lived");
    EXPECT_DEATH(plugin.reset(), "destroyed while a session of it lived");
    EXPECT_DEATH(module.reset(), "unloaded while a plug-in object of it lived");
    EXPECT_DEATH(
        {
            kscloud::Request request = EchoRequest();
            session.reset();
        },
        "released while a request or response of it lived");
    EXPECT_DEATH(
        {
            auto response = session.Ask(EchoRequest());
            session.reset();
        },
        "released while a request or response of it lived");
    EXPECT_DEATH((void)*plugin.CreateSession(u"nope"), "the value of a failed result was read");
    // In the right order nothing is reported.
    session.reset();
    plugin.Uninit();
    plugin.reset();
    module.reset();
}

}  // namespace
