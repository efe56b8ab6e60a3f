// What an ask becomes over HTTP, written once for both engines: the questions turned into
// transfers by the service's form, the replies gathered into one outcome, the bound on asks in
// flight, the exact deadline and the one retry of a lookup on a reset connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "engine.h"

namespace ksvchttp {

struct Outcome {
    // KSVCH_OK, KSVCH_STATUS_NOT_FOUND, or the error code that ended the ask (no answers then).
    int32_t status = 0;
    std::vector<std::string> answers;
};

// Whether an outcome's status is an error code rather than "answered" or "not found".
inline bool IsError(int32_t status) {
    return status != 0 && status != 1;
}

using OutcomeDone = std::function<void(Outcome&&)>;

// The result code an engine's reply gives a question: KSVCH_OK for an HTTP answer to look at,
// else the error code of the failure.
int32_t FailureCode(Failure failure);

class Client {
public:
    Client(Config config, std::unique_ptr<Engine> engine);
    ~Client();  // ends what is in flight (each completion still runs) before it goes

    // The configuration's client with its engine running; null with code and error set.
    static std::unique_ptr<Client> Open(Config config, int32_t& code, std::string& error);

    // Accepts an ask (KSVCH_OK: done then runs exactly once, on the event thread, or before
    // Ask returns for an ask without questions) or refuses it with a code (done never runs).
    // The questions are copied before Ask returns. A negative timeoutMs takes the
    // configuration's.
    int32_t Ask(std::string_view service, const std::vector<std::string_view>& questions, int32_t timeoutMs,
                OutcomeDone done);

    // The same ask, waited for: KSVCH_OK with the outcome, or the code that refused or ended it.
    // KSVCH_E_IN_COMPLETION on the event thread, where the wait would never end.
    int32_t AskAndWait(std::string_view service, const std::vector<std::string_view>& questions,
                       int32_t timeoutMs, Outcome& outcome);

    // Ends every ask in flight with KSVCH_E_CANCELLED; returns once their completions have
    // returned. KSVCH_E_IN_COMPLETION on the event thread.
    int32_t CancelAll();

    bool OnEventThread() const { return _engine->OnEventThread(); }
    int32_t InFlight() const { return _inFlight.load(std::memory_order_relaxed); }
    const Config& config() const { return _config; }

private:
    struct Gather;
    void StartLookup(const std::shared_ptr<Gather>& gather, std::size_t index, bool retried);
    void FinishQuestion(const std::shared_ptr<Gather>& gather, std::size_t index, bool retried,
                        Reply&& reply);
    void StartBatch(const std::shared_ptr<Gather>& gather, const std::vector<std::string_view>& questions);
    void Finish(Gather& gather);

    const Config _config;
    std::atomic<int32_t> _inFlight{0};
    // Last: it goes first, while what its completions use is still here.
    std::unique_ptr<Engine> _engine;
};

}  // namespace ksvchttp
