// The HTTP transport under the library, the same interface over libcurl's multi interface
// (engine_curl.cpp) and over WinHTTP in asynchronous mode (engine_winhttp.cpp). Each engine runs
// one event thread of its own; every completion runs on it, exactly once per started transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"

namespace ksvchttp {

using Clock = std::chrono::steady_clock;

struct Transfer {
    std::string url;
    bool post = false;  // POST of body (application/octet-stream), else GET
    std::string body;
    const std::vector<std::string>* headers = nullptr;  // "Name: value"; lives while the engine does
    // The transfer ends with Failure::kTimeout at this point, connecting included; one whose
    // deadline has passed already is not sent.
    Clock::time_point deadline;
};

enum class Failure {
    kNone,       // an HTTP answer came: see status and body
    kTimeout,    // the deadline passed
    kConnect,    // no connection could be made (name, refusal, proxy)
    kReset,      // the connection broke or closed before the answer began or while it was sent
    kTruncated,  // the answer ended before its announced length
    kTls,        // handshake or certificate
    kTooLarge,   // a body longer than the engine's limit
    kCancelled,  // ended by CancelAll
    kOther,
};

struct Reply {
    Failure failure = Failure::kOther;
    long status = 0;
    std::string body;
    std::string detail;  // the transport's own words for a failure
};

using Completion = std::function<void(Reply&&)>;

struct EngineSettings {
    int32_t connectTimeoutMs = 10000;
    int32_t connectionsPerHost = 8;
    uint32_t maxBodyBytes = 16 * 1024 * 1024;
    std::string caFile;
    bool verifyTls = true;
    ProxyMode proxy = ProxyMode::kEnvironment;
    std::string proxyUrl;
};

class Engine {
public:
    virtual ~Engine() = default;  // cancels what is left and joins the event thread

    // Queues the transfer; done runs once on the event thread, possibly before Start returns
    // when it is called there. Never fails: a transfer that cannot even start completes with a
    // failure.
    virtual void Start(Transfer transfer, Completion done) = 0;

    // Ends every started transfer with Failure::kCancelled and returns once their completions
    // have returned. Not on the event thread.
    virtual void CancelAll() = 0;

    virtual bool OnEventThread() const = 0;
};

// The platform's engine with its event thread running, or null with code (KSVCH_E_BAD_CONFIG
// for a setting the platform cannot honour, KSVCH_E_NO_RESOURCES) and error set.
std::unique_ptr<Engine> MakeEngine(const EngineSettings& settings, int32_t& code, std::string& error);

}  // namespace ksvchttp
