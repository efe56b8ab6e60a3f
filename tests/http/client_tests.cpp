// The mapping of asks onto HTTP and the platform's engine under it, against the scripted server
// on loopback: answers and statuses of both forms, timeouts, faults, the bound on asks in
// flight and cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "batch_body.h"
#include "client.h"
#include "ksvc_http.h"
#include "scripted_server.h"
#include "test_support.h"
#include "texts.h"

namespace ksvchttp {
namespace {

using kshttptest::Action;
using kshttptest::HttpAsk;
using kshttptest::ScriptedServer;
using namespace std::chrono_literals;

std::unique_ptr<Client> ClientFor(const ScriptedServer& server, const std::string& extra = "") {
    const std::string text =
        "connect_timeout_ms = 2000\n" + extra + "\n[service look]\nurl = " + server.base() +
        "/v1/{service}/{question:hex}\nheader = X-Key: k1\n[service kv]\nform = batch\nurl = " +
        server.base() + "/batch/{service}\n";
    ConfigResult parsed = ParseConfig(text, kConfigFile);
    EXPECT_TRUE(parsed.config) << parsed.error;
    int32_t code = 0;
    std::string error;
    std::unique_ptr<Client> client = Client::Open(std::move(*parsed.config), code, error);
    EXPECT_NE(client, nullptr) << error;
    return client;
}

// Answers /v1/look/<hex>: "6b31" (k1) with "v1", "6b32" (k2) with 404, anything else with 503.
Action Table(const HttpAsk& ask) {
    if (ask.path == "/v1/look/6b31") {
        return {Action::Kind::kAnswer, 200, "v1"};
    }
    if (ask.path == "/v1/look/6b32") {
        return {Action::Kind::kAnswer, 404, "no such key"};
    }
    return {Action::Kind::kAnswer, 503, "busy"};
}

struct Waited {
    int32_t code = -1;
    Outcome outcome;
};

Waited AskWait(Client& client, std::string_view service, const std::vector<std::string_view>& questions,
               int32_t timeoutMs = 5000) {
    Waited waited;
    waited.code = client.AskAndWait(service, questions, timeoutMs, waited.outcome);
    return waited;
}

TEST(HttpLookup, AnswersNotFoundAndErrorsByStatus) {
    ScriptedServer server(Table);
    ASSERT_TRUE(server.listening());
    auto client = ClientFor(server);

    Waited one = AskWait(*client, "look", {"k1"});
    EXPECT_EQ(one.code, KSVCH_OK);
    EXPECT_EQ(one.outcome.status, KSVCH_OK);
    EXPECT_EQ(one.outcome.answers, std::vector<std::string>{"v1"});

    // A 404 is an empty answer and the not-found status, the others still answered.
    Waited mixed = AskWait(*client, "look", {"k2", "k1"});
    EXPECT_EQ(mixed.code, KSVCH_OK);
    EXPECT_EQ(mixed.outcome.status, KSVCH_STATUS_NOT_FOUND);
    EXPECT_EQ(mixed.outcome.answers, (std::vector<std::string>{"", "v1"}));

    Waited failed = AskWait(*client, "look", {"k1", "other"});
    EXPECT_EQ(failed.code, KSVCH_E_HTTP(503));
    EXPECT_TRUE(failed.outcome.answers.empty());
    EXPECT_STREQ(Text(failed.code), "the service answered HTTP 503 Service Unavailable");
    EXPECT_STREQ(Text(KSVCH_E_HTTP(299)), "the service answered HTTP 299");
    EXPECT_EQ(Text(99999), nullptr);

    EXPECT_EQ(AskWait(*client, "nobody", {"k1"}).code, KSVCH_E_UNKNOWN_SERVICE);
    for (const HttpAsk& ask : server.seen()) {
        EXPECT_EQ(ask.method, "GET");
        EXPECT_NE(std::find(ask.headers.begin(), ask.headers.end(), "X-Key: k1"), ask.headers.end());
    }
}

TEST(HttpLookup, ReusesOneConnectionForAsksInTurn) {
    ScriptedServer server(Table);
    auto client = ClientFor(server);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(AskWait(*client, "look", {"k1"}).code, KSVCH_OK);
    }
    EXPECT_EQ(server.asks(), 20);
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpLookup, TimeoutBoundsTheWholeAsk) {
    ScriptedServer server([](const HttpAsk&) { return Action{Action::Kind::kAnswer, 200, "late", 3000}; });
    auto client = ClientFor(server);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskWait(*client, "look", {"k1"}, 300).code, KSVCH_E_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2000ms);

