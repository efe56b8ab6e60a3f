#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "checks.h"
#include "guard.h"
#include "ledger.h"
#include "response.h"

namespace kscheck {

Outcome CheckConcurrent(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const RequestBlocks text(false, "ksvelion_ask", run.settings.service, {TextQuestion(run.settings)});
    // What one ask gives when made alone.
    ResponseRecord* response = nullptr;
    const int32_t aloneCode = run.library.Ask(session, text.record(), &response);
    ResponseCopy alone;
    if (aloneCode == 0 && response != nullptr) {
        alone = CopyResponse(response, false);
        run.library.FreeResponse(response);
    }

    const int threads = 8;
    const int rounds = Scaled(run.settings, 40);
    Ledger ledger(run.library, static_cast<std::size_t>(threads * rounds), Ledger::Responses::kFree);
    std::atomic<int> differing{0};
    std::mutex firstLock;
    std::string first;
    std::vector<std::thread> askers;
    // All start at once, so that their asks overlap however slowly threads start.
    StartLine start(threads);
    for (int t = 0; t < threads; ++t) {
        askers.emplace_back([&] {
            start.ArriveAndWait();
            for (int i = 0; i < rounds; ++i) {
                ResponseRecord* answer = nullptr;
                const int32_t code = run.library.Ask(session, text.record(), &answer);
                std::string difference;
                if (code != aloneCode) {
                    difference = "ksvelion_ask returned " + std::to_string(code) +
                                 " (alone: " + std::to_string(aloneCode) + ")";
                } else if (code == 0 && (answer == nullptr) != (response == nullptr)) {
                    difference = answer == nullptr ? "a null response (alone: a response)"
                                                   : "a response (alone: null)";
                } else if (code == 0 && answer != nullptr) {
                    const ResponseCopy copy = CopyResponse(answer, false);
                    if (copy.status != alone.status || copy.count != alone.count) {
                        difference = "a response with status " + std::to_string(copy.status) + " and count " +
                                     std::to_string(copy.count) + " (alone: status " +
                                     std::to_string(alone.status) + ", count " + std::to_string(alone.count) +
                                     ")";
                    }
                }
                if (code == 0) {
                    run.library.FreeResponse(answer);
                }
                if (!difference.empty() && differing++ == 0) {
                    std::lock_guard<std::mutex> hold(firstLock);
                    first = difference;
                }
                run.library.PushInfo(session, text.record());
                ledger.Ask(session, text.record());
            }
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    const bool settled = ledger.Settle(SettleMs(run.settings));
    const Ledger::Tally tally = ledger.Count();
    run.library.Uninit(session);
    const std::string asked = std::to_string(threads) + " threads at once, " + std::to_string(rounds) +
                              " rounds each of ask, push and asynchronous ask on one session";
    if (differing.load() > 0) {
        return Fail(asked + ": " + std::to_string(differing.load()) +
                    " asks answered otherwise than alone, first " + first);
    }
    if (!settled) {
        return Fail(asked + ": " + std::to_string(tally.missing) + " of " + std::to_string(tally.accepted) +
                    " accepted asynchronous asks never completed");
    }
    if (aloneCode != 0 && tally.accepted == 0) {
        return Skip("the library refused every ask of the service '" + run.settings.service +
                    "' (ksvelion_ask returned " + run.library.Describe(aloneCode) +
                    "): nothing to check; give --service with a service the library answers");
    }
    return Pass(asked + ": every ask answered as when made alone, " + std::to_string(tally.accepted) +
                " asynchronous asks completed");
}

}  // namespace kscheck
