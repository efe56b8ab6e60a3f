#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "checks.h"
#include "guard.h"
#include "ledger.h"
#include "os.h"
#include "response.h"

namespace kscheck {

namespace {

// ThreadSanitizer keeps address space of its own for every thread that ever ran, which would
// read as stacks left behind: a checker built with it does not judge the address space.
#if defined(__SANITIZE_THREAD__)
constexpr bool kJudgeAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kJudgeAddressSpace = false;
#else
constexpr bool kJudgeAddressSpace = true;
#endif
#else
constexpr bool kJudgeAddressSpace = true;
#endif

// The sign is written apart from the size, and the division drops the remainder: 1536 bytes give
// "+1 KiB" and -512 give "-0 KiB".
std::string Kib(int64_t bytes) {
    return std::string(bytes < 0 ? "-" : "+").append(std::to_string((bytes < 0 ? -bytes : bytes) / 1024)) +
           " KiB";
}

std::string Signed(int64_t value) {
    // to_string already writes the minus, so only zero and above get a sign here: 0 becomes "+0".
    return std::string(value < 0 ? "" : "+").append(std::to_string(value));
}

}  // namespace

// No branch here returns Fail. A late or overlong read touches inaccessible memory, and it is that
// access which shows the error, not a value this function could test.
Outcome CheckRecord(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const std::vector<std::vector<std::string>> forms = {
        {TextQuestion(run.settings)}, {run.settings.question, std::string("\0\x01\x02\xff", 4), "x"}};
    // Every call gets a record of its own, made inaccessible when the call returns; later calls
    // give a library that kept a pointer the chance to read it.
    const int rounds = Scaled(run.settings, 3);
    // Room for one asynchronous ask per form and round: 3 rounds of 2 forms make 6. Those rounds
    // make 18 calls in all, as each form is also pushed and asked synchronously.
    Ledger ledger(run.library, static_cast<std::size_t>(rounds) * forms.size(), Ledger::Responses::kFree);
    int calls = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < forms.size(); ++f) {
            const char* form = f == 0 ? "one text question" : "three questions";
            {
                RequestBlocks request(true,
                                      "ksvelion_push_info #" + std::to_string(++calls) + " (" + form + ")",
                                      run.settings.service, forms[f]);
                // Without guarded memory the check could not notice a late read, so it is skipped
                // rather than passed. The session is closed first.
                if (request.record() == nullptr) {
                    run.library.Uninit(session);
                    return Skip("guarded memory could not be had");
                }
                run.library.PushInfo(session, request.record());
                request.Poison();
            }
            {
                RequestBlocks request(true, "ksvelion_ask #" + std::to_string(++calls) + " (" + form + ")",
                                      run.settings.service, forms[f]);
                ResponseRecord* response = nullptr;
                const int32_t code = run.library.Ask(session, request.record(), &response);
                // Poisoned before the response is freed, so a response that still leans on the
                // request's memory is caught in ksvelion_free_response as well.
                request.Poison();
                if (code == 0) {
                    run.library.FreeResponse(response);
                }
            }
            {
                RequestBlocks request(true,
                                      "ksvelion_ask_async #" + std::to_string(++calls) + " (" + form + ")",
                                      run.settings.service, forms[f]);
                ledger.Ask(session, request.record());
                // The completion may still be outstanding at this point, so the library must have
                // taken what it needs from the record before the call returned.
                request.Poison();
            }
        }
    }
    // The completions come after the records have gone.
    ledger.Settle(SettleMs(run.settings), 50);
    run.library.Uninit(session);
    return Pass(
        std::to_string(calls) +
        " calls (push, ask, asynchronous ask; one and three questions), each record made inaccessible when "
        "its call returned: nothing read it later, nothing read past its blocks");
}