    // No time at all: nothing is sent.
    const int before = server.asks();
    EXPECT_EQ(AskWait(*client, "look", {"k1"}, 0).code, KSVCH_E_TIMEOUT);
    EXPECT_EQ(server.asks(), before);
}

TEST(HttpLookup, NegativeTimeoutTakesTheConfiguredOne) {
    ScriptedServer server([](const HttpAsk&) { return Action{Action::Kind::kAnswer, 200, "late", 3000}; });
    auto client = ClientFor(server, "timeout_ms = 200");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskWait(*client, "look", {"k1"}, -1).code, KSVCH_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST(HttpLookup, RetriesOnceOnAReset) {
    const struct {
        int resets;
        int32_t code;
        int asks;
    } cases[] = {{1, KSVCH_OK, 2}, {5, KSVCH_E_RESET, 2}};
    for (const auto& c : cases) {
        std::atomic<int> count{0};
        ScriptedServer server([&](const HttpAsk&) {
            return ++count <= c.resets ? Action{Action::Kind::kReset}
                                       : Action{Action::Kind::kAnswer, 200, "v"};
        });
        auto client = ClientFor(server);
        const Waited waited = AskWait(*client, "look", {"k1"});
        EXPECT_EQ(waited.code, c.code) << c.resets;
        EXPECT_EQ(server.asks(), c.asks) << c.resets;
    }
}

TEST(HttpLookup, TransportFaultsHaveTheirCodes) {
    ScriptedServer truncating([](const HttpAsk&) {
        return Action{Action::Kind::kTruncate, 200, "0123456789"};
    });
    EXPECT_EQ(AskWait(*ClientFor(truncating), "look", {"k1"}).code, KSVCH_E_TRUNCATED);

    ScriptedServer large([](const HttpAsk&) {
        return Action{Action::Kind::kAnswer, 200, std::string(100, 'x')};
    });
    EXPECT_EQ(AskWait(*ClientFor(large, "max_answer_bytes = 10"), "look", {"k1"}).code, KSVCH_E_TOO_LARGE);

    uint16_t closedPort = 0;
    {
        ScriptedServer gone(Table);
        closedPort = gone.port();
    }
    const std::string text =
        "[service look]\nurl = http://127.0.0.1:" + std::to_string(closedPort) + "/{question}\n";
    ConfigResult parsed = ParseConfig(text, kConfigFile);
    int32_t code = 0;
    std::string error;
    auto client = Client::Open(std::move(*parsed.config), code, error);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(AskWait(*client, "look", {"k1"}).code, KSVCH_E_CONNECT);
}

TEST(HttpBatch, PostsAllQuestionsAndReadsTheAnswers) {
    ScriptedServer server([](const HttpAsk& ask) {
        // Answers each question with itself reversed, and "missing" as not found.
        if (ask.body == EncodeBatch({"ab", "missing", std::string_view("\0", 1)})) {
            return Action{Action::Kind::kAnswer, 200,
                          std::string("\0\0\0\x03\0\0\0\x02"
                                      "ba"
                                      "\xff\xff\xff\xff\0\0\0\x01\0",
                                      19)};
        }
        return Action{Action::Kind::kAnswer, 200, "garbage"};
    });
    auto client = ClientFor(server);
    const Waited waited = AskWait(*client, "kv", {"ab", "missing", std::string_view("\0", 1)});
    EXPECT_EQ(waited.code, KSVCH_OK);
    EXPECT_EQ(waited.outcome.status, KSVCH_STATUS_NOT_FOUND);
    EXPECT_EQ(waited.outcome.answers, (std::vector<std::string>{"ba", "", std::string(1, '\0')}));
    ASSERT_EQ(server.asks(), 1);
    EXPECT_EQ(server.seen()[0].method, "POST");
    EXPECT_EQ(server.seen()[0].path, "/batch/kv");

    EXPECT_EQ(AskWait(*client, "kv", {"other"}).code, KSVCH_E_BAD_BATCH);
}

TEST(HttpBatch, IsNotRetriedAndErrorsByStatus) {
    ScriptedServer resetting([](const HttpAsk&) { return Action{Action::Kind::kReset}; });
    EXPECT_EQ(AskWait(*ClientFor(resetting), "kv", {"a"}).code, KSVCH_E_RESET);
    EXPECT_EQ(resetting.asks(), 1);

    ScriptedServer failing([](const HttpAsk&) { return Action{Action::Kind::kAnswer, 500, ""}; });
    EXPECT_EQ(AskWait(*ClientFor(failing), "kv", {"a"}).code, KSVCH_E_HTTP(500));
}

// A proxy from the environment (as curl reads it), from the configuration, or none: the
// scripted server stands in as the proxy, so an ask that went through it names the whole URL.
TEST(HttpProxy, ComesFromTheEnvironmentOrTheConfiguration) {
    uint16_t closedPort = 0;
    {
        ScriptedServer gone(Table);
        closedPort = gone.port();
    }
    const std::string target = "http://127.0.0.1:" + std::to_string(closedPort);
    ScriptedServer proxy([](const HttpAsk&) { return Action{Action::Kind::kAnswer, 200, "proxied"}; });
    const struct {
        const char* name;
        bool environment;     // http_proxy names the proxy
        std::string setting;  // the configuration's proxy line
        int32_t code;
    } cases[] = {
        {"configured", false, "proxy = " + proxy.base(), KSVCH_OK},
        {"environment", true, "", KSVCH_OK},
        {"none", true, "proxy = none", KSVCH_E_CONNECT},
    };
    for (const auto& c : cases) {
        ks::test::SetEnv("http_proxy", c.environment ? proxy.base().c_str() : nullptr);
        ConfigResult parsed = ParseConfig(
            c.setting + "\n[service look]\nurl = " + target + "/v1/{service}/{question:hex}\n", kConfigFile);
        ASSERT_TRUE(parsed.config) << parsed.error;
        int32_t code = 0;
        std::string error;
        auto client = Client::Open(std::move(*parsed.config), code, error);
        ASSERT_NE(client, nullptr) << error;
        const int before = proxy.asks();
        const Waited waited = AskWait(*client, "look", {"k1"});
        EXPECT_EQ(waited.code, c.code) << c.name;
        if (c.code == KSVCH_OK) {
            EXPECT_EQ(waited.outcome.answers, std::vector<std::string>{"proxied"}) << c.name;
            ASSERT_EQ(proxy.asks(), before + 1) << c.name;
            // Through the proxy to the target (which is not listening): the whole URL in the
            // request line, or the target in Host where a WinHTTP sends the path alone.
            const HttpAsk asked = proxy.seen().back();
            const std::string host = "Host: 127.0.0.1:" + std::to_string(closedPort);
            EXPECT_TRUE(asked.path == target + "/v1/look/6b31" ||
                        (asked.path == "/v1/look/6b31" &&
                         std::find(asked.headers.begin(), asked.headers.end(), host) != asked.headers.end()))
                << c.name << ": " << asked.path;
        } else {
            EXPECT_EQ(proxy.asks(), before) << c.name;
        }
    }
    ks::test::SetEnv("http_proxy", nullptr);
}

// Completions gathered from the event thread.
struct Completions {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32_t> statuses;

    OutcomeDone Take() {
        return [this](Outcome&& outcome) {
            std::lock_guard guard(lock);
            statuses.push_back(outcome.status);
            changed.notify_all();
        };
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return statuses.size() >= count; });
    }
};

