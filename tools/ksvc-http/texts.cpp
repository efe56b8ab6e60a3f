#include "texts.h"

#include <kscloud/ksvc.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ksvc_http.h"

namespace ksvchttp {

namespace {

constexpr const char* ReasonPhrase(int status) {
    switch (status) {
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

constexpr int kFirstStatus = 100;
constexpr int kLastStatus = 999;
constexpr std::size_t kHttpTextSize = 64;

struct HttpTexts {
    char text[kLastStatus - kFirstStatus + 1][kHttpTextSize];
};

// Made when the library is built: ksvelion_text's texts are never freed, and nothing runs when
// the library is loaded.
constexpr HttpTexts MakeHttpTexts() {
    HttpTexts texts{};
    constexpr const char kLead[] = "the service answered HTTP ";
    for (int status = kFirstStatus; status <= kLastStatus; ++status) {
        char* out = texts.text[status - kFirstStatus];
        std::size_t at = 0;
        for (const char* c = kLead; *c != '\0'; ++c) {
            out[at++] = *c;
        }
        out[at++] = static_cast<char>('0' + status / 100);
        out[at++] = static_cast<char>('0' + status / 10 % 10);
        out[at++] = static_cast<char>('0' + status % 10);
        const char* phrase = ReasonPhrase(status);
        if (*phrase != '\0') {
            out[at++] = ' ';
            for (; *phrase != '\0'; ++phrase) {
                out[at++] = *phrase;
            }
        }
        out[at] = '\0';
    }
    return texts;
}

constexpr HttpTexts kHttpTexts = MakeHttpTexts();

// The texts of configuration errors, each kept as it is while the library is loaded (a caller
// may still hold one): in fixed room, so that unloading leaves nothing behind. Past that room a
// new error gets its code's plain text.
constexpr std::size_t kConfigTextMax = 512;
constexpr std::size_t kConfigTexts = 16;
struct ConfigTexts {
    char text[kConfigTexts][kConfigTextMax];
    std::size_t used;
};
constinit ksvc::Mutex configLock;
constinit ConfigTexts configTexts{};  // guarded by configLock
constinit std::atomic<const char*> badConfigText{nullptr};
constinit std::atomic<const char*> noConfigText{nullptr};

}  // namespace

void SetConfigError(int32_t code, const char* what) noexcept {
    std::lock_guard<ksvc::Mutex> lock(configLock);
    const char* found = nullptr;
    for (std::size_t i = 0; i < configTexts.used && found == nullptr; ++i) {
        if (std::strncmp(configTexts.text[i], what, kConfigTextMax - 1) == 0) {
            found = configTexts.text[i];
        }
    }
    if (found == nullptr && configTexts.used < kConfigTexts) {
        char* text = configTexts.text[configTexts.used++];
        std::snprintf(text, kConfigTextMax, "%s", what);
        found = text;
    }
    (code == KSVCH_E_NO_CONFIG ? noConfigText : badConfigText).store(found, std::memory_order_release);
}

const char* Text(int32_t code) noexcept {
    if (code >= KSVCH_E_HTTP(kFirstStatus) && code <= KSVCH_E_HTTP(kLastStatus)) {
        return kHttpTexts.text[code - KSVCH_E_HTTP(kFirstStatus)];
    }
    switch (code) {
        case KSVCH_OK:
            return "success";
        case KSVCH_STATUS_NOT_FOUND:
            return "not found";
        case KSVCH_E_INVALID_ARGUMENT:
            return "invalid argument";
        case KSVCH_E_BAD_HANDLE:
            return "not an open session handle";
        case KSVCH_E_UNKNOWN_SERVICE:
            return "a service the configuration does not name";
        case KSVCH_E_TIMEOUT:
            return "timed out";
        case KSVCH_E_UNKNOWN_OPTION:
            return "unknown option";
        case KSVCH_E_NO_RESOURCES:
            return "out of memory, or the event thread could not start";
        case KSVCH_E_IN_COMPLETION:
            return "not allowed inside a completion";
        case KSVCH_E_NO_CONFIG: {
            const char* text = noConfigText.load(std::memory_order_acquire);
            return text != nullptr ? text : "the configuration file ksvc-http.conf is missing";
        }
        case KSVCH_E_BAD_CONFIG: {
            const char* text = badConfigText.load(std::memory_order_acquire);
            return text != nullptr ? text : "the configuration file ksvc-http.conf has an error";
        }
        case KSVCH_E_BUSY:
            return "too many asks in flight";
        case KSVCH_E_CONNECT:
            return "could not connect to the service";
        case KSVCH_E_RESET:
            return "the connection was reset before the answer";
        case KSVCH_E_TRUNCATED:
            return "the answer was cut short";
        case KSVCH_E_TLS:
            return "TLS handshake or certificate check failed";
        case KSVCH_E_TOO_LARGE:
            return "the answer is longer than max_answer_bytes";
        case KSVCH_E_BAD_BATCH:
            return "the batch answer does not match the body format";
        case KSVCH_E_CANCELLED:
            return "cancelled by stop";
        case KSVCH_E_TRANSPORT:
            return "the HTTP transport failed";
        default:
            return nullptr;
    }
}

}  // namespace ksvchttp
