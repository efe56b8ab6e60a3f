#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "checks.h"
#include "common/system.h"
#include "guard.h"
#include "ledger.h"
#include "os.h"

namespace kscheck {

namespace {

// The requests a host may send: the chosen service with a text question, the same with three
// questions, and an unknown service (which a library may well refuse).
struct Requests {
    // The three-question request mixes a text without terminator, four zero bytes and a single
    // letter, so a library that relies on terminators instead of lengths would misread it.
    explicit Requests(const Settings& settings)
        : text(false, "ksvelion_ask_async", settings.service, {TextQuestion(settings)}),
          three(false, "ksvelion_ask_async", settings.service,
                {settings.question, std::string(4, '\0'), "x"}),
          unknown(false, "ksvelion_ask_async", "ksvc-check.no-such-service", {TextQuestion(settings)}) {}
    RequestBlocks text;
    RequestBlocks three;
    RequestBlocks unknown;

    // With unknown services included, i from 0 to 3 picks text, three, text, unknown, and then
    // repeats; without them, text and three alternate. The Requests object must outlive the asks
    // made with the result.
    const RequestRecord* Pick(int i, bool withUnknown) const {
        if (withUnknown && i % 4 == 3) {
            return unknown.record();
        }
        return i % 2 == 0 ? text.record() : three.record();
    }
};

// Asynchronous asks made by threads threads at once, count each time Ask is called, into one
// ledger that frees each response and has room for rounds calls of Ask.
struct ThreadedAsks {
    // The ledger gets its room here, once: 4 threads with 50 asks and one round make 200 places.
    // Calling Ask more often than rounds allows would exceed that.
    ThreadedAsks(CheckRun& check, int askers, int each, int rounds = 1)
        : run(check),
          threads(askers),
          count(each),
          ledger(check.library, static_cast<std::size_t>(askers * each * rounds), Ledger::Responses::kFree) {}

    // Returns when all asks have been made, not when they have completed; Settle waits for that.
    void Ask(SessionHandle session, const Requests& requests, bool withUnknown = false) {
        std::vector<std::thread> askers;
        // All start at once, so that their asks overlap however slowly threads start.
        StartLine start(threads);
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop changes it. The rest is
            // captured by reference, which holds because the threads are joined before this
            // function returns.
            askers.emplace_back([&, t] {
                start.ArriveAndWait();
                for (int i = 0; i < count; ++i) {
                    // Adding t shifts the pattern, so that at the same step neighbouring threads
                    // send different kinds of request.
                    ledger.Ask(session, requests.Pick(i + t, withUnknown));
                }
            });
        }
        for (std::thread& asker : askers) {
            asker.join();
        }
    }

    // Waits for every accepted ask to complete; false when some did not in time.
    bool Settle() { return ledger.Settle(SettleMs(run.settings)); }

    CheckRun& run;
    const int threads;
    const int count;
    Ledger ledger;
};

// Grows with the level like the number of asks: 100 becomes 800 and then 6400 ms.
void Linger(const Settings& settings, int quickMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(settings, quickMs)));
}

std::string Counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A check about accepted asks has nothing to judge when the library refused every one: it is
// skipped, saying so and what to give, never passed on nothing.
std::optional<Outcome> SkipIfNoneAccepted(CheckRun& run, const Ledger::Tally& tally) {
    if (tally.accepted > 0) {
        return std::nullopt;
    }
    const std::string why =
        tally.refused == 0 ? std::string("no ask was made")
                           : "ksvelion_ask_async returned " + run.library.Describe(tally.firstRefusalCode);
    return Skip("the library refused every asynchronous ask of the service '" + run.settings.service + "' (" +
                std::to_string(tally.refused) + " refused; " + why +
                "): nothing to check; give --service with a service the library answers");
}

}  // namespace