TEST(HttpAsync, RefusesPastTheBoundAndCancelsWhatIsInFlight) {
    ScriptedServer server([](const HttpAsk&) { return Action{Action::Kind::kSilence}; });
    auto client = ClientFor(server, "max_in_flight = 2");
    Completions done;
    // Long enough to be cancelled first; short, as some WinHTTP (Wine's) lets go of a closed
    // request only at its own timeout, which the client's end then waits for.
    EXPECT_EQ(client->Ask("look", {"a"}, 3000, done.Take()), KSVCH_OK);
    EXPECT_EQ(client->Ask("look", {"b", "c"}, 3000, done.Take()), KSVCH_OK);
    EXPECT_EQ(client->Ask("look", {"d"}, 3000, done.Take()), KSVCH_E_BUSY);
    EXPECT_EQ(client->InFlight(), 2);

    EXPECT_EQ(client->CancelAll(), KSVCH_OK);
    {
        // Both completed before CancelAll returned, the refused one never.
        std::lock_guard guard(done.lock);
        EXPECT_EQ(done.statuses, (std::vector<int32_t>{KSVCH_E_CANCELLED, KSVCH_E_CANCELLED}));
    }
    EXPECT_EQ(client->InFlight(), 0);
    EXPECT_EQ(client->Ask("look", {"e"}, 100, done.Take()), KSVCH_OK);
    ASSERT_TRUE(done.WaitFor(3));
    EXPECT_EQ(done.statuses.back(), KSVCH_E_TIMEOUT);
}

