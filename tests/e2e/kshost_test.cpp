// kshost driving the built module against the reference client library, as a user runs it:
// every case is a child process, with a configuration folder of the test's own, and, where the
// case needs it, kshost and the module copied into a folder laid out for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ksvc_library.h"
#include "platform/platform.h"
#include "test_support.h"
#include "test_text.h"

namespace ks::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

using ks::test::PathUtf8;

// The output's lines without their line ends (CRLF on Windows).
using kstools::Lines;

// What one finished child left behind. The same text is kept twice: split into lines, for matches
// of a whole line, and as captured, for substring searches and for the message of a failed check.
struct Outcome {
    int exitCode;
    std::string output;
    std::vector<std::string> lines;
    // Wall time of the whole child, start-up and shutdown included, so the tests bound it loosely.
    // An Outcome put together by hand carries 0 here and must not be used for timing.
    long long ms;
};

using ks::test::OnWindows;

// The configuration folder of the test: the module's CommonAppData. On Linux that is a folder
// of the test's own (KS_COMMON_APPDATA, inherited by kshost); under Windows it is the machine's
// (the prefix's C:\ProgramData), where the test writes Kestrune\kshost.ini only while it holds
// the "programdata" lock, and from where it removes it again.
class ConfigFolder {
public:
    // The variable is set in this process before CommonAppData is asked, so the path worked out
    // here and the one a child works out from its inherited environment are the same.
    ConfigFolder() {
        ks::test::SetEnv("KS_COMMON_APPDATA", PathUtf8(_own.path()).c_str());
        char16_t buffer[platform::kMaxPath] = {};
        // The size is given in char16_t units, not bytes. Without a folder no test could say where
        // the configuration is, so the constructor throws and the test fails before its body runs.
        if (!platform::CommonAppData(buffer, platform::kMaxPath)) {
            throw std::runtime_error("no CommonAppData");
        }
        // Going through a UTF-16 string lets std::filesystem convert to the native path encoding,
        // on Windows and on Linux alike. The string ends at the first NUL of the zero-filled
        // buffer.
        _root = std::filesystem::path(std::u16string(buffer));
        _file = _root / "Kestrune" / "kshost.ini";
        Remove();  // whatever an earlier run left behind
    }
    // The body of a destructor runs before the members are destroyed, so the file and its folder
    // are removed while _own still exists.
    ~ConfigFolder() { Remove(); }

    // Has to be called before the child that should read the file is started. A test that never
    // calls it runs kshost with no configuration file, which is what the "(missing)" line of the
    // info test relies on.
    void Write(const std::string& ini) {
        std::filesystem::create_directories(_file.parent_path());
        ks::test::WriteFile(_file, ini);
    }
    const std::filesystem::path& file() const { return _file; }
    // A folder of the test's own for log files.
    std::filesystem::path Own(const char* name) const { return _own.path() / name; }

private:
    // Called from the destructor, where a throw would end the program, hence the overloads that
    // report through an error_code. A file that is not there counts as no error, so calling it
    // twice does no harm.
    void Remove() {
        std::error_code ignored;
        std::filesystem::remove(_file, ignored);
        std::filesystem::remove(_file.parent_path(), ignored);  // only when empty
    }

    // Lives as long as the fixture, so paths from Own() stay usable until the test body has ended.
    // Own() only joins the name: the folder or file itself is made by the test or by the module.
    ks::test::TempDir _own;
    std::filesystem::path _root;
    std::filesystem::path _file;
};

// Base of the kshost tests. GoogleTest builds a new fixture for each test, so each gets its own
// configuration folder and its own folder for prepared copies; Start then runs a child and Prepare
// lays out a kshost of its own for it.
class KshostTest : public ::testing::Test {
protected:
    // Static because a default argument, as in Start below, cannot name a non-static member.
    static std::filesystem::path Kshost() { return OutputFolder() / KS_E2E_KSHOST_FILE; }

    // Runs the program to its end and gathers what it left. A non-zero exit is an ordinary result
    // here and is judged by the test. The program can also be a shell or script(1) that starts
    // kshost in turn.
    Outcome Start(const std::vector<std::string>& args, const std::filesystem::path& program = Kshost()) {
        const Clock::time_point start = Clock::now();
        ks::test::ProcessResult result = ks::test::RunProcess(program, args);
        // The cast drops the fraction: 200.9 ms becomes 200. A check such as "at least 200"
        // therefore still holds for a run that really took 200 ms or more.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        Outcome run{result.exitCode, result.output, Lines(result.output), ms};
        return run;
    }

    // A folder with copies of kshost and the module; the client library and its table go into
    // the sub-folder given (empty: beside kshost), or nowhere.
    std::filesystem::path Prepare(const std::optional<std::string>& clientFolder) {
        // The copies go into one folder per fixture, and copy_file without options throws when the
        // target exists, so Prepare can be called once in a test.
        const std::filesystem::path root = _prepared.path();
        std::filesystem::copy_file(Kshost(), root / KS_E2E_KSHOST_FILE);
        std::filesystem::copy_file(OutputFolder() / KS_E2E_MODULE_FILE, root / KS_E2E_MODULE_FILE);
        if (clientFolder) {
            // An empty name and no name differ: "" puts the library in root beside kshost,
            // "commonlibs_x_2" puts it in root/commonlibs_x_2, and std::nullopt skips this block
            // and leaves the folder without a library.
            const std::filesystem::path folder = clientFolder->empty() ? root : root / *clientFolder;
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(KsvcFile(), folder / KsvcFile().filename());
            std::filesystem::copy_file(LookupTableFile(), folder / LookupTableFile().filename());
        }
        // The caller has to hand this path to Start as the program; without it Start runs the
        // built kshost, and the folder laid out here plays no part.
        return root / KS_E2E_KSHOST_FILE;
    }

    // Constructed with the fixture, so the environment variable is set and an old configuration
    // file is gone before the test body can start a child.
    ConfigFolder config;

private:
    ks::test::TempDir _prepared;
};

// Compares with whole lines, so a line that has anything more, even a trailing blank, does not
// match. Use HasSubstr on the output when only part of a line is known. Being a macro, it reports
// the line of the test that uses it, and more text can be streamed after it.
#define EXPECT_LINE(run, text) EXPECT_THAT((run).lines, Contains(std::string(text))) << (run).output

// ---- asking -----------------------------------------------------------------------------

class KshostAskTest : public KshostTest, public ::testing::WithParamInterface<bool> {
protected:
    // Adds the flag at the end for the asynchronous form, so the arguments given must not hold a
    // bare "--": the words after that are taken as question texts, and the ask would quietly stay
    // synchronous.
    std::vector<std::string> With(std::vector<std::string> args) {
        if (GetParam()) {
            args.push_back("--async");
        }
        return args;
    }
};

