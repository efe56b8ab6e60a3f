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

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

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
    static const std::regex kCheck(
        R"re(\{"name": "([^"]+)", "result": "(PASS|WARN|FAIL|SKIP)", "seen": "((?:[^"\\]|\\.)*)")re");
    std::vector<Result> results;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), kCheck); it != std::sregex_iterator();
         ++it) {
        results.push_back({(*it)[1], (*it)[2], (*it)[3]});
    }
    return results;
}

struct Case {
    const char* label;
    const char* library;
    const char* fault;    // KSVC_BROKEN, or null
    const char* failing;  // the one check that fails (or warns, see warns), or null when all pass
    const char* seen;     // what that check reports (a pattern)
    int timeoutSeconds;   // 0: the default
    bool warns = false;   // the check passes with a warning: allowed, but often a bug
    // A second check that rightly fails on Windows only, or null.
    const char* alsoOnWindows = nullptr;
    // Why the case cannot show on Windows, or null.
    const char* notOnWindows = nullptr;
};

const Case kCases[] = {
    {"reference", KS_CHECKER_REFERENCE, nullptr, nullptr, nullptr, 0},
    {"fake", KS_CHECKER_FAKE, nullptr, nullptr, nullptr, 0},
    {"missing_get_option", KS_CHECKER_FAKE_NOOPT, nullptr, "exports", "ksvelion_get_option", 0},
    {"same_handle", KS_CHECKER_BROKEN, "same-handle", "sessions", "handles non-zero$", 0, true},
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
     "came after it had returned|after ksvelion_set_option\\(0, 8, 0, 0\\)", 0},
    {"early_stop", KS_CHECKER_BROKEN, "early-stop", "stop",
     "in flight returned 0, and \\d+ completions? came after it had returned", 0},
    // This variant really unloads: on Windows the fake's C++ runtime takes a thread-local storage
    // index in each load, which load-unload rightly reports.
    {"runs_after_unload", KS_CHECKER_BROKEN, "runs-after-unload", "stop", "code ran after it was unloaded", 0,
     false, "load-unload"},
    {"no_restart", KS_CHECKER_BROKEN, "no-restart", "restart", "after option 8", 0},
    {"racy", KS_CHECKER_BROKEN, "racy", "concurrent", "answered otherwise than alone", 0},
    {"leaks", KS_CHECKER_BROKEN, "leaks", "load-unload", "per round", 0},
    // A thread that ended unjoined keeps its stack on Linux and its handle on Windows.
    {"thread_per_ask", KS_CHECKER_BROKEN, "thread-per-ask", "load-unload",
     "a thread, or its stack, left behind|handles \\+[1-9]", 0, false, nullptr,
     "a thread's stack goes when it ends, and Wine does not count a process's handles"},
    {"tls_per_load", KS_CHECKER_BROKEN, "tls-per-load", "load-unload",
     "thread-local storage slot taken in each load", 0},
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
#if defined(_WIN32)
    if (c.notOnWindows != nullptr) {
        GTEST_SKIP() << c.notOnWindows;
    }
#endif
    if (kThreadSanitizer && c.fault != nullptr && std::string(c.fault) == "thread-per-ask") {
        GTEST_SKIP() << "a checker built with ThreadSanitizer does not judge the address space, which the "
                        "sanitizer keeps for every thread that ran";
    }
    std::vector<std::string> options = {"--json"};
    if (c.timeoutSeconds > 0) {
        options.insert(options.end(), {"--timeout", std::to_string(c.timeoutSeconds)});
    }
    const ProcessResult run = Check(c.library, options, c.fault);
    const std::vector<Result> results = Results(run.output);
    ASSERT_EQ(results.size(), 12u) << run.output;
    std::set<std::string> failed;
    std::set<std::string> warned;
    for (const Result& result : results) {
        if (result.verdict == "FAIL" || result.verdict == "WARN") {
            (result.verdict == "FAIL" ? failed : warned).insert(result.name);
            if (c.failing != nullptr && result.name == c.failing) {
                EXPECT_TRUE(std::regex_search(result.seen, std::regex(c.seen))) << result.seen;
            }
        } else if (c.failing == nullptr || c.warns) {
            EXPECT_EQ(result.verdict, "PASS") << result.name << ": " << result.seen;
        }
    }
    if (c.warns) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(failed.empty()) << run.output;
        EXPECT_EQ(warned, std::set<std::string>{c.failing}) << run.output;
        EXPECT_TRUE(std::regex_search(run.output, std::regex(R"("warned": 1,)"))) << run.output;
        return;
    }
    EXPECT_TRUE(warned.empty()) << run.output;
    if (c.failing == nullptr) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(failed.empty()) << run.output;
    } else {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        std::set<std::string> expected{c.failing};
#if defined(_WIN32)
        if (c.alsoOnWindows != nullptr) {
            expected.insert(c.alsoOnWindows);
        }
#endif
        EXPECT_EQ(failed, expected) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Checker, Library, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.label);
                         });

