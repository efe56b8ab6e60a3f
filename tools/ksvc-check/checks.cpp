#include <cstdio>

#include "check.h"
#include "checks.h"

namespace kscheck {

const std::vector<Check>& AllChecks() {
    // Built on the first call and kept until the program ends, so the pointers FindCheck hands out
    // stay valid.
    static const std::vector<Check> checks = {
        {"exports", "the nine entry points are exported under their names and resolve", CheckExports},
        {"sessions",
         "ksvelion_init returns 0 and a handle, distinct for open sessions; ksvelion_uninit closes it",
         CheckSessions},
        {"ask",
         "ksvelion_ask returns 0 and a well-formed response (count, inline and array forms, sane lengths), "
         "freed once; the same for a delivered asynchronous response",
         CheckAsk},
        {"record", "the request record and all it points to are read only during the call (rule 1)",
         CheckRecord},
        {"response-lifetime",
         "a response lives until ksvelion_free_response, also when freed late from another "
         "thread (rule 2)",
         CheckResponseLifetime},
        {"async",
         "each accepted ksvelion_ask_async completes exactly once with its context unchanged, never after "
         "a refusal, with asks from many threads (rule 3)",
         CheckAsync},
        {"uninit-in-flight", "ksvelion_uninit with asks in flight: each accepted ask still completes once",
         CheckUninitInFlight},
        {"stop",
         "option 8 with a null handle ends the library's work: no completion and no code of the library "
         "after it returns and the library is released (rule 5)",
         CheckStop},
        {"restart",
         "after option 8 without unloading (the host's Stop) the library serves asks again (rule 5)",
         CheckRestart},
        {"concurrent",
         "asks, asynchronous asks and pushes on one session from many threads at once are answered "
         "as when made alone",
         CheckConcurrent},
        {"load-unload",
         "loading, using and releasing the library in a loop leaks no resident memory, handles or "
         "threads",
         CheckLoadUnload},
        {"text",
         "ksvelion_text gives a short text for every code the library returned, never null, and the same "
         "text for as long as the library is loaded (rule 4)",
         CheckText},
    };
    return checks;
}

// Compares the full name, including case, and returns null when none matches.
const Check* FindCheck(const std::string& name) {
    for (const Check& check : AllChecks()) {
        if (name == check.name) {
            return &check;
        }
    }
    return nullptr;
}

std::string TextQuestion(const Settings& settings) {
    // The zero is added to the string itself and so counts in its size: the default "ksvc-check"
    // becomes 11 bytes.
    return settings.question + std::string(1, '\0');
}

bool OpenSession(CheckRun& run, SessionHandle& handle, std::string& problem) {
    // Cleared first, so that a nonzero value after the call must have come from the library.
    handle = 0;
    const int32_t code = run.library.Init(&handle);
    if (code != 0) {
        problem = "ksvelion_init returned " + run.library.Describe(code);
        if (handle != 0) {
            run.library.Uninit(handle);  // as the module does with a handle left behind
        }
        return false;
    }
    // A result of 0 is not enough: without a handle there is no session to work on, and none to
    // close either.
    if (handle == 0) {
        problem = "ksvelion_init returned 0 but left the handle 0";
        return false;
    }
    return true;
}

// An empty result means the session is open and the check can go on; otherwise the caller returns
// the outcome as it is.
std::optional<Outcome> OpenSessionOrSkip(CheckRun& run, SessionHandle& session) {
    std::string problem;
    if (!OpenSession(run, session, problem)) {
        return Skip("no session: " + problem);
    }
    return std::nullopt;
}

int SettleMs(const Settings& settings) {
    // A wait ends as soon as every completion came, so a correct library never waits it out;
    // it only has to be long enough that a busy machine (a loaded CI runner, Wine) does not
    // make a correct library's slow completions look missing. Three seconds were not.
    return 10000 * (settings.level >= 3 ? 4 : settings.level == 2 ? 2 : 1);
}

}  // namespace kscheck
