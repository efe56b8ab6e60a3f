#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "checks.h"
#include "guard.h"
#include "ledger.h"
#include "response.h"

namespace kscheck {

namespace {

// The question forms a host sends: one text question with its terminator (inline form), and
// three binary questions, one holding zeros (array form).
struct Form {
    const char* name;
    std::vector<std::string> questions;
};

std::vector<Form> Forms(const Settings& settings) {
    // The explicit length 4 matters: built from the literal alone, the string would stop at its
    // leading zero byte and the question would be empty.
    return {{"one text question", {TextQuestion(settings)}},
            {"three binary questions", {settings.question, std::string("\0\x01\x02\xff", 4), "x"}}};
}

// The most bytes a text of ksvelion_text may sensibly hold.
constexpr std::size_t kMaxTextBytes = 1024;

}  // namespace

Outcome CheckExports(CheckRun&) {
    // The library was loaded and bound before the check began; a failure there is reported
    // by the runner as this check's failure.
    // "ksvelion_init, _uninit, ... and _get_option": the first name whole, the others by what
    // follows the prefix they share.
#define KSCHECK_NAME_(name, result, parameters) #name,
    static const char* const kNames[] = {KSVELION_ENTRY_POINTS(KSCHECK_NAME_)};
#undef KSCHECK_NAME_
    // sizeof counts the terminator, so this is 9 - 1 = 8, and kNames[i] + 8 starts at the
    // underscore: "ksvelion_ask" is listed as "_ask".
    constexpr std::size_t kPrefix = sizeof "ksvelion" - 1;
    const std::size_t count = std::size(kNames);
    std::string names = kNames[0];
    for (std::size_t i = 1; i < count; ++i) {
        // Only the last name is joined with " and ". With three names, i = 1 gives ", " because 2
        // < 3, and i = 2 gives " and ".
        names.append(i + 1 < count ? ", " : " and ").append(kNames[i] + kPrefix);
    }
    return Pass(names + " resolve, as the module's loader binds them");
}

Outcome CheckSessions(CheckRun& run) {
    std::string problem;
    std::vector<SessionHandle> open(4);
    for (SessionHandle& handle : open) {
        if (!OpenSession(run, handle, problem)) {
            return Fail(problem);
        }
    }
    // The contract asks for 0 and a handle, nothing more: a library without state of its own
    // per session may give every session the same one. Often that is a bug, so it is said.
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < open.size() && warnings.empty(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (open[i] == open[j]) {
                warnings.push_back("ksvelion_init gave the handle " + Hex(open[i]) +
                                   " to two sessions open at once (allowed for a library without state "
                                   "per session; a bug in any other)");
                break;
            }
        }
    }
    // Closed in another order than opened, then two opened at once on two threads.
    for (const std::size_t index : {2u, 0u, 3u, 1u}) {
        run.library.Uninit(open[index]);
    }
    SessionHandle together[2] = {};
    std::string problems[2];
    bool opened[2] = {};
    {
        std::thread other([&] { opened[1] = OpenSession(run, together[1], problems[1]); });
        opened[0] = OpenSession(run, together[0], problems[0]);
        other.join();
    }
    for (int i = 0; i < 2; ++i) {
        if (!opened[i]) {
            return Fail(problems[i] + " (two sessions opened at once on two threads)");
        }
    }
    if (together[0] == together[1] && warnings.empty()) {
        warnings.push_back("ksvelion_init gave the handle " + Hex(together[0]) +
                           " to two sessions opened at once on two threads");
    }
    std::thread closer([&] { run.library.Uninit(together[0]); });
    run.library.Uninit(together[1]);
    closer.join();
    // With every session closed, the library opens one again.
    SessionHandle again = 0;
    if (!OpenSession(run, again, problem)) {
        return Fail(problem + " (after every earlier session was closed)");
    }
    run.library.Uninit(again);
    return Warned(Pass("7 sessions opened and closed (4 at once, 2 on two threads at once, 1 after all were "
                       "closed): result 0, handles non-zero" +
                       std::string(warnings.empty() ? " and distinct" : "")),
                  warnings);
}