Outcome CheckResponseLifetime(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    const RequestBlocks text(false, "ksvelion_ask", run.settings.service, {TextQuestion(run.settings)});
    const RequestBlocks three(false, "ksvelion_ask", run.settings.service,
                              {run.settings.question, std::string(4, '\0'), "x"});
    struct Held {
        ResponseRecord* response;
        // Taken as soon as the response is in hand, as the state that the later reading is
        // compared with.
        ResponseCopy copy;
        std::string how;
    };
    std::vector<Held> held;
    const int count = Scaled(run.settings, 4);
    for (int i = 0; i < count; ++i) {
        ResponseRecord* response = nullptr;
        // Even numbers ask one question, odd ones three. A refused ask is left out and not counted
        // as a failure; only having no response at all leads to a skip.
        if (run.library.Ask(session, (i % 2 == 0 ? text : three).record(), &response) == 0 &&
            response != nullptr) {
            held.push_back(
                {response, CopyResponse(response, true), "synchronous response #" + std::to_string(i)});
        }
    }
    Ledger ledger(run.library, static_cast<std::size_t>(count), Ledger::Responses::kHold);
    for (int i = 0; i < count; ++i) {
        ledger.Ask(session, (i % 2 == 0 ? text : three).record());
    }
    ledger.Settle(SettleMs(run.settings), 50);
    int delivered = 0;
    for (Ledger::Held& response : ledger.HeldResponses()) {
        // Only the copy is moved out of the ledger's entry. The response pointer joins the
        // synchronous ones, to be read and freed by the same loop.
        held.push_back({response.response, std::move(response.copy),
                        "response delivered to completion #" + std::to_string(delivered++)});
    }
    if (held.empty()) {
        run.library.Uninit(session);
        return Skip("the library answered no ask to hold a response of");
    }
    // Other asks come and go meanwhile.
    {
        // These responses are freed at once, which gives the library the chance to reuse memory
        // that the held ones should still own.
        Ledger churn(run.library, static_cast<std::size_t>(count), Ledger::Responses::kFree);
        for (int i = 0; i < count; ++i) {
            ResponseRecord* response = nullptr;
            if (run.library.Ask(session, text.record(), &response) == 0) {
                run.library.FreeResponse(response);
            }
            churn.Ask(session, three.record());
        }
        churn.Settle(SettleMs(run.settings), 50);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Scaled(run.settings, 50)));

    // The host reads and frees them late, on a thread of its own, last first.
    std::string changed;
    std::thread host([&] {
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            const ResponseCopy now = CopyResponse(it->response, false);
            // The header is compared first, and the answers are read only if it is unchanged,
            // since a changed header could no longer be relied on to lead to them. A response that
            // was malformed from the start is compared by its header alone.
            bool same = now.header == it->copy.header;
            if (same && it->copy.wellFormed) {
                same = CopyResponse(it->response, true).answers == it->copy.answers;
            }
            if (!same) {
                // Keeps the first difference found; the loop goes on so that the remaining
                // unchanged responses are still freed.
                if (changed.empty()) {
                    changed = "the " + it->how + " changed while the host held it (was " + Summary(it->copy) +
                              ", now status " + std::to_string(now.status) + ", count " +
                              std::to_string(now.count) +
                              "); a response must live until ksvelion_free_response";
                }
                continue;  // not handed back: the library has let it go already
            }
            run.library.FreeResponse(it->response);
        }
    });
    host.join();
    run.library.Uninit(session);
    if (!changed.empty()) {
        return Fail(changed);
    }
    return Pass(std::to_string(held.size()) + " responses (synchronous and delivered) held over " +
                std::to_string(2 * count) +
                " other asks, then read and freed on another thread: all unchanged");
}

