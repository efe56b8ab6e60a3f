// ksvc-check as a library's author runs it: the reference library and the fake pass every
// check; each broken variant of the fake fails exactly the check of the rule it breaks.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using ks::test::ProcessResult;
using ks::test::RunProcess;
using ks::test::SelfPath;

// Paths are built from the folder of SelfPath() and not from the current directory, so the tests
// do not depend on where they are started.
fs::path Built(const char* relative) {
    return SelfPath().parent_path() / KS_CHECKER_ROOT / relative;
}

// The library goes after the options as the last argument. The fault travels in the environment
// and not on the command line, so one broken library can serve many cases; with a null fault the
// variable is not added at all.
ProcessResult Check(const char* library, const std::vector<std::string>& options,
                    const char* fault = nullptr) {
    std::vector<std::string> args = options;
    args.push_back(Built(library).string());
    std::vector<std::string> env;
    if (fault != nullptr) {
        env.push_back(std::string("KSVC_BROKEN=") + fault);
    }
    return RunProcess(Built(KS_CHECKER_TOOL), args, env, 110000);
}

struct Result {
    std::string name;
    std::string verdict;
    // The raw text between the quotes of the JSON, with its escapes left in: a quote in a message
    // is still \" here, and the patterns of the cases are matched against that form.
    std::string seen;
};

// The checks of a --json report, in order.
std::vector<Result> Results(const std::string& json) {
    // The keys must come in this order and with this spacing. The group for seen takes either a
    // plain character or a backslash with the one after it, so it runs past \" inside a message
    // and stops at the quote that closes it. A report written differently gives fewer matches and
    // no error, which is why the caller checks the count.
    static const std::regex kCheck(
        R"re(\{"name": "([^"]+)", "result": "(PASS|FAIL|SKIP)", "seen": "((?:[^"\\]|\\.)*)")re");
    std::vector<Result> results;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), kCheck); it != std::sregex_iterator();
         ++it) {
        results.push_back({(*it)[1], (*it)[2], (*it)[3]});
    }
    return results;
}

// A row that names a failing check must also give a pattern, because std::regex cannot be built
// from null. In a row where all pass both stay null.
struct Case {
    const char* label;
    const char* library;
    const char* fault;    // KSVC_BROKEN, or null
    const char* failing;  // the one check that fails, or null when all pass
    const char* seen;     // what the failing check reports (a pattern)
    int timeoutSeconds;   // 0: the default
};

// Labels become test names, so they must be unique and hold only letters, digits and underscores;
// hence same_handle beside the fault same-handle. Seen is a regular expression, so literal
// parentheses in it are escaped. The hanging variant has a short timeout because its failure is
// seen only once the wait runs out.
const Case kCases[] = {
    {"reference", KS_CHECKER_REFERENCE, nullptr, nullptr, nullptr, 0},
    {"fake", KS_CHECKER_FAKE, nullptr, nullptr, nullptr, 0},
    {"missing_get_option", KS_CHECKER_FAKE_NOOPT, nullptr, "exports", "ksvelion_get_option", 0},
    {"same_handle", KS_CHECKER_BROKEN, "same-handle", "sessions", "to two sessions open at once", 0},
    {"malformed_response", KS_CHECKER_BROKEN, "malformed-response", "ask", "count 3 but data is null", 0},
    {"reads_old_record", KS_CHECKER_BROKEN, "reads-old-record", "record", "crashed", 0},
    {"frees_response", KS_CHECKER_BROKEN, "frees-response", "response-lifetime",
     "changed while the host held it|Sanitizer: heap-use-after-free", 0},
    {"double_completion", KS_CHECKER_BROKEN, "double-completion", "async", "beyond the first of an ask", 0},
    {"completes_refused", KS_CHECKER_BROKEN, "completes-refused", "async", "of refused asks", 0},
    {"wrong_context", KS_CHECKER_BROKEN, "wrong-context", "async", "context that was never given", 0},
    {"uninit_drops", KS_CHECKER_BROKEN, "uninit-drops", "uninit-in-flight", "never completed", 0},
    {"uninit_hangs", KS_CHECKER_BROKEN, "uninit-hangs", "uninit-in-flight", "hung and was killed", 5},
    {"late_completion", KS_CHECKER_BROKEN, "late-completion", "stop",
     "after ksvelion_set_option\\(0, 8, 0, 0\\)", 0},
    {"no_restart", KS_CHECKER_BROKEN, "no-restart", "restart", "after option 8", 0},
    {"racy", KS_CHECKER_BROKEN, "racy", "concurrent", "answered otherwise than alone", 0},
    {"leaks", KS_CHECKER_BROKEN, "leaks", "load-unload", "per round", 0},
    {"null_text", KS_CHECKER_BROKEN, "null-text", "text", "ksvelion_text\\(3\\) returned null", 0},
    {"unstable_text", KS_CHECKER_BROKEN, "unstable-text", "text", "now reads", 0},
};

