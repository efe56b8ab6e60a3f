// ksvc-http as a host reaches it: the library copied under its installed name into a folder of
// the test's own with a configuration beside it, asked through its entry points and through
// kshost and the module, against the tests' nginx (objects) and the scripted server (faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "ksvc_http.h"
#include "ksvc_library.h"
#include "scripted_server.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kshttptest::Action;
using kshttptest::HttpAsk;
using kshttptest::ScriptedServer;
using namespace std::chrono_literals;

fs::path Built(const char* relative) {
    return (ks::test::SelfPath().parent_path() / relative).lexically_normal();
}

using ks::test::OnWindows;

// A file that the tests' nginx (tests/http/nginx.sh) wrote into its folder.
fs::path NginxFile(const char* name) {
    return Built(KS_HTTP_NGINX_DIR) / name;
}

std::string NginxPort(const char* file) {
    std::string port = ks::test::ReadFile(NginxFile(file));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) {
        port.pop_back();
    }
    return port;
}

std::string NginxBase() {
    return "http://127.0.0.1:" + NginxPort("port");
}

// The service "look" at nginx's HTTPS server, whose certificate is its own (ca.pem).
std::string TlsService() {
    return "\n[service look]\nurl = https://127.0.0.1:" + NginxPort("tls_port") +
           "/v1/{service}/{question:hex}\n";
}

std::string NginxConfig() {
    return "[service look]\nurl = " + NginxBase() + "/v1/{service}/{question:hex}\n";
}

// A folder holding the library under the name the module loads, with config beside it.
class Installed {
public:
    explicit Installed(const std::string& config) {
        _file = _folder.path() / KS_E2E_KSVC_FILE;
        fs::copy_file(Built(KS_HTTP_LIBRARY), _file);
        ks::test::WriteFile(_folder.path() / "ksvc-http.conf", config);
    }
    const fs::path& file() const { return _file; }
    const fs::path& folder() const { return _folder.path(); }

private:
    ks::test::TempDir _folder;
    fs::path _file;
};

struct Session {
    explicit Session(ks::e2e::Ksvc& library_) : library(library_) {
        EXPECT_EQ(library.ksvelion_init(&handle), KSVCH_OK);
    }
    ~Session() { library.ksvelion_uninit(handle); }
    ks::e2e::Ksvc& library;
    SessionHandle handle = 0;
};

struct Asked {
    int32_t code = -1;
    int32_t status = -1;
    std::vector<std::string> answers;
};

Asked Ask(Session& session, ks::e2e::Request request) {
    Asked asked;
    ResponseRecord* response = nullptr;
    asked.code = session.library.ksvelion_ask(session.handle, &request.record(), &response);
    if (response != nullptr) {
        asked.status = response->status;
        asked.answers = ks::e2e::Answers(*response);
        session.library.ksvelion_free_response(response);
    }
    return asked;
}

// Completions of asynchronous asks, gathered.
struct Completions {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Asked> done;
    ks::e2e::Ksvc* library = nullptr;

    static void Complete(ResponseRecord* response, void* context) {
        auto* self = static_cast<Completions*>(context);
        Asked asked;
        asked.status = response->status;
        asked.answers = ks::e2e::Answers(*response);
        self->library->ksvelion_free_response(response);
        std::lock_guard guard(self->lock);
        self->done.push_back(asked);
        self->changed.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 20s, [&] { return done.size() >= count; });
    }
};

