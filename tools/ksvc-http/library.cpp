// The library's sessions on the client SDK. All sessions share one client, made with its
// engine when the first session opens (reading the configuration then) and given back when the
// last has closed, or by option 8 once none is open, so that no thread of ours is left behind
// when the host unloads the library.
#include <kscloud/ksvc.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client.h"
#include "ksvc_http.h"
#include "location.h"
#include "texts.h"

namespace ksvchttp {

namespace {

// Tells a reader of the file (kshost info) that this library is ksvc-http, and which, without
// asking it anything: option numbers mean something else to every other client library.
[[gnu::used]] constexpr char kLibraryMark[] = KSVCH_MARK KSVCH_VERSION;

struct Shared {
    std::shared_ptr<Client> client;
    int sessions = 0;
    // A client whose last session went inside one of its own completions, on its event
    // thread, which cannot join itself: given back by the next caller on another thread.
    std::shared_ptr<Client> parked;
};

// Constant-initialised and trivially destructible: loading and unloading run no code of ours.
constinit ksvc::Mutex sharedLock;
constinit Shared* shared = nullptr;

Shared& State() {
    if (shared == nullptr) {
        shared = new Shared;
    }
    return *shared;
}

// Gives a client back where that is safe: not on its own event thread.
void Drop(std::shared_ptr<Client> client) {
    if (client != nullptr && client.use_count() == 1 && client->OnEventThread()) {
        std::lock_guard<ksvc::Mutex> lock(sharedLock);
        State().parked = std::move(client);
        return;
    }
    client.reset();
}

// Gives the shared state back once nothing is in it, so that unloading leaves nothing behind.
void ReleaseIfUnused() {
    std::lock_guard<ksvc::Mutex> lock(sharedLock);
    if (shared != nullptr && shared->sessions == 0 && shared->client == nullptr &&
        shared->parked == nullptr) {
        delete shared;
        shared = nullptr;
    }
}

std::shared_ptr<Client> TakeParked() {
    std::lock_guard<ksvc::Mutex> lock(sharedLock);
    return shared == nullptr ? nullptr : std::move(shared->parked);
}

std::vector<std::string_view> Questions(const ksvc::Request& request) {
    return std::vector<std::string_view>(request.begin(), request.end());
}

ksvc::Response ResponseOf(const Outcome& outcome) {
    const std::vector<ksvc::Bytes> answers(outcome.answers.begin(), outcome.answers.end());
    return ksvc::Response::Make(outcome.status, answers);
}

}  // namespace

class HttpSession {
public:
    HttpSession() = default;
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    ~HttpSession() {
        if (_client == nullptr) {
            return;
        }
        std::shared_ptr<Client> last;
        {
            std::lock_guard<ksvc::Mutex> lock(sharedLock);
            if (--shared->sessions == 0) {
                last = std::move(shared->client);
            }
        }
        _client.reset();
        Drop(std::move(last));
        ReleaseIfUnused();
    }

    int32_t Open() {
        Drop(TakeParked());
        const int32_t code = Acquire();
        if (code != KSVCH_OK) {
            ReleaseIfUnused();
        }
        return code;
    }

    int32_t Ask(const ksvc::Request& request, ksvc::Response& response) {
        Outcome outcome;
        const int32_t code =
            _client->AskAndWait(request.service(), Questions(request), request.timeout(), outcome);
        if (code != KSVCH_OK) {
            return code;
        }
        response = ResponseOf(outcome);
        return KSVCH_OK;
    }

    int32_t AskAsync(const ksvc::Request& request, ksvc::Completion& completion) {
        // Held apart, so that a refused ask leaves the completion as it came.
        auto owed = std::make_shared<ksvc::Completion>(std::move(completion));
        const int32_t code = _client->Ask(request.service(), Questions(request), request.timeout(),
                                          [owed](Outcome&& outcome) { owed->Complete(ResponseOf(outcome)); });
        if (code != KSVCH_OK) {
            completion = std::move(*owed);
        }
        return code;
    }

    // The request goes out like an ask; its outcome is not waited for.
    int32_t Push(const ksvc::Request& request) {
        return _client->Ask(request.service(), Questions(request), request.timeout(), [](Outcome&&) {});
    }

    int32_t GetOption(intptr_t option, intptr_t& value) { return GetLibraryOption(option, value); }

    static int32_t GetLibraryOption(intptr_t option, intptr_t& value) {
        std::lock_guard<ksvc::Mutex> lock(sharedLock);
        const Client* client = shared == nullptr ? nullptr : shared->client.get();
        switch (option) {
            case KSVCH_OPTION_IN_FLIGHT:
                value = client == nullptr ? 0 : client->InFlight();
                return KSVCH_OK;
            case KSVCH_OPTION_TLS_UNVERIFIED: {
                if (client != nullptr) {
                    value = client->config().verifyTls ? 0 : 1;
                    return KSVCH_OK;
                }
                // No session open (a diagnostic that loads the library and never opens one):
                // the file as the next session would read it, only read.
                ConfigResult read = ReadConfig(ksref::OpenBesideLibrary(kConfigFile));
                if (!read.config) {
                    SetConfigError(read.code, read.error.c_str());
                    return read.code;
                }
                value = read.config->verifyTls ? 0 : 1;
                return KSVCH_OK;
            }
            default:
                return KSVCH_E_UNKNOWN_OPTION;
        }
    }

    // Option 8: every ask in flight ends now, its completion run; with no session open the
    // client and its event thread go as well.
    static void Stop() {
        std::shared_ptr<Client> client;
        std::shared_ptr<Client> parked = TakeParked();
        {
            std::lock_guard<ksvc::Mutex> lock(sharedLock);
            if (shared == nullptr) {
                return;
            }
            client = shared->sessions == 0 ? std::move(shared->client) : shared->client;
        }
        if (client != nullptr) {
            client->CancelAll();
        }
        parked.reset();
        Drop(std::move(client));
        ReleaseIfUnused();
    }

    static const char* Text(int32_t code) noexcept { return ksvchttp::Text(code); }

    static constexpr ksvc::Codes kCodes{KSVCH_E_INVALID_ARGUMENT, KSVCH_E_BAD_HANDLE,
                                        KSVCH_E_NO_RESOURCES,     KSVCH_E_NO_RESOURCES,
                                        KSVCH_E_UNKNOWN_OPTION,   KSVCH_E_IN_COMPLETION};

private:
    // Joins the shared client, made (with the configuration read) when there is none.
    int32_t Acquire() {
        std::lock_guard<ksvc::Mutex> lock(sharedLock);
        Shared& state = State();
        if (state.client == nullptr) {
            ConfigResult read = ReadConfig(ksref::OpenBesideLibrary(kConfigFile));
            if (!read.config) {
                SetConfigError(read.code, read.error.c_str());
                return read.code;
            }
            if (!read.config->verifyTls) {
                // Never a silent default: whoever reads the host's output sees it.
                std::fprintf(stderr, "ksvc-http: TLS verification is off (verify_tls = no in %s)\n",
                             kConfigFile);
            }
            int32_t code = KSVCH_OK;
            std::string error;
            std::unique_ptr<Client> made = Client::Open(std::move(*read.config), code, error);
            if (made == nullptr) {
                SetConfigError(code, error.c_str());
                return code;
            }
            state.client = std::move(made);
        }
        ++state.sessions;
        _client = state.client;
        return KSVCH_OK;
    }

    std::shared_ptr<Client> _client;
};

}  // namespace ksvchttp

KSVC_LIBRARY(ksvchttp::HttpSession)