Outcome CheckLoadUnload(CheckRun& run) {
    const std::filesystem::path path = run.settings.library;
    const RequestBlocks text(false, "ksvelion_ask", run.settings.service, {TextQuestion(run.settings)});
    std::string problem;
    // One round as a host's life with the module: load, a session, asks of both kinds, the
    // session closed, option 8, the library released.
    auto round = [&]() -> bool {
        if (!run.library.Load(path, problem)) {
            return false;
        }
        SessionHandle session = 0;
        if (OpenSession(run, session, problem)) {
            ResponseRecord* response = nullptr;
            if (run.library.Ask(session, text.record(), &response) == 0) {
                run.library.FreeResponse(response);
            }
            Ledger ledger(run.library, 4, Ledger::Responses::kFree);
            for (int i = 0; i < 4; ++i) {
                ledger.Ask(session, text.record());
            }
            ledger.Settle(SettleMs(run.settings), 0);
            run.library.Uninit(session);
        }
        run.library.Stop();
        run.library.Release();
        return true;
    };
    run.library.Release();
    // The first rounds fill what the system and the runtime keep once loaded.
    for (int i = 0; i < 3; ++i) {
        if (!round()) {
            return Fail("loading the library again failed: " + problem);
        }
    }
    // Measured after a pause, so that threads on their way out have ended: what stays is what
    // leaks.
    const auto settled = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return CurrentUsage();
    };
    const Usage before = settled();
    const int rounds = Scaled(run.settings, 20);
    Usage halfway;
    for (int i = 0; i < rounds; ++i) {
        if (!round()) {
            return Fail("loading the library again failed after " + std::to_string(i + 3) +
                        " rounds: " + problem);
        }
        if (i + 1 == rounds / 2) {
            halfway = settled();
        }
    }
    const Usage after = settled();
    const int64_t resident =
        static_cast<int64_t>(after.residentBytes) - static_cast<int64_t>(before.residentBytes);
    const int64_t handles = static_cast<int64_t>(after.handles) - static_cast<int64_t>(before.handles);
    const int64_t threads = static_cast<int64_t>(after.threads) - static_cast<int64_t>(before.threads);
    const int64_t reserved =
        static_cast<int64_t>(after.virtualBytes) - static_cast<int64_t>(before.virtualBytes);
    const int64_t tls = static_cast<int64_t>(after.nextTlsSlot) - static_cast<int64_t>(before.nextTlsSlot);
    const std::string seen = "over the last " + std::to_string(rounds) + " of " + std::to_string(rounds + 3) +
                             " rounds of load, session, asks, option 8 and release: resident memory " +
                             Kib(resident) + ", address space " + Kib(reserved) + ", handles " +
                             Signed(handles) + ", threads " + Signed(threads) + ", thread-local slots " +
                             Signed(tls);
    // A leak shows as growth with every round; what the system keeps now and then does not.
    const int64_t kResidentPerRound = 64 * 1024;
    const int64_t kResidentSlack = 4 << 20;
    if (resident > kResidentSlack && resident > kResidentPerRound * rounds) {
        return Fail(seen + " (" + Kib(resident / rounds) + " per round)");
    }
    if (handles >= rounds / 2 || threads >= rounds / 2) {
        return Fail(seen);
    }
    // A thread that ended without being joined keeps its stack (a MiB or more of address
    // space, a few pages resident): one per ask or per load shows here, in both halves of the
    // rounds. What the C runtime reserves once for new threads (its arenas, its cache of
    // stacks) is bounded, and shows in the first half only.
    const int64_t kReservedPerRound = 1 << 20;
    const int64_t firstHalf =
        static_cast<int64_t>(halfway.virtualBytes) - static_cast<int64_t>(before.virtualBytes);
    const int64_t secondHalf =
        static_cast<int64_t>(after.virtualBytes) - static_cast<int64_t>(halfway.virtualBytes);
    const int64_t half = rounds - rounds / 2;
    if (kJudgeAddressSpace && firstHalf > kReservedPerRound * (rounds / 2) &&
        secondHalf > kReservedPerRound * half) {
        return Fail(seen + " (" + Kib(reserved / rounds) +
                    " of address space per round: a thread, or its stack, left behind per ask or per load)");
    }
    // Slots are few (about a thousand on Windows): one taken per load ends the host in time.
    if (tls >= rounds / 2) {
        return Fail(seen +
                    ": a thread-local storage slot taken in each load and never given back; the host "
                    "runs out of them after about a thousand loads");
    }
    return Pass(seen);
}

}  // namespace kscheck