Outcome CheckAsync(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const Requests requests(run.settings);
    ThreadedAsks asks(run, 4, Scaled(run.settings, 50));
    asks.Ask(session, requests, true);
    asks.Settle();
    // Long enough for a second completion of the same ask to show.
    Linger(run.settings, 100);
    const Ledger::Tally tally = asks.ledger.Count();
    run.library.Uninit(session);
    if (const std::optional<Outcome> skipped = SkipIfNoneAccepted(run, tally)) {
        return *skipped;
    }

    const std::string asked = std::to_string(tally.asked) + " asks from " + std::to_string(asks.threads) +
                              " threads (" + std::to_string(tally.accepted) + " accepted, " +
                              std::to_string(tally.refused) + " refused)";
    if (tally.afterRefusal > 0) {
        return Fail(asked + ": " + Counted(tally.afterRefusal, "completion", "completions") +
                    " of refused asks (" + tally.firstRefusal + "); a refused ask must never complete");
    }
    if (tally.duplicates > 0) {
        return Fail(asked + ": " + Counted(tally.duplicates, "completion", "completions") +
                    " beyond the first of an ask; each must complete exactly once");
    }
    if (tally.unknownContexts > 0) {
        return Fail(asked + ": " + Counted(tally.unknownContexts, "completion", "completions") +
                    " with a context that was never given; the context must come back unchanged");
    }
    if (tally.missing > 0) {
        return Fail(asked + ": " + std::to_string(tally.missing) + " accepted never completed within " +
                    std::to_string(SettleMs(run.settings) / 1000) + " s");
    }
    return Pass(asked +
                ": each accepted ask completed exactly once with its own context, no refused one did");
}

Outcome CheckUninitInFlight(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const Requests requests(run.settings);
    ThreadedAsks asks(run, 2, Scaled(run.settings, 32));
    // Completions are held back while the asks are made, so that most are still pending when
    // the session is closed; they go on once ksvelion_uninit has returned, or after a while
    // when it waits for them.
    asks.ledger.Hold(true);
    asks.Ask(session, requests);
    const std::size_t pending = asks.ledger.Count().missing;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        run.library.Uninit(session);
        closed = true;
    });
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!closed && std::chrono::steady_clock::now() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool returnedFirst = closed;
    asks.ledger.Hold(false);
    closer.join();
    const bool settled = asks.Settle();
    const Ledger::Tally tally = asks.ledger.Count();
    const std::string called = "ksvelion_uninit called with " + std::to_string(pending) + " of " +
                               std::to_string(tally.accepted) + " accepted asks pending (" +
                               (returnedFirst ? "it returned before they completed" : "it waited for them") +
                               ")";
    if (!settled) {
        return Fail(called + ": " +
                    std::to_string(tally.missing - std::min(tally.missing, tally.unknownContexts)) +
                    " never completed; each must still complete once");
    }
    if (const std::optional<Outcome> skipped = SkipIfNoneAccepted(run, tally)) {
        return *skipped;
    }
    if (pending == 0) {
        return Skip(
            "the library completed every ask inside ksvelion_ask_async: nothing was in flight to check");
    }
    return Pass(called + ": every one completed");
}