Outcome CheckAsk(CheckRun& run) {
    SessionHandle session = 0;
    if (const std::optional<Outcome> skipped = OpenSessionOrSkip(run, session)) {
        return *skipped;
    }
    // The records live to the end: this check is about responses, not records.
    const std::vector<Form> forms = Forms(run.settings);
    // The request blocks are built before the first ask and kept until the function returns, so no
    // record goes away while a response is still held. Index f pairs requests[f] with forms[f].
    std::vector<std::unique_ptr<RequestBlocks>> requests;
    for (const Form& form : forms) {
        requests.push_back(
            std::make_unique<RequestBlocks>(false, "ksvelion_ask", run.settings.service, form.questions));
    }
    const RequestBlocks asynchronous(false, "ksvelion_ask_async", run.settings.service,
                                     {TextQuestion(run.settings)});
    // Every response taken from the library goes in here and is freed in one place near the end.
    // Errors therefore break out of the loop instead of returning, or the responses and the
    // session would be left behind.
    std::vector<ResponseRecord*> held;
    std::string seen;
    Outcome outcome = Pass("");
    for (std::size_t f = 0; f < forms.size(); ++f) {
        const Form& form = forms[f];
        ResponseRecord* response = nullptr;
        const int32_t code = run.library.Ask(session, requests[f]->record(), &response);
        if (code != 0) {
            outcome = Fail("ksvelion_ask returned " + run.library.Describe(code) + " for service '" +
                           run.settings.service + "' with " + form.name +
                           " (choose a service and question the library answers: --service, --question)");
            break;
        }
        if (response == nullptr) {
            outcome = Fail("ksvelion_ask returned 0 with a null response (" + std::string(form.name) + ")");
            break;
        }
        // This comparison only means something because nothing has been freed yet: after a free,
        // the library could rightly give the same address again.
        for (const ResponseRecord* earlier : held) {
            if (earlier == response) {
                outcome =
                    Fail("ksvelion_ask handed out the response " +
                         Hex(reinterpret_cast<uintptr_t>(response)) + " again while the host still held it");
            }
        }
        // Leaves before the repeated pointer is added to held, where it would be freed twice.
        if (outcome.verdict == Verdict::kFail) {
            break;
        }
        // Added before it is examined, so that a malformed response is still handed back at the
        // end.
        held.push_back(response);
        const ResponseCopy copy = CopyResponse(response, true);
        if (!copy.wellFormed) {
            outcome =
                Fail("the response to " + std::string(form.name) + " is not well formed: " + copy.problem);
            break;
        }
        seen += std::string(seen.empty() ? "" : "; ") + form.name + ": " + Summary(copy);
    }
    // The asynchronous part runs only if the synchronous one passed, so the first failure is the
    // one reported. The ledger expects one ask and holds its response instead of freeing it, which
    // lets this function inspect it.
    if (outcome.verdict == Verdict::kPass) {
        Ledger ledger(run.library, 1, Ledger::Responses::kHold);
        const RequestBlocks request(false, "ksvelion_ask_async", run.settings.service,
                                    {TextQuestion(run.settings)});
        const int32_t code = ledger.Ask(session, request.record());
        if (code != 0) {
            outcome = Fail("ksvelion_ask_async returned " + run.library.Describe(code) + " for service '" +
                           run.settings.service + "' with one text question");
        } else if (!ledger.Settle(SettleMs(run.settings))) {
            outcome = Fail("the accepted asynchronous ask never completed");
        } else {
            for (const Ledger::Held& delivered : ledger.HeldResponses()) {
                if (!delivered.copy.wellFormed) {
                    outcome = Fail("the response delivered to the completion is not well formed: " +
                                   delivered.copy.problem);
                } else {
                    seen += "; asynchronous: " + Summary(delivered.copy);
                }
                // Taken over whether well formed or not; the loop below then frees synchronous and
                // delivered responses alike.
                held.push_back(delivered.response);
            }
        }
    }
    // Runs on success and failure, and before Uninit, so responses go back while their session is
    // still open.
    for (ResponseRecord* response : held) {
        run.library.FreeResponse(response);
    }
    run.library.Uninit(session);
    if (outcome.verdict == Verdict::kPass) {
        outcome.seen = seen + "; each well formed and freed once";
    }
    return outcome;
}