TEST(HttpLibrary, LooksUpNginxObjects) {
    Installed installed(NginxConfig());
    ks::e2e::Ksvc library(installed.file());
    Session session(library);

    // Binary questions are keys as they are; a text question carries its terminating zero.
    const Asked one = Ask(session, ks::e2e::Request("look", {"k1"}));
    EXPECT_EQ(one.code, KSVCH_OK);
    EXPECT_EQ(one.status, KSVCH_OK);
    EXPECT_EQ(one.answers, std::vector<std::string>{"clean"});
    EXPECT_EQ(Ask(session, ks::e2e::Request("look", {ks::e2e::Text("k1")})).answers,
              std::vector<std::string>{"text key"});

    const Asked three = Ask(session, ks::e2e::Request("look", {"k1", "nope", "k2", "large"}));
    EXPECT_EQ(three.code, KSVCH_OK);
    EXPECT_EQ(three.status, KSVCH_STATUS_NOT_FOUND);
    EXPECT_EQ(three.answers, (std::vector<std::string>{"clean", "", "flagged", std::string(65536, 'x')}));

    Completions completions;
    completions.library = &library;
    ks::e2e::Request request("look", {"k2"});
    ASSERT_EQ(
        library.ksvelion_ask_async(session.handle, &request.record(), &Completions::Complete, &completions),
        KSVCH_OK);
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(completions.done[0].status, KSVCH_OK);
    EXPECT_EQ(completions.done[0].answers, std::vector<std::string>{"flagged"});
}

TEST(HttpLibrary, TlsIsVerifiedUnlessTurnedOff) {
    {
        Installed installed(TlsService());
        ks::e2e::Ksvc library(installed.file());
        Session session(library);
        EXPECT_EQ(Ask(session, ks::e2e::Request("look", {"k1"})).code, KSVCH_E_TLS);
        intptr_t unverified = -1;
        EXPECT_EQ(library.ksvelion_get_option(0, KSVCH_OPTION_TLS_UNVERIFIED, &unverified), KSVCH_OK);
        EXPECT_EQ(unverified, 0);
    }
    Installed installed("verify_tls = no" + TlsService());
    ks::e2e::Ksvc library(installed.file());
    // With no session open, as the next one will read it.
    intptr_t unopened = -1;
    EXPECT_EQ(library.ksvelion_get_option(0, KSVCH_OPTION_TLS_UNVERIFIED, &unopened), KSVCH_OK);
    EXPECT_EQ(unopened, 1);
    Session session(library);
    EXPECT_EQ(Ask(session, ks::e2e::Request("look", {"k1"})).answers, std::vector<std::string>{"clean"});
    intptr_t unverified = -1;
    EXPECT_EQ(library.ksvelion_get_option(0, KSVCH_OPTION_TLS_UNVERIFIED, &unverified), KSVCH_OK);
    EXPECT_EQ(unverified, 1);
}

TEST(HttpLibrary, CaFileIsTrustedAndHttp2IsTakenLinux) {
    if (OnWindows()) {
        GTEST_SKIP() << "Windows trusts its certificate store, and ca_file is refused there";
    }
    Installed installed("ca_file = " + NginxFile("ca.pem").string() + TlsService());
    ks::e2e::Ksvc library(installed.file());
    Session session(library);
    EXPECT_EQ(Ask(session, ks::e2e::Request("look", {"k2"})).answers, std::vector<std::string>{"flagged"});
    const std::vector<std::string> lines = ks::test::Lines(ks::test::ReadFile(NginxFile("logs/tls.log")));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HTTP/2.0 /v1/look/6b32"), lines.end());
}

TEST(HttpLibrary, CaFileIsRefusedWindows) {
    if (!OnWindows()) {
        GTEST_SKIP() << "Linux reads ca_file";
    }
    Installed installed("ca_file = ca.pem" + TlsService());
    ks::e2e::Ksvc library(installed.file());
    SessionHandle handle = 0;
    EXPECT_EQ(library.ksvelion_init(&handle), KSVCH_E_BAD_CONFIG);
    EXPECT_NE(std::string(library.ksvelion_text(KSVCH_E_BAD_CONFIG)).find("certificate store"),
              std::string::npos);
}

