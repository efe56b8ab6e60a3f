// A minimal host of the kscloud module in C++, on the owners of kscloud.hpp. It does what the
// host service does, once: loads the module, creates the plug-in object, binds it with a host
// value, opens a session, asks the "echo" service one request synchronously and reads the
// answers. Every owner gives back what it holds as it goes, in the order the module needs, on
// every way out: response, request, session, then Uninit and KsDestroyObject, then the unload.
//
//   kscloud_example_cpp [MODULE]
//
// MODULE is the module's file (libkscloud.so.1, kscloud.dll); without it, the one beside this
// program. The client library (libksvc.so, ksvc.dll) must sit beside this program: that is
// where the module looks for it first.
// Exit status: 0 the echo came back; 1 bad command line; 2 the module cannot be loaded;
// 3 the plug-in object cannot be made or bound; 4 no session or request; 5 the ask failed or
// the answers differ from the questions.
#include <kscloud/kscloud.hpp>

#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

// What the host asks, and what "echo" must give back: the same bytes, question by question.
// A narrow text question carries its terminating zero.
constexpr char kText[] = "hello, cloud";
constexpr uint8_t kBytes[] = {0x00, 0xff, 0x10};

int Fail(const char* what, const std::error_code& error, int status) {
    std::fprintf(stderr, "%s: %s (%s %d)\n", what, error.message().c_str(), error.category().name(),
                 error.value());
    return status;
}

int Run(const char* path) {
    auto module = path != nullptr ? kscloud::Module::Load(path) : kscloud::Module::LoadBesideExecutable();
    if (!module) {
        return Fail("cannot load the module", module.error(), 2);
    }
    auto plugin = module->CreatePlugin();
    if (!plugin) {
        return Fail("KsCreateObject failed", plugin.error(), 3);
    }
    // The value the module reads from the host once, at Init.
    if (const std::error_code bound = plugin->Init(0x4558414d504c45); bound) {
        return Fail("Init failed", bound, 3);
    }
    (void)plugin->Start();  // always succeeds

    auto session = plugin->CreateSession();
    if (!session) {
        return Fail("no session", session.error(), 4);
    }
    auto request = session->CreateRequest();
    if (!request) {
        return Fail("no request", request.error(), 4);
    }
    if (std::error_code error = request->SetService("echo"); error) {
        return Fail("no service", error, 4);
    }
    request->SetTimeout(5000);
    // Copied at once: the text with its terminator, the bytes as they are.
    if (std::error_code error = request->AddText(kText); error) {
        return Fail("the text was refused", error, 4);
    }
    if (std::error_code error = request->AddBytes(kBytes); error) {
        return Fail("the bytes were refused", error, 4);
    }

    auto response = session->Ask(*request);
    if (!response) {
        // -1 unbound, -3 no request; else the client library's own code.
        return Fail("the ask failed", response.error(), 5);
    }
    std::printf("ask \"echo\": code 0, status %d\n", response->status());
    const kscloud::Bytes expected[] = {kscloud::Bytes(kText, sizeof kText), kBytes};
    bool same = response->size() == std::size(expected);
    std::size_t index = 0;
    for (const kscloud::Bytes answer : *response) {
        std::printf("answer %zu: %zu bytes:", index, answer.size());
        for (const uint8_t byte : answer) {
            std::printf(" %02x", byte);
        }
        std::printf("\n");
        same = same && index < std::size(expected) && answer == expected[index];
        ++index;
    }
    std::printf(same ? "the echo matches the questions\n" : "the echo differs from the questions\n");
    return same ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [MODULE]\n", argv[0]);
        return 1;
    }
    return Run(argc == 2 ? argv[1] : nullptr);
}