Outcome CheckText(CheckRun& run) {
    // Codes of calls the module may make that a library may well refuse: an unknown service,
    // a request without questions, an unknown option.
    std::string problem;
    SessionHandle session = 0;
    if (OpenSession(run, session, problem)) {
        const RequestBlocks unknown(false, "ksvelion_ask", "ksvc-check.no-such-service",
                                    {TextQuestion(run.settings)});
        const RequestBlocks empty(false, "ksvelion_ask", run.settings.service, {});
        // The results are not judged here, since refusal is a fair answer. A call that succeeds
        // after all returns 0, and its response has to be freed.
        for (const RequestBlocks* request : {&unknown, &empty}) {
            ResponseRecord* response = nullptr;
            if (run.library.Ask(session, request->record(), &response) == 0) {
                run.library.FreeResponse(response);
            }
            run.library.PushInfo(session, request->record());
        }
        run.library.SetOption(session, 0x7FFE, 1);
        run.library.Uninit(session);
    }
    // Codes from the settings go in first, and emplace leaves an existing key alone, so a code
    // found in both keeps its entry from the settings. The map also makes sure each code is asked
    // once, in ascending order.
    std::map<int32_t, std::string> codes = run.settings.codes;
    for (const auto& [code, entry] : run.library.codes().Codes()) {
        codes.emplace(code, entry);
    }

    struct Seen {
        int32_t code;
        // The library's own pointer is kept beside a copy of the bytes: the pointer is read again
        // later, and the copy says what it should still hold.
        const char* text;
        std::string copy;
    };
    std::vector<Seen> seen;
    for (const auto& [code, entry] : codes) {
        const char* text = run.library.Text(code);
        if (text == nullptr) {
            return Fail("ksvelion_text(" + std::to_string(code) + ") returned null; " + entry + " returned " +
                        std::to_string(code));
        }
        // Looking one byte past the limit tells a full text from one that is too long: 1024 bytes
        // give 1024 and pass, while 1025 or more, or a missing terminator, give 1025 and fail.
        const std::size_t length = strnlen(text, kMaxTextBytes + 1);
        if (length > kMaxTextBytes) {
            return Fail("ksvelion_text(" + std::to_string(code) + ") is longer than " +
                        std::to_string(kMaxTextBytes) + " bytes");
        }
        seen.push_back({code, text, std::string(text, length)});
    }
    // Asked again from another thread, in the other order, the texts are the same; and the
    // first ones are still there, unchanged: never freed, never written over.
    std::string changed;
    std::thread other([&] {
        // Stops at the first difference. Only this thread touches changed until the join, so the
        // string needs no lock.
        for (auto it = seen.rbegin(); it != seen.rend() && changed.empty(); ++it) {
            const char* again = run.library.Text(it->code);
            if (again == nullptr || std::string(again) != it->copy) {
                changed = "ksvelion_text(" + std::to_string(it->code) + ") gave \"" + it->copy + "\", then " +
                          (again == nullptr ? std::string("null") : std::string(1, '"') + again + '"');
            }
        }
    });
    other.join();
    if (changed.empty()) {
        // The old pointers are read after Stop but with the library still loaded, so a text that
        // is dropped at Stop is caught too.
        run.library.Stop();
        for (const Seen& text : seen) {
            // The extra byte takes in the terminator. For a copy of "busy" five bytes are
            // compared, so a text that has grown to "busy now" differs at the fifth.
            if (std::strncmp(text.text, text.copy.c_str(), text.copy.size() + 1) != 0) {
                changed = "the text ksvelion_text(" + std::to_string(text.code) + ") gave (\"" + text.copy +
                          "\") now reads \"" + std::string(text.text, strnlen(text.text, kMaxTextBytes)) +
                          "\": a text must stay as it is while the library is loaded";
                break;
            }
        }
    }
    if (!changed.empty()) {
        return Fail(changed);
    }
    std::string list;
    for (const Seen& text : seen) {
        list += (list.empty() ? "" : ", ") + std::to_string(text.code) + " \"" + text.copy + "\"";
    }
    return Pass(std::to_string(seen.size()) + (seen.size() == 1 ? " code" : " codes") +
                " returned during the run, each with a stable text: " + list);
}

}  // namespace kscheck