// Test names and failure messages show the case's label.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class Library : public testing::TestWithParam<Case> {};

TEST_P(Library, FailsExactlyTheCheckOfTheRuleItBreaks) {
    const Case& c = GetParam();
    std::vector<std::string> options = {"--json"};
    if (c.timeoutSeconds > 0) {
        options.insert(options.end(), {"--timeout", std::to_string(c.timeoutSeconds)});
    }
    const ProcessResult run = Check(c.library, options, c.fault);
    const std::vector<Result> results = Results(run.output);
    // This must stop the test: with a null failing check, an empty list would satisfy the loop and
    // the test for no failures. A check added to the tool changes this number.
    ASSERT_EQ(results.size(), 12u) << run.output;
    std::set<std::string> failed;
    for (const Result& result : results) {
        if (result.verdict == "FAIL") {
            failed.insert(result.name);
            // Only the expected check has its message compared. Other failures are just collected
            // here, and the comparison of the sets below reports them.
            if (c.failing != nullptr && result.name == c.failing) {
                EXPECT_TRUE(std::regex_search(result.seen, std::regex(c.seen))) << result.seen;
            }
        } else if (c.failing == nullptr) {
            // FAIL is handled above, so what this catches is SKIP: a library that should pass
            // everything may not skip a check, while a broken variant may.
            EXPECT_EQ(result.verdict, "PASS") << result.name << ": " << result.seen;
        }
    }
    if (c.failing == nullptr) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(failed.empty()) << run.output;
    } else {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // Comparing whole sets catches both directions: the expected check that did not fail, and
        // a further one that did.
        EXPECT_EQ(failed, std::set<std::string>{c.failing}) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Checker, Library, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.label);
                         });

// The human report: one line per check, the crash seen by the failing one with the block the
// library read, the command that repeats it, and the summary.
TEST(Report, NamesTheFailureWhatWasSeenAndHowToRepeatIt) {
    // Without --json the tool writes the report for people. The fault breaks one of the three
    // chosen checks, so passing and failing lines appear together.
    const ProcessResult run = Check(KS_CHECKER_BROKEN, {"--only", "exports,record,text"}, "reads-old-record");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(PASS  exports +ksvelion_init)"))) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(FAIL  record +the check's process crashed)")))
        << run.output;
    // A dot does not match a line break in this regex grammar, so the call and the remark about
    // the late read must stand on the same line.
    EXPECT_TRUE(std::regex_search(
        run.output,
        std::regex(
            R"(\| ksvc-check: crash: .* inside the request record of ksvelion_\S+ #\d+.*read after that call had returned)")))
        << run.output;
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex(R"(reproduce: ksvc-check --only record --level 1 \S+)")))
        << run.output;
    EXPECT_TRUE(ks::test::HasLine(run.output, "3 checks: 2 passed, 1 failed, 0 skipped (level 1)"))
        << run.output;
}

TEST(CommandLine, ListsTheChecksAndRefusesWhatItDoesNotKnow) {
    const ProcessResult list = RunProcess(Built(KS_CHECKER_TOOL), {"--list"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    for (const char* name : {"exports", "record", "async", "stop", "load-unload", "text"}) {
        // The name must begin a line and be followed by spaces and some text, so a mention of it
        // inside another check's description does not count.
        EXPECT_TRUE(std::regex_search(list.output, std::regex(std::string("(^|\n)") + name + " +\\S")))
            << name;
    }
    // The x stands where the library's path goes, so those rows are wrong in their option alone;
    // the --json row leaves the library out.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kWrong[] = {
        {{"--only", "nonsense", "x"}, "no check is called 'nonsense'"},
        {{"--level", "4", "x"}, "--level"},
        {{"--json"}, "name the client library"},
        {{"--codes", "three", "x"}, "--codes takes numbers"},
    };
    for (const auto& wrong : kWrong) {
        const ProcessResult run = RunProcess(Built(KS_CHECKER_TOOL), wrong.args);
        // Status 2 sets a refused command line apart from status 1, which the runs above expect
        // when a check fails.
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(wrong.says), std::string::npos) << run.output;
    }
}

}  // namespace
