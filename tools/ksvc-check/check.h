// The checks: each one a rule of the client library contract (or something the module relies
// on), run against a freshly loaded library in a process of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library.h"

namespace kscheck {

// kWarn: passed with warnings, as the report shows it.
enum class Verdict { kPass, kWarn, kFail, kSkip };

struct Outcome {
    Verdict verdict = Verdict::kPass;
    std::string seen;  // what was seen, or why the check was skipped
    // What the contract allows but is often a bug: a passed check with warnings reports WARN
    // (a failure with --strict).
    std::vector<std::string> warnings;
};

inline Outcome Pass(std::string seen) {
    return {Verdict::kPass, std::move(seen)};
}
inline Outcome Fail(std::string seen) {
    return {Verdict::kFail, std::move(seen)};
}
inline Outcome Skip(std::string seen) {
    return {Verdict::kSkip, std::move(seen)};
}
inline Outcome Warned(Outcome outcome, std::vector<std::string> warnings) {
    outcome.warnings = std::move(warnings);
    return outcome;
}

// What the command line chose.
struct Settings {
    std::string library;
    std::string service = "echo";
    std::string question = "ksvc-check";
    int level = 1;  // 1 quick, 2 thorough, 3 soak
    int timeoutSeconds = 60;
    bool strict = false;  // warnings are failures
    // For the text check: the codes the other checks saw, with the entry point that gave each.
    std::map<int32_t, std::string> codes;
};

// Counts grow with the level: 1, 8 and 64 times the quick amount.
inline int Scaled(const Settings& settings, int quick) {
    return quick * (settings.level >= 3 ? 64 : settings.level == 2 ? 8 : 1);
}

struct CheckRun {
    const Settings& settings;
    Library& library;
};

struct Check {
    const char* name;
    const char* rule;  // the rule it checks, for --list and the report
    Outcome (*run)(CheckRun& run);
};

// Every check, in the order they run (the text check last: it asks about every code the
// others saw).
const std::vector<Check>& AllChecks();
const Check* FindCheck(const std::string& name);

// ---- helpers the checks share ----

// The question the checks ask: the --question text with its terminator, as a host's text
// question reaches the library.
std::string TextQuestion(const Settings& settings);
// Opens a session; false, with problem set, when ksvelion_init fails or leaves no handle.
bool OpenSession(CheckRun& run, SessionHandle& handle, std::string& problem);
// Opens the session a check works on. When none can be had the check is skipped: the outcome
// to return, saying why.
std::optional<Outcome> OpenSessionOrSkip(CheckRun& run, SessionHandle& session);
// How long a check waits for completions that must come.
int SettleMs(const Settings& settings);

// Lets threads start their work together, so that it overlaps however slowly threads start.
// (Not std::latch: the MinGW build's atomic waits can miss a wake-up and hang.)
class StartLine {
public:
    explicit StartLine(int threads) : _waiting(threads) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> hold(_lock);
        if (--_waiting == 0) {
            _allThere.notify_all();
        }
        _allThere.wait(hold, [&] { return _waiting <= 0; });
    }

private:
    std::mutex _lock;
    std::condition_variable _allThere;
    int _waiting;
};

}  // namespace kscheck