TEST(HttpAsync, CompletionsRunOnTheEventThreadWhereWaitingIsRefused) {
    ScriptedServer server(Table);
    auto client = ClientFor(server);
    std::mutex lock;
    std::condition_variable changed;
    int32_t nested = -1;
    bool onEventThread = false;
    ASSERT_EQ(client->Ask("look", {"k1"}, 5000,
                          [&](Outcome&&) {
                              Outcome ignored;
                              const int32_t code = client->AskAndWait("look", {"k1"}, 5000, ignored);
                              std::lock_guard guard(lock);
                              onEventThread = client->OnEventThread();
                              nested = code;
                              changed.notify_all();
                          }),
              KSVCH_OK);
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return nested != -1; }));
    EXPECT_TRUE(onEventThread);
    EXPECT_EQ(nested, KSVCH_E_IN_COMPLETION);
    EXPECT_EQ(client->CancelAll(), KSVCH_OK);
}

TEST(HttpAsync, ManyAsksAtOnceEachCompleteOnce) {
    ScriptedServer server(Table);
    auto client = ClientFor(server, "connections_per_host = 4");
    Completions done;
    constexpr int kAsks = 200;
    for (int i = 0; i < kAsks; ++i) {
        ASSERT_EQ(client->Ask("look", {i % 2 == 0 ? "k1" : "k2"}, 10000, done.Take()), KSVCH_OK);
    }
    ASSERT_TRUE(done.WaitFor(kAsks));
    std::lock_guard guard(done.lock);
    EXPECT_EQ(done.statuses.size(), static_cast<std::size_t>(kAsks));
    EXPECT_EQ(std::count(done.statuses.begin(), done.statuses.end(), KSVCH_OK), kAsks / 2);
    EXPECT_EQ(std::count(done.statuses.begin(), done.statuses.end(), KSVCH_STATUS_NOT_FOUND), kAsks / 2);
    EXPECT_LE(server.connections(), 4);
}

}  // namespace
}  // namespace ksvchttp