// The human report: one line per check, the crash seen by the failing one with the block the
// library read, the command that repeats it, and the summary.
TEST(Report, NamesTheFailureWhatWasSeenAndHowToRepeatIt) {
    const ProcessResult run = Check(KS_CHECKER_BROKEN, {"--only", "exports,record,text"}, "reads-old-record");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(PASS  exports +ksvelion_init)"))) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(FAIL  record +the check's process crashed)")))
        << run.output;
    EXPECT_TRUE(std::regex_search(
        run.output,
        std::regex(
            R"(\| ksvc-check: crash: .* inside the request record of ksvelion_\S+ #\d+.*read after that call had returned)")))
        << run.output;
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex(R"(reproduce: ksvc-check --only record --level 1 \S+)")))
        << run.output;
    EXPECT_TRUE(ks::test::HasLine(run.output, "3 checks: 2 passed, 0 warned, 1 failed, 0 skipped (level 1)"))
        << run.output;
}

// --strict fails what only warns otherwise, and a correct library passes it.
TEST(Report, StrictMakesAWarningAFailure) {
    const ProcessResult warned = Check(KS_CHECKER_BROKEN, {"--strict", "--only", "sessions"}, "same-handle");
    EXPECT_EQ(warned.exitCode, 1) << warned.output;
    EXPECT_TRUE(std::regex_search(warned.output, std::regex(R"(FAIL  sessions .*failed by --strict)")))
        << warned.output;
    EXPECT_TRUE(
        std::regex_search(warned.output, std::regex(R"(warning: ksvelion_init gave the handle 0x1000)")))
        << warned.output;
    EXPECT_TRUE(
        std::regex_search(warned.output, std::regex(R"(reproduce: ksvc-check --only sessions .*--strict)")))
        << warned.output;
    const ProcessResult reference = Check(KS_CHECKER_REFERENCE, {"--strict"});
    EXPECT_EQ(reference.exitCode, 0) << reference.output;
    EXPECT_TRUE(ks::test::HasLine(reference.output,
                                  "12 checks: 12 passed, 0 warned, 0 failed, 0 skipped (level 1, strict)"))
        << reference.output;
}

// Checks about accepted asks have nothing to judge when the library refuses the service asked:
// they skip and say what to give, never pass on nothing.
TEST(Report, ChecksOfAcceptedAsksSkipWhenEveryAskWasRefused) {
    const ProcessResult run = Check(KS_CHECKER_REFERENCE, {"--json", "--service", "no-such", "--only",
                                                           "async,uninit-in-flight,stop,restart,concurrent"});
    const std::vector<Result> results = Results(run.output);
    ASSERT_EQ(results.size(), 5u) << run.output;
    for (const Result& result : results) {
        EXPECT_EQ(result.verdict, "SKIP") << result.name << ": " << result.seen;
        EXPECT_NE(result.seen.find("refused every"), std::string::npos) << result.seen;
        EXPECT_NE(result.seen.find("give --service"), std::string::npos) << result.seen;
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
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

// A report that cannot be written (a full disk, a closed standard output) must not pass for
// one that was: the exit status says so, and the standard error why.
TEST(CommandLine, AReportThatCannotBeWrittenFailsAndSaysSo) {
#if defined(_WIN32)
    GTEST_SKIP() << "the full device and a closed output are set up by a POSIX shell";
#else
    for (const char* redirect : {"> /dev/full", ">&-"}) {
        const ProcessResult run =
            RunProcess("/bin/sh", {"-c", std::string("\"$0\" --json --only exports \"$1\" ") + redirect,
                                   Built(KS_CHECKER_TOOL).string(), Built(KS_CHECKER_REFERENCE).string()});
        EXPECT_EQ(run.exitCode, 4) << redirect << ": " << run.output;
        EXPECT_NE(run.output.find("ksvc-check: cannot write the report"), std::string::npos) << run.output;
    }
#endif
}

}  // namespace