Outcome CheckStop(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const Requests requests(run.settings);
    // First as a host that stops under load: option 8 while asks are in flight. It may return
    // only once every accepted ask has completed; the library stays loaded and serves again.
    std::string underLoad;
    {
        ThreadedAsks flight(run, 2, Scaled(run.settings, 20));
        flight.Ask(session, requests);
        // A completion with a context never given stands for one (see the check async).
        const Ledger::Tally before = flight.ledger.Count();
        const std::size_t inFlight = before.missing - std::min(before.missing, before.unknownContexts);
        const int32_t code = run.library.Stop();
        flight.ledger.Mark();
        flight.Settle();
        Linger(run.settings, 100);
        const Ledger::Tally tally = flight.ledger.Count();
        if (const std::optional<Outcome> skipped = SkipIfNoneAccepted(run, tally)) {
            run.library.Uninit(session);
            return *skipped;
        }
        const std::string sent = "option 8 sent with " + std::to_string(inFlight) + " of " +
                                 std::to_string(tally.accepted) + " accepted asks in flight returned " +
                                 std::to_string(code);
        if (tally.late > 0) {
            run.library.Uninit(session);
            return Fail(sent + ", and " + Counted(tally.late, "completion", "completions") +
                        " came after it had returned; option 8 must return only once every accepted ask "
                        "has completed");
        }
        if (tally.missing > tally.unknownContexts) {
            run.library.Uninit(session);
            return Fail(sent + ", and " + std::to_string(tally.missing - tally.unknownContexts) +
                        " of them never completed; each accepted ask must complete once");
        }
        underLoad = sent + " after every one completed; ";
    }
    ThreadedAsks asks(run, 2, Scaled(run.settings, 20));
    asks.Ask(session, requests);
    // As the host does before its Uninit: every ask completed, every session closed.
    if (!asks.Settle()) {
        run.library.Uninit(session);
        return Skip(underLoad + "then asks made after it did not complete (see the check restart)");
    }
    run.library.Uninit(session);
    const int32_t code = run.library.Stop();
    asks.ledger.Mark();
    std::fprintf(stderr, "ksvc-check: option 8 returned %d; releasing the library\n", static_cast<int>(code));
    run.library.Release();
    std::fprintf(stderr, "ksvc-check: the library was released; watching for its code\n");
    Linger(run.settings, 200);
    const bool stayed = kstools::StillLoaded(run.settings.library);
    const Ledger::Tally tally = asks.ledger.Count();
    if (tally.late > 0) {
        return Fail(
            Counted(tally.late, "completion", "completions") +
            " after ksvelion_set_option(0, 8, 0, 0) had returned; the library must finish its work in "
            "that call");
    }
    return Pass(underLoad + "then " + std::to_string(tally.accepted) + " asks completed, option 8 returned " +
                std::to_string(code) + ", the library was released" +
                (stayed ? " (it keeps itself loaded)" : " and unloaded") +
                ": no completion and no crash in the " + std::to_string(Scaled(run.settings, 200)) +
                " ms after");
}

Outcome CheckRestart(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const Requests requests(run.settings);
    const int count = Scaled(run.settings, 20);
    Outcome outcome = Pass("");
    ResponseRecord* response = nullptr;
    const int32_t before = run.library.Ask(session, requests.text.record(), &response);
    run.library.FreeResponse(before == 0 ? response : nullptr);
    {
        ThreadedAsks asks(run, 1, count);
        asks.Ask(session, requests);
        if (!asks.Settle()) {
            run.library.Uninit(session);
            return Skip("asynchronous asks did not complete before option 8 (see the check async)");
        }
        if (const std::optional<Outcome> skipped = SkipIfNoneAccepted(run, asks.ledger.Count())) {
            run.library.Uninit(session);
            return *skipped;
        }
    }
    // The host's Stop: option 8, the library stays loaded and its sessions open.
    const int32_t stopped = run.library.Stop();
    response = nullptr;
    const int32_t after = run.library.Ask(session, requests.text.record(), &response);
    run.library.FreeResponse(after == 0 ? response : nullptr);
    if (after != before) {
        outcome = Fail("after option 8, ksvelion_ask returned " + run.library.Describe(after) +
                       " (before it: " + run.library.Describe(before) +
                       "); the library must serve later asks again");
    }
    std::string problem;
    SessionHandle later = 0;
    const bool opened = OpenSession(run, later, problem);
    if (outcome.verdict == Verdict::kPass) {
        ThreadedAsks asks(run, 1, count, 2);
        asks.Ask(session, requests);
        if (opened) {
            asks.Ask(later, requests);
        }
        if (!asks.Settle()) {
            const Ledger::Tally tally = asks.ledger.Count();
            outcome = Fail("after option 8, " + std::to_string(tally.missing) + " of " +
                           std::to_string(tally.accepted) + " accepted asks never completed within " +
                           std::to_string(SettleMs(run.settings) / 1000) +
                           " s; the library must serve later asks again");
        } else if (!opened) {
            outcome = Fail("after option 8, " + problem);
        } else {
            outcome = Pass("option 8 returned " + std::to_string(stopped) +
                           "; afterwards the open session and a new one were served again (" +
                           std::to_string(asks.ledger.Count().accepted) + " asynchronous asks completed)");
        }
    }
    if (opened) {
        run.library.Uninit(later);
    }
    run.library.Uninit(session);
    run.library.Stop();
    return outcome;
}

}  // namespace kscheck