TEST(HttpLibrary, ConfigurationErrorsFailInitWithTheirText) {
    const struct {
        const char* config;  // null: no file
        int32_t code;
        const char* text;
    } cases[] = {
        {nullptr, KSVCH_E_NO_CONFIG, "ksvc-http.conf is missing beside the library"},
        {"[service look]\nurl = http://h/{question:hex}\nverify_tls = perhaps\n", KSVCH_E_BAD_CONFIG,
         "ksvc-http.conf line 3: unknown key \"verify_tls\" in a service section"},
        {"timeout_ms = soon\n", KSVCH_E_BAD_CONFIG,
         "ksvc-http.conf line 1: timeout_ms must be a whole number"},
    };
    for (const auto& c : cases) {
        Installed installed(c.config == nullptr ? "" : c.config);
        if (c.config == nullptr) {
            fs::remove(installed.folder() / "ksvc-http.conf");
        }
        ks::e2e::Ksvc library(installed.file());
        SessionHandle handle = 0;
        EXPECT_EQ(library.ksvelion_init(&handle), c.code);
        EXPECT_EQ(handle, 0u);
        EXPECT_NE(std::string(library.ksvelion_text(c.code)).find(c.text), std::string::npos)
            << library.ksvelion_text(c.code);
    }
}

TEST(HttpLibrary, FailuresComeBackAsCodesBothWays) {
    ScriptedServer server([](const HttpAsk& ask) {
        if (ask.path == "/v1/look/736c6f77") {  // "slow"
            return Action{Action::Kind::kAnswer, 200, "late", 2000};
        }
        return Action{Action::Kind::kAnswer, 503, ""};
    });
    Installed installed("[service look]\nurl = " + server.base() + "/v1/{service}/{question:hex}\n");
    ks::e2e::Ksvc library(installed.file());
    Session session(library);

    const Asked failed = Ask(session, ks::e2e::Request("look", {"k1"}));
    EXPECT_EQ(failed.code, KSVCH_E_HTTP(503));
    EXPECT_EQ(failed.status, -1);  // no response
    EXPECT_STREQ(library.ksvelion_text(failed.code), "the service answered HTTP 503 Service Unavailable");
    EXPECT_EQ(Ask(session, ks::e2e::Request("look", {"slow"}, 200)).code, KSVCH_E_TIMEOUT);
    EXPECT_EQ(Ask(session, ks::e2e::Request("nobody", {"k1"})).code, KSVCH_E_UNKNOWN_SERVICE);

    Completions completions;
    completions.library = &library;
    ks::e2e::Request slow("look", {"slow"}, 200);
    ASSERT_EQ(
        library.ksvelion_ask_async(session.handle, &slow.record(), &Completions::Complete, &completions),
        KSVCH_OK);
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(completions.done[0].status, KSVCH_E_TIMEOUT);
    EXPECT_TRUE(completions.done[0].answers.empty());
}

TEST(HttpLibrary, StopCancelsWhatIsInFlightBeforeItReturns) {
    ScriptedServer server([](const HttpAsk&) { return Action{Action::Kind::kSilence}; });
    Installed installed("[service look]\nurl = " + server.base() + "/v1/{service}/{question:hex}\n");
    ks::e2e::Ksvc library(installed.file());
    Completions completions;
    completions.library = &library;
    {
        Session session(library);
        ks::e2e::Request request("look", {"k1", "k2"}, 3000);
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(library.ksvelion_ask_async(session.handle, &request.record(), &Completions::Complete,
                                                 &completions),
                      KSVCH_OK);
        }
        intptr_t inFlight = 0;
        EXPECT_EQ(library.ksvelion_get_option(0, KSVCH_OPTION_IN_FLIGHT, &inFlight), KSVCH_OK);
        EXPECT_EQ(inFlight, 5);
        EXPECT_EQ(library.ksvelion_set_option(0, KSVCH_OPTION_STOP, 0, 0), KSVCH_OK);
        std::lock_guard guard(completions.lock);
        ASSERT_EQ(completions.done.size(), 5u);
        for (const Asked& asked : completions.done) {
            EXPECT_EQ(asked.status, KSVCH_E_CANCELLED);
        }
    }
    EXPECT_EQ(library.ksvelion_set_option(0, KSVCH_OPTION_STOP, 0, 0), KSVCH_OK);
}

// kshost and the module copied beside the installed library, where the module finds it; the
// copied kshost.
fs::path WithKshost(const Installed& installed) {
    fs::copy_file(Built(KS_HTTP_KSHOST), installed.folder() / fs::path(KS_HTTP_KSHOST).filename());
    fs::copy_file(Built(KS_HTTP_MODULE), installed.folder() / fs::path(KS_HTTP_MODULE).filename());
    return installed.folder() / fs::path(KS_HTTP_KSHOST).filename();
}