// The sizes show the encoding. A text is sent as UTF-8 with its NUL, so "hello" is 5 + 1 = 6
// bytes. A wide text is UTF-16 with its NUL, so "wide" is (4 + 1) * 2 = 10 bytes and the last one,
// five letters in seven UTF-8 bytes, is (5 + 1) * 2 = 12. Hex bytes go as they are, with blanks
// and colons between them ignored.
TEST_P(KshostAskTest, EchoGivesBackTextWideTextAndBytes) {
    // The last literal is split before its "e" because a hex escape takes in all the hex digits
    // that follow it: "\x9fe" would be read as one escape, too large for a char.
    const Outcome run = Start(
        With({"ask", "--service", "echo", "--text", "hello", "--wide", "wide", "--hex", "00 ff:10", "--wide",
              "gr\xc3\xbc\xc3\x9f"
              "e"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "status 0 (success)");
    EXPECT_LINE(run, "answers 4");
    EXPECT_LINE(run, "answer 0: 6 bytes, text \"hello\"");
    // A dump row is the offset, the bytes in hex, then the same bytes as characters, with a dot
    // for those that cannot be printed. The hex part is padded to one width, so the number of
    // blanks matters in this comparison.
    EXPECT_LINE(run, "    0000  68 65 6c 6c 6f 00                                |hello.|");
    EXPECT_LINE(run, "answer 1: 10 bytes, wide text \"wide\"");
    EXPECT_LINE(run, "    0000  77 00 69 00 64 00 65 00 00 00                    |w.i.d.e...|");
    EXPECT_LINE(run, "answer 2: 3 bytes");
    EXPECT_LINE(run, "    0000  00 ff 10                                         |...|");
    EXPECT_LINE(run,
                "answer 3: 12 bytes, wide text \"gr\xc3\xbc\xc3\x9f"
                "e\"");
}

// Unlike echo, lookup answers without a NUL: "world" is 5 bytes, not 6. Exit code 0 means the ask
// was answered; whether the words were found is told by the status line.
TEST_P(KshostAskTest, LookupTellsFoundAndNotFound) {
    Outcome run = Start(With({"ask", "--service", "lookup", "--text", "hello", "--text", "ping"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "status 0 (success)");
    EXPECT_LINE(run, "answer 0: 5 bytes, text \"world\"");
    EXPECT_LINE(run, "answer 1: 4 bytes, text \"pong\"");

    // One miss among two questions turns the status of the whole response to 1, yet the answer
    // that was found is kept. The miss holds its place as an answer of 0 bytes, so answers still
    // line up with questions.
    run = Start(With({"ask", "--service", "lookup", "--text", "hello", "--text", "nobody"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "status 1 (not found)");
    EXPECT_LINE(run, "answers 2");
    EXPECT_LINE(run, "answer 0: 5 bytes, text \"world\"");
    EXPECT_LINE(run, "answer 1: 0 bytes");
}

// The library's code, 102, is given in the message, while the exit code is 5, the one shared by
// asks that fail.
TEST_P(KshostAskTest, UnknownServiceFailsWithTheLibrarysCode) {
    const Outcome run = Start(With({"ask", "--service", "translate", "--text", "x"}));
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_LINE(run, "kshost: the ask failed with 102 (unknown service)");
    // No response may be shown for a failed ask. The search covers the whole output, so the word
    // "status" must not turn up in the error message either.
    EXPECT_THAT(run.output, Not(HasSubstr("status")));
}

TEST_P(KshostAskTest, FileQuestionCarriesTheFileBytes) {
    const std::filesystem::path file = config.Own("question.bin");
    // The length is passed because the bytes hold a NUL: built from the bare literal, the string
    // would end after 01 02. The answer has exactly these 4 bytes, as no NUL is added to what
    // comes from a file.
    ks::test::WriteFile(file, std::string("\x01\x02\x00\x03", 4));
    const Outcome run = Start(With({"ask", "--service", "echo", "--file", PathUtf8(file)}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "answer 0: 4 bytes");
    EXPECT_LINE(run, "    0000  01 02 00 03                                      |....|");
}

// A question file larger than the limit is refused before it is read: a sparse file of any
// size, and a device that never ends, are told at once instead of filling the memory.
TEST_F(KshostTest, FileQuestionOverTheLimitIsRefusedUnread) {
    const std::filesystem::path over = config.Own("over.bin");
    const std::filesystem::path huge = config.Own("huge.bin");
    ks::test::WriteFile(over, "");
    ks::test::WriteFile(huge, "");
    std::filesystem::resize_file(over, (64u << 20) + 1);
    std::error_code error;
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 40, error);
    struct Case {
        std::filesystem::path file;
        std::string size;
    };
    std::vector<Case> cases = {{over, std::to_string((64u << 20) + 1) + " bytes"}};
    if (!error) {
        cases.push_back({huge, std::to_string(std::uintmax_t{1} << 40) + " bytes"});
    }
    if (!OnWindows()) {
        cases.push_back({"/dev/zero", ""});
    }
    for (const Case& entry : cases) {
        const Outcome run = Start({"ask", "--service", "echo", "--file", PathUtf8(entry.file)});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_LINE(run, "kshost: --file '" + PathUtf8(entry.file) +
                             "': " + (entry.size.empty() ? "" : entry.size + ", ") +
                             "more than a question file may hold (64 MiB)");
    }
}

TEST_P(KshostAskTest, TimedOutAndFailedAsksEndWithFiveInBothForms) {
    // Synchronously the ask returns the code; asynchronously the completion brings it as the
    // status of a response without answers. Both end the same way, after the timeout rather
    // than the latency.
    Outcome run =
        Start(With({"ask", "--service", "echo", "--text", "x", "--latency", "20000", "--timeout", "300"}));
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_LINE(run, "kshost: the ask failed with 103 (timed out)");
    EXPECT_THAT(run.output, Not(HasSubstr("status")));
    // The bound lies well between the timeout of 300 ms and the latency of 20000 ms: a slow
    // machine still passes, and a run that waited out the latency cannot.
    EXPECT_LT(run.ms, 15000);
    // A rate of 100 makes the failure certain, so the test does not depend on chance.
    run = Start(With({"ask", "--service", "echo", "--text", "x", "--failure-rate", "100"}));
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_LINE(run, "kshost: the ask failed with 104 (the cloud failed to answer)");
    // A latency within the timeout is waited for and answered.
    run = Start(With({"ask", "--service", "echo", "--text", "x", "--latency", "200", "--timeout", "5000"}));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "answer 0: 2 bytes, text \"x\"");
    // Only a lower bound, which proves that the latency was waited for. The time also includes
    // starting the process, so a tight upper bound would fail on a busy machine.
    EXPECT_GE(run.ms, 200);
}

// Runs each KshostAskTest once per form; With() turns the parameter into the flag. A new test in
// the class that does not pass its arguments through With() would run the synchronous form twice.
INSTANTIATE_TEST_SUITE_P(Forms, KshostAskTest, ::testing::Values(false, true),
                         [](const auto& form) { return form.param ? "asynchronous" : "synchronous"; });

// Both arguments count as questions, hence 2. With no response to wait for, success means only
// that the questions were handed over.
TEST_F(KshostTest, PushSendsWithoutAnswer) {
    const Outcome run = Start({"push", "--service", "echo", "--text", "note", "--hex", "01"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "pushed to \"echo\": 2 question(s), no answer comes back");
}

// ---- failures: each a clear message and its own exit status -----------------------------

struct FailureCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the table.
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // The start of the expected line after "kshost: ", not necessarily all of it. It can stop
    // before a part that varies, as "cannot load the module " does.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& entry, std::ostream* out) {
    *out << entry.name;
}

class KshostFailureTest : public KshostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KshostFailureTest, SaysWhatIsWrong) {
    const Outcome run = Start(GetParam().args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    // The message has to begin a line of its own. Other lines may stand around it, and the full
    // output is shown when none fits.
    EXPECT_THAT(run.lines, Contains(::testing::StartsWith(std::string("kshost: ") + GetParam().message)))
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KshostFailureTest,
    ::testing::Values(
        FailureCase{"bad_hex_digit",
                    {"ask", "--service", "echo", "--hex", "0g"},
                    1,
                    "--hex '0g': 'g' is not a hex digit"},
        FailureCase{"odd_hex",
                    {"ask", "--service", "echo", "--hex", "abc"},
                    1,
                    "--hex 'abc': an odd number of hex digits"},
        FailureCase{"empty_hex",
                    {"ask", "--service", "echo", "--hex", ""},
                    1,
                    "--hex '': no bytes, and a question cannot be empty"},
        FailureCase{"unreadable_file",
                    {"ask", "--service", "echo", "--file", "no-such-file.bin"},
                    1,
                    "--file 'no-such-file.bin': cannot open the file"},
        FailureCase{"folder_as_file",
                    {"ask", "--service", "echo", "--file", "."},
                    1,
                    "--file '.': a folder, not a file"},
        FailureCase{"no_service",
                    {"ask", "--text", "x"},
                    1,
                    "ask: --service NAME is required (see kshost ask --help)"},
        FailureCase{"unknown_command", {"fetch"}, 1, "unknown command 'fetch' (see kshost --help)"},
        FailureCase{"unknown_option",
                    {"info", "--fast"},
                    1,
                    "info: unknown option '--fast' (see kshost info --help)"},
        FailureCase{"bad_number",
                    {"ask", "--service", "echo", "--timeout", "soon"},
                    1,
                    "--timeout: 'soon' is not a number from -2147483648 to 2147483647"},
        FailureCase{"missing_value", {"ask", "--service"}, 1, "--service needs a value"},
        FailureCase{"unknown_option_before_a_command",
                    {"--bogus"},
                    1,
                    "unknown option '--bogus' (see kshost --help)"},
        FailureCase{"misspelt_option",
                    {"ask", "--servce", "echo"},
                    1,
                    "ask: unknown option '--servce'; did you mean '--service'? (see kshost ask --help)"},
        FailureCase{"misspelt_option_with_its_value",
                    {"load", "--service=echo", "--count=1", "--thraeds=2"},
                    1,
                    "load: unknown option '--thraeds=2'; did you mean '--threads'? (see kshost load --help)"},
        FailureCase{"start_of_an_option",
                    {"ask", "--service", "echo", "--lat", "5"},
                    1,
                    "ask: unknown option '--lat'; did you mean '--latency'?"},
        FailureCase{
            "misspelt_command", {"aks"}, 1, "unknown command 'aks'; did you mean 'ask'? (see kshost --help)"},
        FailureCase{"repeated_option",
                    {"ask", "--service", "echo", "--service=lookup"},
                    1,
                    "ask: --service is given 2 times; it takes one value (see kshost ask --help)"},
        FailureCase{"module_before_and_after_the_command",
                    {"--module", "a", "info", "--module", "b"},
                    1,
                    "info: --module is given 2 times; it takes one value"},
        FailureCase{
            "stray_word", {"info", "now"}, 1, "info: unexpected argument 'now' (see kshost info --help)"},
        FailureCase{"words_after_dashes_where_none_are_taken",
                    {"info", "--", "x"},
                    1,
                    "'--' is followed by words, and this command takes none (see kshost info --help)"},
        FailureCase{"version_of_a_missing_module",
                    {"--version", "--module", "no-such-module"},
                    2,
                    "cannot read the module no-such-module: no such file"},
        FailureCase{
            "version_of_a_folder", {"--version", "--module", "."}, 2, "cannot read the module .: a folder"},
        FailureCase{"load_without_count",
                    {"load", "--service", "echo", "--threads", "2"},
                    1,
                    "load: --count N and --threads T are required (see kshost load --help)"},
        FailureCase{"option_refused",
                    {"ask", "--service", "echo", "--option", "2=101"},
                    4,
                    "the client library refused option 2=101: 106 (option value out of range)"},
        FailureCase{"no_module",
                    {"ask", "--service", "echo", "--module", "no-such-module"},
                    2,
                    "cannot load the module "}),
    [](const auto& entry) { return std::string(entry.param.name); });

// The lookup table is a file that exists but is no module, so loading fails on its format and
// gives 193. A missing file would take another path and not reach this message.
TEST_F(KshostTest, NotAModuleIsRefusedWithTheLoadersWords) {
    const Outcome run = Start({"ask", "--service", "echo", "--module", PathUtf8(LookupTableFile())});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr("kshost: cannot load the module "));
    // On Windows the code comes with its system name. On Linux the same number is followed by the
    // dynamic loader's own text, here in the words of glibc, which another C library may phrase
    // differently.
    if (OnWindows()) {
        EXPECT_THAT(run.output, HasSubstr("193 (ERROR_BAD_EXE_FORMAT, not a loadable module)"));
    } else {
        // The code stands next to what the system's loader said, not to a Windows name.
        EXPECT_THAT(run.output, HasSubstr("193 (not a loadable module); the loader says: " +
                                          PathUtf8(LookupTableFile()) + ": invalid ELF header"));
    }
}

// ---- where things are found -------------------------------------------------------------

TEST_F(KshostTest, InfoShowsWhereEverythingWasFound) {
    const Outcome run = Start({"info"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "module: " + PathUtf8(OutputFolder() / KS_E2E_MODULE_FILE));
    EXPECT_LINE(run, "module version: " KS_E2E_VERSION);
    EXPECT_LINE(run, "client library: " + PathUtf8(KsvcFile()));
    EXPECT_LINE(run, "configuration: " + PathUtf8(config.file()) + " (missing)");
    EXPECT_LINE(run, "log: dump.enabled 0 (off), dump.mode 0: no sink, nothing is written");
    EXPECT_THAT(run.output, Not(HasSubstr("problem:")));

    const Outcome json = Start({"info", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.output;
    const nlohmann::json found = nlohmann::json::parse(json.output);
    EXPECT_EQ(found["module"]["path"], PathUtf8(OutputFolder() / KS_E2E_MODULE_FILE));
    EXPECT_EQ(found["module"]["version"], KS_E2E_VERSION);
    EXPECT_EQ(found["client_library"]["path"], PathUtf8(KsvcFile()));
    EXPECT_EQ(found["configuration"]["path"], PathUtf8(config.file()));
    EXPECT_EQ(found["configuration"]["exists"], false);
    EXPECT_EQ(found["log"]["enabled"], 0);
    EXPECT_TRUE(found["problems"].empty()) << json.output;
    EXPECT_EQ(found["status"], 0);
}

// Every problem of the text is in the JSON object, with its fix and its section, and the
// status says which is the gravest; nothing else stands on the standard output.
TEST_F(KshostTest, InfoJsonHoldsTheSameFindingsAsTheText) {
    const std::filesystem::path kshost = Prepare(std::nullopt);
    config.Write("[dump]\nenabled=1\nmode=4\ndir=relative-logs\n");
    const Outcome text = Start({"info"}, kshost);
    const Outcome json = Start({"info", "--json"}, kshost);
    EXPECT_EQ(text.exitCode, 3) << text.output;
    EXPECT_EQ(json.exitCode, 3) << json.output;
    const nlohmann::json found = nlohmann::json::parse(json.output);
    EXPECT_EQ(found["status"], 3);
    std::vector<std::string> problems;
    for (const std::string& line : text.lines) {
        if (line.rfind("  problem: ", 0) == 0) {
            problems.push_back(line);
        }
    }
    ASSERT_EQ(problems.size(), 2u) << text.output;
    ASSERT_EQ(found["problems"].size(), problems.size()) << json.output;
    EXPECT_EQ(found["problems"][0]["section"], "client_library");
    EXPECT_EQ(found["problems"][1]["section"], "log");
    for (const nlohmann::json& problem : found["problems"]) {
        EXPECT_LINE(text, "  problem: " + problem["problem"].get<std::string>());
        EXPECT_LINE(text, "  fix: " + problem["fix"].get<std::string>());
    }
    EXPECT_EQ(found["log"]["dump_dir"], "relative-logs");
    EXPECT_EQ(found["log"]["file_sink"], true);
}

TEST_F(KshostTest, ClientLibraryInACommonLibsFolderIsUsed) {
    // The library goes only into the sub-folder, not beside the copied kshost. The name fits the
    // pattern commonlibs_?*_?*, with "x" and "2" as its two free parts.
    const std::filesystem::path kshost = Prepare("commonlibs_x_2");
    Outcome run = Start({"info"}, kshost);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The path printed has to lie under the prepared folder, which shows that the copy was bound
    // and not the library the build made.
    EXPECT_LINE(
        run, "client library: " + PathUtf8(kshost.parent_path() / "commonlibs_x_2" / KsvcFile().filename()));
    // The library finds its table beside itself, in that folder.
    run = Start({"ask", "--service", "lookup", "--text", "hello"}, kshost);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "answer 0: 5 bytes, text \"world\"");
}

TEST_F(KshostTest, NoClientLibraryAnywhereFailsInit) {
    const std::filesystem::path kshost = Prepare(std::nullopt);
    const std::string code = OnWindows() ? "126 (ERROR_MOD_NOT_FOUND, the module was not found)"
                                         : "126 (the module was not found)";
    const std::string explanation =
        "kshost: the module's Init failed with " + code +
        ": no client library was found beside kshost, in the newest commonlibs_?*_?* folder beside it, or "
        "through the system's library search";
    Outcome run = Start({"ask", "--service", "echo", "--text", "x"}, kshost);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    if (OnWindows()) {
        EXPECT_LINE(run, explanation);
    } else {
        // Each place the module tried, with the loader's words for it.
        EXPECT_LINE(run, explanation +
                             "; the loader says: " + PathUtf8(kshost.parent_path() / KsvcFile().filename()) +
                             ": cannot open shared object file: No such file or directory; " +
                             PathUtf8(KsvcFile().filename()) +
                             ": cannot open shared object file: No such file or directory");
    }
    // info names the client library as what is missing, with the places looked in and a fix.
    run = Start({"info"}, kshost);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LINE(run, "client library: not found");
    EXPECT_THAT(run.output, HasSubstr("\n  problem: the client library " + PathUtf8(KsvcFile().filename()) +
                                      " cannot be bound: no client library was found beside kshost"));
    EXPECT_LINE(run, "  fix: put " + PathUtf8(KsvcFile().filename()) + " beside the host executable (" +
                         PathUtf8(kshost.parent_path() / "") +
                         "), or in a folder commonlibs_<name>_<number> there");
    run = Start({"info", "--json"}, kshost);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    const nlohmann::json found = nlohmann::json::parse(run.output);
    EXPECT_TRUE(found["client_library"]["path"].is_null());
    ASSERT_EQ(found["problems"].size(), 1u) << run.output;
    EXPECT_EQ(found["problems"][0]["section"], "client_library");
}

// ---- the log and the trace --------------------------------------------------------------

TEST_F(KshostTest, ConfiguredLogShowsTheTraceOnTheConsoleAndInTheFile) {
    // Only the path is chosen here. The folder is left for the module to make, so the test also
    // covers its creation.
    const std::filesystem::path logs = config.Own("logs");
    config.Write("[dump]\nenabled=1\nmode=5\ndir=" + PathUtf8(logs) + "\n");
    // info has to run before the first ask: it writes no log line itself, so the file is still
    // "(missing)" at this point. After the ask below it would exist.
    Outcome run = Start({"info"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "configuration: " + PathUtf8(config.file()) + " (exists)");
    EXPECT_LINE(run, "log: dump.enabled 1 (on), dump.mode 5: console, file");
    EXPECT_LINE(run, "log file: " + PathUtf8(logs / "cloud-srv.log") + " (missing)");

    run = Start({"ask", "--service", "echo", "--text", "hello"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The trace of one ask. The timeout is the default of 2000, as none was given, and the
    // question is 6 bytes because the NUL of "hello" is sent too; echo returns the same 6.
    const std::vector<std::string> trace = {
        "[----------] [CLD][-SRV-] <request>",
        "[----------] [CLD][-SRV-]     <service>echo</service>",
        "[----------] [CLD][-SRV-]     <timeout>2000</timeout>",
        "[----------] [CLD][-SRV-]     <questions>1</questions>",
        "[----------] [CLD][-SRV-]     <question    6> 68 65 6c 6c 6f 00</question>",
        "[----------] [CLD][-SRV-] </request>",
        "[----------] [CLD][-SRV-] <response>",
        "[----------] [CLD][-SRV-]     <status>0</status>",
        "[----------] [CLD][-SRV-]     <answers>1</answers>",
        "[----------] [CLD][-SRV-]     <answer    6> 68 65 6c 6c 6f 00</answer>",
        "[----------] [CLD][-SRV-] </response>",
    };
    for (const std::string& line : trace) {
        EXPECT_LINE(run, line);
    }
    // The trace comes before kshost's own lines about the answer.
    const auto traced = std::find(run.lines.begin(), run.lines.end(), trace.back());
    const auto shown = std::find(run.lines.begin(), run.lines.end(), "status 0 (success)");
    // Iterators into one vector compare by position, so the smaller one was printed earlier.
    // Comparing the last line of the trace puts the whole trace before the status.
    EXPECT_LT(traced, shown);
    // Read after the child has ended, so nothing is left in its buffers. The file must hold the
    // same lines as the console, without any difference in their prefix.
    const std::vector<std::string> file = Lines(ks::test::ReadFile(logs / "cloud-srv.log"));
    for (const std::string& line : trace) {
        EXPECT_THAT(file, Contains(line));
    }
    // A failed ask is traced as an error line with the library's code and words. The brackets hold
    // a padded field, so its blanks have to match as well.
    run = Start({"ask", "--service", "translate", "--text", "x"});
    EXPECT_LINE(run, "[ ERROR    ] [CLD][-SRV-] [               Velion::Ask ] error 102 : unknown service");
}

// ---- what kshost info tells of the configuration and the log --------------------------

// A configuration whose log goes to a file, and what info must say of it.
struct LogCase {
    // Used as the test's name, under the same limits as the name of a FailureCase.
    const char* name;
    // The [dump] section's dir line for the case's own folder; "" for no dir line at all.
    std::function<std::string(const std::filesystem::path& own)> dir;
    // Lays out the case's folder; false when the case cannot be shown here (it is skipped).
    std::function<bool(const std::filesystem::path& own)> prepare;
    // The lines info must print, for the case's folder.
    std::function<std::vector<std::string>(const std::filesystem::path& own)> lines;
};

void PrintTo(const LogCase& entry, std::ostream* out) {
    *out << entry.name;
}

// The prepare step of cases that need nothing beyond the empty folder the test makes.
bool Always(const std::filesystem::path&) {
    return true;
}

// A privileged account writes wherever it likes, and Wine keeps no access lists.
bool FolderCanBeMadeUnwritable(const std::filesystem::path& folder) {
    // Takes the write permission away and then tries to create a file, because the permission bits
    // alone do not tell: for a privileged account the write succeeds all the same.
    std::filesystem::create_directories(folder);
    // By default permissions() replaces the bits, so those of the group and of others go too.
    // Execute stays with the owner, since without it the paths below the folder could not be
    // looked up.
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::filesystem::path probe = folder / "probe";
    std::FILE* file = std::fopen(PathUtf8(probe).c_str(), "w");
    // The open failed, so the folder really refuses writes. It is left that way for the case, and
    // the test body gives the permissions back at its end.
    if (file == nullptr) {
        return true;
    }
    // The write got through, so the case cannot be shown. The probe and the changed permissions
    // are undone before the caller skips the test.
    std::fclose(file);
    std::filesystem::remove(probe);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return false;
}

// Puts a path in single quotes, as info prints it in its problem lines. Nothing inside is escaped.
std::string Quote(const std::filesystem::path& path) {
    return "'" + PathUtf8(path) + "'";
}

// Every path under folder, for telling that nothing was made there.
std::vector<std::string> Tree(const std::filesystem::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        paths.push_back(PathUtf8(it->path()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class KshostInfoLogTest : public KshostTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(KshostInfoLogTest, SaysWhatTheModuleWillDoAndTheFix) {
    const std::filesystem::path own = config.Own("case");
    std::filesystem::create_directories(own);
    if (!GetParam().prepare(own)) {
        GTEST_SKIP() << "this account or platform cannot show the case";
    }
    const std::string dir = GetParam().dir(own);
    config.Write("[dump]\nenabled=1\nmode=4\n" + (dir.empty() ? "" : "dir=" + dir + "\n"));
    const std::vector<std::string> before = Tree(config.Own(""));
    // The current folder is shared with other test programs running meanwhile: only what this
    // case's module would make there is looked for.
    const std::filesystem::path relative = std::filesystem::current_path() / "relative-logs";
    std::filesystem::remove_all(relative);
    const Outcome run = Start({"info"});
    bool problem = false;
    for (const std::string& line : GetParam().lines(own)) {
        EXPECT_LINE(run, line);
        problem = problem || line.rfind("  problem: ", 0) == 0;
    }
    EXPECT_EQ(run.exitCode, problem ? 6 : 0) << run.output;
    // info finds out without making a folder or a file, here or in the current folder.
    EXPECT_EQ(Tree(config.Own("")), before);
    EXPECT_FALSE(std::filesystem::exists(relative));
    std::error_code ignored;
    std::filesystem::permissions(own / "parent", std::filesystem::perms::owner_all, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KshostInfoLogTest,
    ::testing::Values(
        LogCase{"folder_made_by_the_module", [](const auto& own) { return PathUtf8(own / "logs"); }, Always,
                [](const auto& own) {
                    return std::vector<std::string>{
                        "log file: " + PathUtf8(own / "logs" / "cloud-srv.log") + " (missing)",
                        "  the module makes the folder " + Quote(own / "logs") +
                            " (only it may write there), then the file, at the first line"};
                }},
        LogCase{"existing_folder", [](const auto& own) { return PathUtf8(own); }, Always,
                [](const auto&) {
                    return std::vector<std::string>{
                        "  the folder exists and is used as it is; the module creates the file at the first "
                        "line"};
                }},
        LogCase{"parent_missing", [](const auto& own) { return PathUtf8(own / "a" / "b"); }, Always,
                [](const auto& own) {
                    return std::vector<std::string>{
                        "  problem: no file is written: the folder " + Quote(own / "a" / "b") +
                            " is missing and so is its parent " + Quote(own / "a") +
                            "; the module makes only the last folder",
                        "  fix: create " + Quote(own / "a") + " (mkdir -p)"};
                }},
        LogCase{"parent_not_writable", [](const auto& own) { return PathUtf8(own / "parent" / "logs"); },
                [](const auto& own) { return FolderCanBeMadeUnwritable(own / "parent"); },
                [](const auto& own) {
                    return std::vector<std::string>{
                        "  problem: no file is written: the module cannot make the folder " +
                        Quote(own / "parent" / "logs") + ": " + Quote(own / "parent") +
                        " is not writable by "};
                }},
        LogCase{"file_where_the_folder_goes", [](const auto& own) { return PathUtf8(own / "logs"); },
                [](const auto& own) {
                    ks::test::WriteFile(own / "logs", "not a folder");
                    return true;
                },
                [](const auto& own) {
                    return std::vector<std::string>{
                        "  problem: no file is written: a file stands where the folder " +
                            Quote(own / "logs") + " should be",
                        "  fix: remove or rename " + Quote(own / "logs") +
                            ", or set dump.dir to another folder"};
                }},
        LogCase{"empty_dir", [](const auto&) { return std::string(" "); }, Always,
                [](const auto&) {
                    return std::vector<std::string>{
                        "log file: cloud-srv.log (missing)",
                        "  problem: dump.dir is empty: the log file would be a bare file name in no folder, "
                        "and the "
                        "module never writes one: no file at all",
                        "  fix: set dump.dir to a folder, or remove the key for the default folder"};
                }},
        LogCase{"dir_too_long_for_the_file_name",
                [](const auto& own) { return PathUtf8(own / std::string(250, 'x')); }, Always,
                [](const auto&) {
                    return std::vector<std::string>{
                        "  problem: dump.dir leaves no room for the file name in 259 characters: the default "
                        "folder is used",
                        "  fix: give dump.dir as a shorter path"};
                }},
        LogCase{"relative_dir", [](const auto&) { return std::string("relative-logs"); }, Always,
                [](const auto&) {
                    return std::vector<std::string>{
                        "  problem: dump.dir is relative: it is taken from the host's current folder, which "
                        "for this "
                        "kshost is " +
                            Quote(std::filesystem::current_path()) +
                            " and for the host service is wherever it was started",
                        "  fix: give dump.dir as an absolute path"};
                }},
        LogCase{"folder_is_a_link", [](const auto& own) { return PathUtf8(own / "link"); },
                [](const auto& own) {
                    std::error_code error;
                    std::filesystem::create_directory_symlink(own, own / "link", error);
                    return !error && !OnWindows();
                },
                [](const auto& own) {
                    return std::vector<std::string>{"  problem: no file is written: the folder " +
                                                    Quote(own / "link") +
                                                    " is a link, which the module does not follow"};
                }},
        // However dump.dir spells the folder, a link in its place is the module's refusal.
        LogCase{"folder_is_a_link_spelled_with_a_dot",
                [](const auto& own) { return PathUtf8(own / "link") + "/."; },
                [](const auto& own) {
                    std::error_code error;
                    std::filesystem::create_directory_symlink(own, own / "link", error);
                    return !error && !OnWindows();
                },
                [](const auto& own) {
                    return std::vector<std::string>{"  problem: no file is written: the folder " +
                                                    Quote(own / "link") +
                                                    " is a link, which the module does not follow"};
                }},
        LogCase{"folder_is_a_link_spelled_with_two_slashes",
                [](const auto& own) { return PathUtf8(own / "link") + "//"; },
                [](const auto& own) {
                    std::error_code error;
                    std::filesystem::create_directory_symlink(own, own / "link", error);
                    return !error && !OnWindows();
                },
                [](const auto& own) {
                    return std::vector<std::string>{"  problem: no file is written: the folder " +
                                                    Quote(own / "link") +
                                                    " is a link, which the module does not follow"};
                }},
        LogCase{"file_with_a_second_name", [](const auto& own) { return PathUtf8(own); },
                [](const auto& own) {
                    ks::test::WriteFile(own / "other-name", "");
                    std::error_code error;
                    std::filesystem::create_hard_link(own / "other-name", own / "cloud-srv.log", error);
                    return !error;
                },
                [](const auto&) {
                    return std::vector<std::string>{
                        "  problem: no file is written: the log file has a second name (a hard link), which "
                        "the module does not open"};
                }},
        LogCase{
            "file_is_a_link", [](const auto& own) { return PathUtf8(own); },
            [](const auto& own) {
                ks::test::WriteFile(own / "target", "");
                std::error_code error;
                std::filesystem::create_symlink(own / "target", own / "cloud-srv.log", error);
                return !error && !OnWindows();
            },
            [](const auto& own) {
                return std::vector<std::string>{
                    "  problem: no file is written: the log file is a link, which the module does not follow",
                    "  fix: remove the link " + Quote(own / "cloud-srv.log") +
                        "; the module then creates the file itself"};
            }}),
    [](const auto& entry) { return std::string(entry.param.name); });

// Windows' kinds of paths, each told as it is: none is taken from the current folder but those
// that are, and device names are said to be devices.
TEST_F(KshostTest, InfoTellsWindowsPathsApartWindows) {
    if (!OnWindows()) {
        GTEST_SKIP() << "Windows paths";
    }
    const std::string own = PathUtf8(config.Own(""));
    const std::string folder = own.back() == '\\' ? own.substr(0, own.size() - 1) : own;
    struct Case {
        std::string dir;
        std::vector<std::string> lines;  // whole lines info prints
        std::string part;                // a part of a problem line; empty: no problem
    };
    const Case cases[] = {
        {"\\\\?\\" + folder + "\\logs",
         {"  the module makes the folder '\\\\?\\" + folder +
          "\\logs' (only it may write there), then the file, at the first line"},
         ""},
        {"\\\\.\\" + folder + "\\logs",
         {"  the module makes the folder '\\\\.\\" + folder +
          "\\logs' (only it may write there), then the file, at the first line"},
         ""},
        {"\\\\server\\share\\logs",
         {"log file: \\\\server\\share\\logs\\cloud-srv.log (missing)"},
         "no file is written: the folder '\\\\server\\share\\logs' is missing"},
        {"C:logs", {}, "dump.dir is relative to the current folder of drive C:, which for this kshost is"},
        {"NUL", {}, "no file is written: 'NUL' in dump.dir is a device name"},
        {"\\\\?\\pipe\\logs",
         {},
         "no file is written: the log folder is in the namespace of devices and pipes"},
        {folder + "\\COM1", {}, "no file is written: 'COM1' in dump.dir is a device name"},
    };
    for (const Case& entry : cases) {
        config.Write("[dump]\nenabled=1\nmode=4\ndir=" + entry.dir + "\n");
        const Outcome run = Start({"info"});
        EXPECT_EQ(run.exitCode, entry.part.empty() ? 0 : 6) << run.output;
        for (const std::string& line : entry.lines) {
            EXPECT_LINE(run, line);
        }
        if (!entry.part.empty()) {
            EXPECT_THAT(run.output, HasSubstr("  problem: " + entry.part)) << entry.dir;
        }
        EXPECT_THAT(run.output, Not(HasSubstr("dump.dir is relative: "))) << entry.dir;
    }
}

TEST_F(KshostTest, InfoNamesKeysOfTheLogInOtherLetterCase) {
    config.Write("[Dump]\nEnabled=1\nmode=5\ndir=x\n");
    const Outcome run = Start({"info"});
    EXPECT_EQ(run.exitCode, 6) << run.output;
    EXPECT_LINE(run, "log: dump.enabled 0 (off), dump.mode 0: no sink, nothing is written");
    EXPECT_LINE(run,
                "  problem: [Dump] Enabled=1 is not read: the module reads \"dump.enabled\", names spelled "
                "exactly so");
    EXPECT_LINE(run, "  fix: write the section as [dump] and the key as enabled");
    EXPECT_LINE(
        run,
        "  problem: [Dump] mode=5 is not read: the module reads \"dump.mode\", names spelled exactly so");
    EXPECT_LINE(
        run, "  problem: [Dump] dir=x is not read: the module reads \"dump.dir\", names spelled exactly so");
}

TEST_F(KshostTest, InfoTellsALogFileHeldByAnotherHost) {
    const std::filesystem::path logs = config.Own("held");
    config.Write("[dump]\nenabled=1\nmode=4\ndir=" + PathUtf8(logs) + "\n");
    // A host with its log open: its first line (Cloud::Start) opens the file.
    ks::test::Child holder(Kshost(), {"ask", "--service", "echo", "--text", "x", "--latency", "20000"});
    ASSERT_TRUE(holder.started());
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(logs / "cloud-srv.log") && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Outcome run = Start({"info"});
    EXPECT_EQ(run.exitCode, 6) << run.output;
    EXPECT_LINE(
        run,
        "  problem: no file is written while another process holds the file open (a host with its log on)");
    EXPECT_LINE(run, "  fix: stop that process, or give this host another dump.dir");
}

TEST_F(KshostTest, InfoTellsWhyThereIsNoCommonAppDataLinux) {
    if (OnWindows()) {
        GTEST_SKIP() << "KS_COMMON_APPDATA is the Linux build's";
    }
    const ks::test::ProcessResult result =
        ks::test::RunProcess(Kshost(), {"info"}, {"KS_COMMON_APPDATA=relative"});
    const Outcome run{result.exitCode, result.output, Lines(result.output), 0};
    EXPECT_EQ(run.exitCode, 6) << run.output;
    EXPECT_LINE(run, "configuration: none");
    EXPECT_LINE(
        run,
        "  problem: no configuration is read, and the log stays off: KS_COMMON_APPDATA is 'relative', not an "
        "absolute path (the module never takes it from the current folder)");
    EXPECT_LINE(run, "  fix: set KS_COMMON_APPDATA to an absolute folder, or unset it for /var/lib");
}

// ---- load -------------------------------------------------------------------------------

class KshostLoadTest : public KshostTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KshostLoadTest, EveryAskIsAnsweredAndEveryResponseFreed) {
    std::vector<std::string> args = {"load", "--service", "echo", "--count", "10000", "--threads",
                                     "8",    "--text",    "load", "--hex",   "00ff"};
    if (GetParam()) {
        args.push_back("--async");
    }
    const Outcome run = Start(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The parameters come first, before any result.
    ASSERT_FALSE(run.lines.empty());
    // The first line is read by index, hence the ASSERT before it. The two questions are the text
    // and the hex bytes, and the timeout is called the module's because no --timeout was given.
    EXPECT_EQ(run.lines[0], std::string("load: 10000 asks of \"echo\" on 8 threads, ") +
                                (GetParam() ? "asynchronous" : "synchronous") +
                                "; 2 question(s), timeout the module's (2000 ms)");
    EXPECT_LINE(run, "answered 10000 of 10000");
    // Counts from the client library's side: as many responses freed as were handed out means none
    // was leaked, and 10000 served means no ask was lost or sent twice.
    EXPECT_LINE(run, "client library: responses out 10000, freed 10000; asks served 10000");
    // The percentiles are read back: in order, and none above the maximum.
    double p50 = -1, p90 = -1, p99 = -1, max = -1, rate = -1, seconds = -1;
    // Each line is tried against both formats. One that does not begin with the literal text
    // leaves the variables alone, so a value still at -1 afterwards means that the line was not
    // printed, and the checks on p50, rate and seconds catch that.
    for (const std::string& line : run.lines) {
        std::sscanf(line.c_str(), "latency: p50 %lf ms, p90 %lf ms, p99 %lf ms, max %lf ms", &p50, &p90, &p99,
                    &max);
        std::sscanf(line.c_str(), "throughput: %lf asks/s (%lf s)", &rate, &seconds);
    }
    EXPECT_GE(p50, 0) << run.output;
    EXPECT_LE(p50, p90);
    EXPECT_LE(p90, p99);
    EXPECT_LE(p99, max);
    EXPECT_GT(rate, 0) << run.output;
    EXPECT_GT(seconds, 0);
}

TEST_P(KshostLoadTest, FailuresAreCountedAndFailTheRun) {
    // With a failure rate of 100 the counts are exact, 0 answered and 400 failed, whatever the
    // order in which the threads run.
    std::vector<std::string> args = {"load",      "--service", "echo",           "--count", "400",
                                     "--threads", "4",         "--failure-rate", "100"};
    if (GetParam()) {
        args.push_back("--async");
    }
    const Outcome run = Start(args);
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_LINE(run, "answered 0 of 400");
    // Synchronously the code is what the ask returned, so it is listed as a failure.
    // Asynchronously it arrives as the status of a response, so it is listed under the statuses.
    EXPECT_LINE(run, GetParam() ? "  status 104 (the cloud failed to answer) 400 times"
                                : "  failed 400 times with 104 (the cloud failed to answer)");
    EXPECT_LINE(run, "kshost: not every ask was answered");
}

TEST_P(KshostLoadTest, JsonResultAloneOnTheStandardOutput) {
    // A rate of 40 over 300 asks gives about 120 failures, so answers and failures are expected
    // side by side. The exact split is left to chance, and the checks below rely on the sum.
    std::vector<std::string> args = {"load",      "--service", "echo",           "--count", "300",
                                     "--threads", "3",         "--failure-rate", "40",      "--json"};
    if (GetParam()) {
        args.push_back("--async");
    }
    const Outcome run = Start(args);
    EXPECT_EQ(run.exitCode, 5) << run.output;
    // One JSON line; the parameters and the failure go to the standard error.
    ASSERT_EQ(run.lines.size(), 3u) << run.output;
    // The captured output holds the lines of both streams, so the test looks for each line without
    // fixing the order of the three.
    EXPECT_THAT(run.lines, Contains(::testing::StartsWith("load: 300 asks of \"echo\" on 3 threads")));
    EXPECT_LINE(run, "kshost: not every ask was answered");
    // rfind with position 0 looks only at the start of the text, so this finds the line that
    // begins with a brace, not one that merely contains it.
    const auto line = std::find_if(run.lines.begin(), run.lines.end(),
                                   [](const std::string& text) { return text.rfind('{', 0) == 0; });
    ASSERT_NE(line, run.lines.end()) << run.output;
    const nlohmann::json json = nlohmann::json::parse(*line);
    EXPECT_EQ(json["service"], "echo");
    EXPECT_EQ(json["count"], 300);
    EXPECT_EQ(json["threads"], 3);
    EXPECT_EQ(json["async"], GetParam());
    EXPECT_EQ(json["back"], 300);
    EXPECT_EQ(json["interrupted"], false);
    const uint64_t answered = json["answered"];
    // Failures are counted by code: as the ask's code synchronously, as the status otherwise.
    const nlohmann::json& failures = GetParam() ? json["statuses"] : json["failed"];
    // Has to be an ASSERT: failures is a const reference, and reading a missing key through the
    // const operator[] is undefined.
    ASSERT_TRUE(failures.contains("104")) << json.dump();
    const uint64_t failed = failures["104"];
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(answered + failed, 300u) << json.dump();
    // Compared with each other and not with a fixed number, because how many responses are handed
    // out depends on the failures and on the form.
    EXPECT_EQ(json["responses_out"], json["responses_freed"]);
    // An ask that failed is not counted as served, so this number has to equal the answers and not
    // the 300 asks.
    EXPECT_EQ(json["asks_served"], answered);
    EXPECT_LE(json["latency_ms"]["p50"].get<double>(), json["latency_ms"]["p99"].get<double>());
    EXPECT_LE(json["latency_ms"]["p99"].get<double>(), json["latency_ms"]["max"].get<double>());
    EXPECT_GT(json["rate"].get<double>(), 0);
    // Failed asks show up in the counts and in the exit code; they do not fill the error field.
    EXPECT_TRUE(json["error"].is_null());
}

// On a terminal (here a pseudo-terminal of script(1)) the run shows its progress on one line.
TEST_F(KshostTest, LoadShowsProgressWithRateAndTimeLeftOnATerminalLinux) {
    if (OnWindows() || !std::filesystem::exists("/usr/bin/script")) {
        GTEST_SKIP() << "script(1) gives the run a terminal";
    }
    // The whole command is one argument that a shell takes apart, hence the quotes around the
    // path. At 10 ms each, 200 asks on 2 threads take about a second, long enough for the progress
    // line to be updated.
    const std::string command =
        "'" + PathUtf8(Kshost()) + "' load --service echo --count 200 --threads 2 --latency 10";
    // Here -q drops script's own messages, -e passes on the exit code of the command, which the
    // next check needs, and -c names the command. The typescript goes to /dev/null.
    const Outcome run = Start({"-qec", command, "/dev/null"}, "/usr/bin/script");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Each update rewrites the line: a carriage return, the counts, the elapsed time, the rate
    // and the time left.
    unsigned long long back = 0, of = 0;
    double seconds = -1, rate = -1, left = -1;
    std::istringstream updates(run.output);
    // Splits at carriage returns, since the updates overwrite one another within a single line. It
    // stops at the first piece in which all five numbers can be read.
    for (std::string update; std::getline(updates, update, '\r');) {
        if (std::sscanf(update.c_str(), "  %llu of %llu asks back, %lf s, %lf asks/s, %lf s left", &back, &of,
                        &seconds, &rate, &left) == 5) {
            break;
        }
    }
    EXPECT_EQ(of, 200u) << run.output;
    EXPECT_GT(back, 0u);
    EXPECT_GT(seconds, 0);
    EXPECT_GT(rate, 0);
    EXPECT_GE(left, 0);
    EXPECT_THAT(run.output, HasSubstr("answered 200 of 200"));
}

// Ctrl-C, sent as a terminal sends it, once the run has printed its parameters.
TEST_P(KshostLoadTest, InterruptStopsTheRunAndPrintsTheStatisticsSoFarLinux) {
    if (OnWindows()) {
        GTEST_SKIP() << "SIGINT from a shell";
    }
    // The run goes to the background and writes to a file, so that the shell can watch for the
    // first line and this test can read the output afterwards.
    const std::filesystem::path out = config.Own("load.out");
    // Far more asks than can finish: synchronously, 100000000 / 4 threads * 50 ms is about two
    // weeks, so only the signal can end the run.
    std::string command = "'" + PathUtf8(Kshost()) +
                          "' load --service echo --count 100000000 --threads 4 --latency 50 --hex 01";
    if (GetParam()) {
        command += " --async";
    }
    // The signal is held back until the "load: " line is in the file, and 0.3 s longer, time for
    // about six rounds of 50 ms. A shell without job control starts background commands with
    // SIGINT ignored, so kshost has to install its own handler for this to work. The last echo
    // passes on the exit code that wait returns.
    const std::string script = command + " >'" + PathUtf8(out) +
                               "' 2>&1 & pid=$!; "
                               "until grep -q '^load: ' '" +
                               PathUtf8(out) +
                               "' 2>/dev/null; do sleep 0.05; done; sleep 0.3; "
                               "kill -INT $pid; wait $pid; echo \"status $?\"";
    const Outcome shell = Start({"-c", script}, "/bin/sh");
    // The 0 is only a filler: the exit code of kshost comes from the shell's "status" line, and
    // Start saw just the shell.
    const Outcome run{0, ks::test::ReadFile(out), Lines(ks::test::ReadFile(out)), 0};
    // 130 is the shell convention for an end by SIGINT, 128 + 2.
    EXPECT_LINE(shell, "status 130");
    EXPECT_LT(shell.ms, 20000) << "the run ends soon after Ctrl-C";
    EXPECT_LINE(run, "kshost: the load run was stopped by Ctrl-C");
    // Every ask made came back (those in flight were waited for) and every response was freed.
    unsigned long long made = 0, answered = 0, of = 0, out1 = 0, freed = 0, served = 0;
    for (const std::string& line : run.lines) {
        // The three formats begin differently, so a line can fill the variables of one of them at
        // most.
        std::sscanf(line.c_str(), "stopped by Ctrl-C after %llu of", &made);
        std::sscanf(line.c_str(), "answered %llu of %llu", &answered, &of);
        std::sscanf(line.c_str(), "client library: responses out %llu, freed %llu; asks served %llu", &out1,
                    &freed, &served);
    }
    EXPECT_GT(made, 0u) << run.output;
    EXPECT_LT(made, 100000000u);
    EXPECT_EQ(answered, made) << run.output;
    // The total in "answered N of N" is the number of asks made before the stop, not the 100000000
    // asked for.
    EXPECT_EQ(of, made);
    EXPECT_EQ(out1, made);
    EXPECT_EQ(freed, made);
    EXPECT_THAT(run.output, HasSubstr("latency: p50 "));
}

INSTANTIATE_TEST_SUITE_P(Forms, KshostLoadTest, ::testing::Values(false, true),
                         [](const auto& form) { return form.param ? "asynchronous" : "synchronous"; });

// ---- help and version -------------------------------------------------------------------

TEST_F(KshostTest, HelpForEachCommandAndTheVersion) {
    for (const std::string command : {"ask", "push", "load", "info"}) {
        for (const std::string flag : {"--help", "-h"}) {
            // Help wins over what else is wrong or missing on the line.
            const Outcome run = Start({command, "--service=echo", flag});
            EXPECT_EQ(run.exitCode, 0) << command << " " << flag;
            ASSERT_FALSE(run.lines.empty()) << command;
            EXPECT_THAT(run.lines[0], ::testing::StartsWith("Usage: kshost " + command)) << run.output;
            EXPECT_THAT(run.output, HasSubstr("  --module PATH")) << command;
        }
    }
    Outcome run = Start({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LINE(run, "Usage: kshost COMMAND [OPTION]...");
    for (const std::string command : {"ask", "push", "load", "info"}) {
        EXPECT_THAT(run.output, HasSubstr("\n  " + command + " ")) << "the overview lists " << command;
    }
    run = Start({});
    EXPECT_EQ(run.exitCode, 1) << "no command is a usage error";
    EXPECT_LINE(run, "Usage: kshost COMMAND [OPTION]...");
    run = Start({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LINE(run, "kshost " KS_E2E_VERSION);
    // The module's version, read from its file, shown alike on both builds.
    EXPECT_LINE(run, "module " + PathUtf8(OutputFolder() / KS_E2E_MODULE_FILE) + ": " KS_E2E_VERSION);
}

// docs/kshost.md shows every help text as the program prints it.
TEST_F(KshostTest, DocsShowTheHelpAsTheProgramPrintsItLinux) {
    if (OnWindows()) {
        GTEST_SKIP() << "the page shows the Linux texts";
    }
    const std::string page = ks::test::ReadFile(KS_E2E_KSHOST_DOC);
    for (const std::string command : {"", "ask", "push", "load", "info"}) {
        std::vector<std::string> args;
        // An empty argument is not the same as none, so the general help is asked for with --help
        // alone.
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const Outcome run = Start(args);
        const std::string shown = "$ kshost " + (command.empty() ? "" : command + " ") + "--help\n";
        // The page has to show the prompt line with the complete output right after it, character
        // for character. A change to any of these help texts therefore needs the same change in
        // the page.
        EXPECT_THAT(page, HasSubstr(shown + run.output)) << "docs/kshost.md differs from " << shown;
    }
}

TEST_F(KshostTest, OptionValuesJoinedOrApartAndWordsAfterDashes) {
    // Questions keep the order given, across their kinds; words after "--" are texts whatever
    // they look like.
    const Outcome run =
        Start({"ask", "--service=echo", "first", "--hex=01:02", "--timeout", "3000", "--", "--text", "-x"});
    // Four questions come from the line: "first", the two hex bytes, "--text" and "-x". The
    // timeout between them adds none. The sizes again include the NUL, 6 + 1 = 7 and 2 + 1 = 3.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LINE(run, "answers 4");
    EXPECT_LINE(run, "answer 0: 6 bytes, text \"first\"");
    EXPECT_LINE(run, "answer 1: 2 bytes");
    EXPECT_LINE(run, "    0000  01 02                                            |..|");
    EXPECT_LINE(run, "answer 2: 7 bytes, text \"--text\"");
    EXPECT_LINE(run, "answer 3: 3 bytes, text \"-x\"");
}

// The version is read from the mark in the file's bytes, whatever the file is called.
TEST_F(KshostTest, VersionMarkIsReadWhateverTheFileIsCalledLinux) {
    if (OnWindows()) {
        GTEST_SKIP() << "the Windows module carries a version resource";
    }
    const std::filesystem::path file = config.Own("renamed.bin");
    struct Case {
        // The contents are written to one and the same file for each case, so only the bytes can
        // make the difference in what is shown.
        std::string bytes;
        std::string shown;
    };
    const std::string mark = "@(#)kscloud ";
    // The NULs are added as std::string(1, '\0'), because appending "\0" as a literal would add
    // nothing. In the second case "1.2" has too few numbers and "3.4.5x" a stray letter, so the
    // search has to go on to 10.20.30. In the third the file ends before a NUL, so 1.2.3 is
    // refused.
    const Case cases[] = {
        {"\x7f"
         "ELF junk" +
             mark + "7.8.9" + std::string(1, '\0') + "tail",
         "7.8.9"},
        // Marks that are cut, or not followed by their NUL, are someone else's text.
        {mark + "1.2" + std::string(1, '\0') + mark + "3.4.5x" + std::string(1, '\0') + mark + "10.20.30" +
             std::string(1, '\0'),
         "10.20.30"},
        {mark + "1.2.3", "no version recorded in the file"},
        {"nothing here", "no version recorded in the file"},
    };
    for (const Case& entry : cases) {
        ks::test::WriteFile(file, entry.bytes);
        const Outcome run = Start({"--version", "--module", PathUtf8(file)});
        // A file without a version is still a file that could be read, so the exit code is 0,
        // unlike the 2 for a missing file or a folder.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_LINE(run, "module " + PathUtf8(file) + ": " + entry.shown);
    }
    // The module itself, under another name.
    std::filesystem::copy_file(OutputFolder() / KS_E2E_MODULE_FILE, file,
                               std::filesystem::copy_options::overwrite_existing);
    // Looks at the bytes of the copy first: a module built without the mark has nothing to show
    // under another name, and the remaining check would say nothing about kshost.
    if (ks::test::ReadFile(file).find(mark) == std::string::npos) {
        GTEST_SKIP() << "this build's module carries no version mark";
    }
    const Outcome run = Start({"--version", "--module", PathUtf8(file)});
    EXPECT_LINE(run, "module " + PathUtf8(file) + ": " KS_E2E_VERSION);
}

}  // namespace
}  // namespace ks::e2e