// The whole road: kshost loads the module, the module loads ksvc-http from kshost's folder.
TEST(HttpLibrary, KshostAsksThroughTheModule) {
    Installed installed(NginxConfig());
    const fs::path kshost = WithKshost(installed);
    ks::test::TempDir common;
    const std::vector<std::string> env = {"KS_COMMON_APPDATA=" + common.path().string()};
    for (const bool async : {false, true}) {
        std::vector<std::string> args = {"ask", "--service", "look", "--hex", "6b31", "--text", "k2"};
        if (async) {
            args.push_back("--async");
        }
        const ks::test::ProcessResult found = ks::test::RunProcess(kshost, args, env);
        EXPECT_EQ(found.exitCode, 0) << found.output;
        EXPECT_NE(found.output.find("clean"), std::string::npos) << found.output;

        args = {"ask", "--service", "look", "--text", "no such key"};
        const ks::test::ProcessResult missing = ks::test::RunProcess(kshost, args, env);
        EXPECT_EQ(missing.exitCode, 0) << missing.output;
        EXPECT_NE(missing.output.find("status 1"), std::string::npos) << missing.output;
    }
}

// kshost info tells ksvc-http from another client library and reads its configuration as its
// next session would: verification turned off is a problem with its fix, as is a configuration
// that every session would fail on; the default is no problem at all.
TEST(HttpLibrary, KshostInfoCallsOutTlsVerificationOff) {
    const struct {
        const char* name;
        std::string config;  // empty: no file
        int exitCode;
        const char* line;     // a line info prints
        const char* problem;  // in the problem line; null: none at all
        const char* json;     // in info --json
    } cases[] = {
        {"verified", NginxConfig(), 0, "TLS verification: on", nullptr, "\"tls_verified\":true"},
        {"unverified", "verify_tls = no\n" + NginxConfig(), 6, "TLS verification: off",
         "problem: ksvc-http does not check the servers' certificates (verify_tls = no in '",
         "\"tls_verified\":false"},
        {"no file", "", 6, "client library: ksvc-http ",
         "problem: ksvc-http cannot use its configuration, so every session fails (code 110): ksvc-http.conf "
         "is "
         "missing beside the library",
         "\"tls_verified\":null"},
        {"bad file", "timout_ms = 5\n", 6, "client library: ksvc-http ",
         "problem: ksvc-http cannot use its configuration, so every session fails (code 111): ksvc-http.conf "
         "line 1: unknown key \"timout_ms\"",
         "\"tls_verified\":null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed(c.config);
        if (c.config.empty()) {
            fs::remove(installed.folder() / "ksvc-http.conf");
        }
        const fs::path kshost = WithKshost(installed);
        ks::test::TempDir common;
        const std::vector<std::string> env = {"KS_COMMON_APPDATA=" + common.path().string()};
        const ks::test::ProcessResult text = ks::test::RunProcess(kshost, {"info"}, env);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.output;
        const std::vector<std::string> lines = ks::test::Lines(text.output);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(c.line, 0) == 0;
        })) << text.output;
        const bool problem = text.output.find("problem:") != std::string::npos;
        EXPECT_EQ(problem, c.problem != nullptr) << text.output;
        if (c.problem != nullptr) {
            EXPECT_NE(text.output.find(c.problem), std::string::npos) << text.output;
        }
        const ks::test::ProcessResult json = ks::test::RunProcess(kshost, {"info", "--json"}, env);
        EXPECT_EQ(json.exitCode, c.exitCode) << json.output;
        EXPECT_NE(json.output.find("\"kind\":\"ksvc-http\""), std::string::npos) << json.output;
        EXPECT_NE(json.output.find(c.json), std::string::npos) << json.output;
        EXPECT_EQ(json.output.find("\"section\":\"client_library\",\"problem\"") != std::string::npos,
                  c.problem != nullptr)
            << json.output;
    }
}

}  // namespace
