// Faults of the client library, each made real and met through the module as a host meets
// it: no library anywhere, a file that is no library, a library without an entry point, a
// library whose every session or every ask fails, one that answers long after the ask, one
// that completes on many threads at once, one that needs a library of its own, one that
// changes the thread's last error while it unloads, and libraries planted where the search
// must never look.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "fault_fixture.h"
#include "platform/platform.h"

namespace ks::faults {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string Lib() {
    return PathUtf8(LibraryIn({}));
}

std::string Separator() {
    return OnWindows() ? "\\" : "/";
}

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class ClientLibraryFault : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        // Only the libraries laid out by the test may be found: one installed in the system's
        // own folders would answer the bare-name load.
        const std::u16string name = LibraryIn({}).u16string();
        if (const platform::ModuleHandle installed = platform::LoadModuleBare(name.c_str())) {
            platform::FreeModule(installed);
            GTEST_SKIP() << "a " << Lib() << " in the system's standard search would answer the bare name";
        }
    }
};

// No library beside the host, no common-libs folder, none through the standard search: Init
// gives the host the loader's code and leaves the object unbound. Once the library is
// installed, the next Init of the same object binds it.
TEST_F(ClientLibraryFault, MissingEverywhereFailsInitUntilInstalled) {
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    WriteConsoleLogConfig();
    const fs::path installed = Root() / "installed";
    auto child = Start(
        host, Script({"new a init a session a wait", installed, "init a session a ask 3 release destroy a"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();
    FakeIn(folder);
    test::WriteFile(installed, "");
    const HostRun run = Finish(*child);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 126", "init a 0"));
    EXPECT_THAT(run.Steps("session a"), ElementsAre("session a null", "session a ok"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x3"));
    const std::vector<std::string> log = run.LogLines();
    ASSERT_GE(log.size(), 3u) << run.output;
    EXPECT_TRUE(log[0].starts_with(kError + "commonlibs path failed : error 2 : ")) << log[0];
    EXPECT_TRUE(log[0].ends_with(Separator() + "commonlibs_?*_?*")) << log[0];
    EXPECT_EQ(log[1], kError + "failed to load dll : 126 : '" + Lib() + "'");
    EXPECT_EQ(log.back(), Report(2));
    EXPECT_EQ(CountOf(log, kTrace + "<response>"), 3u) << "the three asks after the library came";
}

struct BrokenLibrary {
    const char* name;
    const char* folder;  // where it lies, beside the host ("") or in a common-libs folder
    bool text;           // a text file named like the library; else the fake without an entry point
    uint32_t code;
    const char* message;  // after the path of the file
};

void PrintTo(const BrokenLibrary& c, std::ostream* out) {
    *out << c.name;
}

class ClientLibraryBroken : public ClientLibraryFault, public testing::WithParamInterface<BrokenLibrary> {};

// The file that should be the library is refused with the platform's code, the object stays
// unbound and the library released; a good library put in its place binds at the next Init.
TEST_P(ClientLibraryBroken, RefusedWithItsCodeUntilReplaced) {
    const BrokenLibrary& broken = GetParam();
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    const fs::path at = folder / broken.folder;
    if (broken.text) {
        fs::create_directories(at);
        test::WriteFile(LibraryIn(at), "this is not a library\n");
    } else {
        FakeIn(at, false);
    }
    WriteConsoleLogConfig();
    const fs::path replaced = Root() / "replaced";
    auto child = Start(
        host, Script({"new a init a session a wait", replaced, "init a session a ask 2 release destroy a"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();
    // Written as a new file: the refused one must have been let go for this to bind.
    FakeIn(at);
    test::WriteFile(replaced, "");
    const HostRun run = Finish(*child);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a " + std::to_string(broken.code), "init a 0"));
    EXPECT_THAT(run.Steps("session a"), ElementsAre("session a null", "session a ok"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x2"));
    const std::vector<std::string> log = run.LogLines();
    ASSERT_GE(log.size(), 2u) << run.output;
    const std::string prefix = kError + "failed to load dll : " + std::to_string(broken.code) + " : '";
    const std::string suffix = Separator() +
                               (*broken.folder != '\0' ? std::string(broken.folder) + Separator() : "") +
                               Lib() + "'" + broken.message;
    EXPECT_TRUE(log[0].starts_with(prefix)) << log[0];
    EXPECT_TRUE(log[0].ends_with(suffix)) << log[0] << " ends with " << suffix;
    EXPECT_EQ(log.back(), Report(1));
}

INSTANTIATE_TEST_SUITE_P(Files, ClientLibraryBroken,
                         testing::Values(BrokenLibrary{"not_a_library", "commonlibs_a_1", true, 193, ""},
                                         BrokenLibrary{"missing_entry_point", "", false, 127,
                                                       " : resolve imports failed"}),
                         testing::PrintToStringParamName());

// ksvelion_init fails: no session, one error line each time with the library's text; the object
// stays bound, and a session is had as soon as the library lets one be made.
TEST_F(ClientLibraryFault, FailingSessionInitGivesNoSessionUntilTheLibraryRecovers) {
    const HostRun run = RunWithConsoleLog(
        Script(
            {"new a init a session a session a session a fake-result init 0 session a ask 1 counters release "
             "counters destroy a"}),
        {"KSVC_FAKE_INIT_RESULT=5"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("session a"),
                ElementsAre("session a null", "session a null", "session a null", "session a ok"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    auto before = run.Counters(0);
    EXPECT_EQ(before["init"], 4u);
    EXPECT_EQ(before["uninit"], 0u) << "a failed ksvelion_init hands out no handle to close";
    EXPECT_EQ(before["text"], 3u) << "one text per failure, fetched for its error line";
    EXPECT_EQ(run.Counters(1)["uninit"], 1u);
    const std::vector<std::string> log = run.LogLines();
    EXPECT_EQ(CountOf(log, kError + Traced("Velion::Create_") + " error 5 : fake text 5"), 3u) << run.output;
    EXPECT_EQ(log.back(), Report(3));
}

// Every ask fails: the host gets the library's code from each synchronous and asynchronous
// ask, no response and no completion; the refused asynchronous requests stay the host's;
// pushes fail silently. Each failed ask writes one error line and the log keeps count.
TEST_F(ClientLibraryFault, FailingEveryAskHandsTheHostEachCode) {
    const HostRun run = RunWithConsoleLog(
        Script({"new a init a session a ask 50 async 50 dispose 50 push 50 wait-async counters release "
                "destroy a"}),
        {"KSVC_FAKE_ASK_RESULT=7", "KSVC_FAKE_ASK_ASYNC_RESULT=9", "KSVC_FAKE_PUSH_INFO_RESULT=11"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 7x50"));
    EXPECT_THAT(run.Steps("async"), ElementsAre("async 9x50 early 0"));
    EXPECT_THAT(run.Steps("dispose"), ElementsAre("dispose 9x50"));
    EXPECT_THAT(run.Steps("callbacks"), ElementsAre("callbacks 0 elsewhere 0 intact 0"));
    auto counters = run.Counters();
    EXPECT_EQ(counters["ask"], 50u);
    EXPECT_EQ(counters["ask_async"], 100u);
    EXPECT_EQ(counters["push_info"], 50u);
    EXPECT_EQ(counters["out"], 0u);
    EXPECT_EQ(counters["queued"], 0u);
    EXPECT_EQ(counters["text"], 150u) << "one text per failed ask; a failed push fetches none";

    const std::vector<std::string> log = run.LogLines();
    EXPECT_EQ(CountOf(log, kError + Traced("Velion::Ask") + " error 7 : fake text 7"), 50u);
    EXPECT_EQ(CountOf(log, kError + Traced("Velion::Ask") + " error 9 : fake text 9"), 100u);
    EXPECT_EQ(CountOf(log, kTrace + "<request>"), 200u) << "every request is traced, pushes too";
    EXPECT_THAT(log, Not(Contains(kTrace + "<response>")));
    EXPECT_EQ(log.back(), Report(150));
}

// The library answers asynchronous asks long after they were made, and after the request's
// own timeout: Ask returns at once, synchronous asks go on meanwhile, and every late answer
// reaches its callback (or is disposed of by the module) on the library's thread.
TEST_F(ClientLibraryFault, LateAnswersArriveLongAfterTheAskReturned) {
    const HostRun run =
        RunWithConsoleLog(Script({"new a init a session a timeout 100 async 10 dispose 10 ask 5 counters "
                                  "wait-async counters release "
                                  "destroy a"}),
                          {"KSVC_FAKE_ASYNC_DELAY_MS=3000", "KSVC_FAKE_ASYNC_THREADS=2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("async"), ElementsAre("async 0x10 early 0"));
    EXPECT_THAT(run.Steps("dispose"), ElementsAre("dispose 0x10"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x5")) << "the session is not held up by pending asks";
    auto pending = run.Counters(0);
    EXPECT_EQ(pending["queued"], 20u);
    EXPECT_EQ(pending["done"], 0u) << "no answer yet while the host went on";
    EXPECT_THAT(run.Steps("callbacks"), ElementsAre("callbacks 10 elsewhere 10 intact 10"));
    auto done = run.Counters(1);
    EXPECT_EQ(done["done"], 20u);
    EXPECT_EQ(done["out"], 25u);
    EXPECT_EQ(done["freed"], 25u) << "the disposed answers were freed by the module";
    EXPECT_EQ(done["bad_frees"], 0u);

    const std::vector<std::string> log = run.LogLines();
    EXPECT_EQ(CountOf(log, kTrace + "    <timeout>100</timeout>"), 25u)
        << "the timeout goes to the library as it is";
    EXPECT_EQ(CountOf(log, kTrace + "<response>"), 5u) << "only synchronous responses are traced";
    EXPECT_EQ(log.back(), Report(0));
}

// Many host threads ask in every form at once while the library completes on sixteen threads,
// the log writing every trace line to its file: every ask is accounted for, every response
// freed once, every line of the file whole.
TEST_F(ClientLibraryFault, CompletionsOnManyThreadsAtOnce) {
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(4, logs));
    const HostRun run =
        Run(host, Script({"new a init a session a threads 8 1000 counters release destroy a"}),
            {"KSVC_FAKE_ASYNC_THREADS=16"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("threads"),
                ElementsAre("threads sync 0x2000 async 0x2000 dispose 0x2000 push 2000"));
    EXPECT_THAT(run.Steps("callbacks"), ElementsAre("callbacks 2000 elsewhere 2000 intact 2000"));
    auto counters = run.Counters();
    EXPECT_EQ(counters["ask"], 2000u);
    EXPECT_EQ(counters["ask_async"], 4000u);
    EXPECT_EQ(counters["push_info"], 2000u);
    EXPECT_EQ(counters["done"], 4000u);
    EXPECT_EQ(counters["out"], 6000u);
    EXPECT_EQ(counters["freed"], 6000u);
    EXPECT_EQ(counters["bad_frees"], 0u);

    const std::vector<std::string> lines = FileLines(logs / "cloud-srv.log");
    ASSERT_FALSE(lines.empty());
    std::set<std::string> known = {kTrace + Traced("Cloud::~Cloud"), Report(0)};
    for (const std::vector<std::string>& trace : {RequestTrace(), ResponseTrace()}) {
        known.insert(trace.begin(), trace.end());
    }
    std::vector<std::string> torn;
    for (const std::string& line : lines) {
        if (!known.contains(line) && torn.size() < 10) {
            torn.push_back(line);
        }
    }
    EXPECT_THAT(torn, testing::IsEmpty()) << "every line whole, none torn or mixed";
    EXPECT_EQ(CountOf(lines, kTrace + "<request>"), 8000u);
    EXPECT_EQ(CountOf(lines, kTrace + "</request>"), 8000u);
    EXPECT_EQ(CountOf(lines, kTrace + "<response>"), 2000u);
    EXPECT_EQ(lines.back(), Report(0));
}

// The process's current folder for the life of the scope: the host started meanwhile
// inherits it.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : _before(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(_before); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path _before;
};

#ifdef KS_FAULT_LIBRARIES
// A library built for one of these faults, in its folder under the build tree.
fs::path FaultLibrary(const char* folder, const fs::path& file) {
    return (test::SelfPath().parent_path() / KS_FAULT_LIBRARIES / folder / file).lexically_normal();
}
#endif

// ---- which common-libs folder ------------------------------------------------------------

struct ChoiceCase {
    const char* name;
    std::vector<const char*> folders;  // made in this order, all but the last empty
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientLibraryChoice : public ClientLibraryFault, public testing::WithParamInterface<ChoiceCase> {};

// Only the folder that should be chosen holds the library, so a host binds only when the
// module chose it; the others, empty, would fail the load. The choice must not depend on the
// order in which the file system lists the folders.
TEST_P(ClientLibraryChoice, TheSameFolderWhateverTheListingOrder) {
    const ChoiceCase& c = GetParam();
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    for (const char* name : c.folders) {
        fs::create_directories(folder / name);
    }
    FakeIn(folder / c.folders.back());
    WriteConsoleLogConfig();
    const HostRun run = Run(host, Script({"new a init a session a release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0")) << run.output;
    EXPECT_EQ(run.LogLines().back(), Report(0)) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Folders, ClientLibraryChoice,
                         testing::Values(
                             // the first by name as Windows lists them; made last, so that no listing order
                             // of the making or of a hash gives it first by chance in every case
                             ChoiceCase{"equal_numbers_first_name",
                                        {"commonlibs_h_10", "commonlibs_g_10", "commonlibs_f_10",
                                         "commonlibs_e_10", "commonlibs_d_10", "commonlibs_c_10",
                                         "commonlibs_b_10", "commonlibs_a_10"}},
                             // numbers that a 32-bit reading holds at its largest, all tied there; only the
                             // greatest of them holds the library
                             ChoiceCase{"numbers_beyond_32_bits",
                                        {"commonlibs_a_2147483647", "commonlibs_c_4294967296",
                                         "commonlibs_d_2147483648", "commonlibs_b_99999999999"}}),
                         testing::PrintToStringParamName());

// ---- where the library's own dependencies come from ------------------------------------------

enum class Planted { kBesideTheLibrary, kCurrentFolder, kPathFolder };

struct DependencyCase {
    const char* name;
    Planted where;
    uint32_t code;
};

void PrintTo(const DependencyCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientLibraryDependency : public ClientLibraryFault,
                                public testing::WithParamInterface<DependencyCase> {};

// A library in the newest common-libs folder that imports a library of its own: the copy of
// that dependency beside it binds it; a copy only in the host's current folder or in a PATH
// folder is never taken, and the load fails as if there were none.
TEST_P(ClientLibraryDependency, ComesFromTheLibrarysFolderNeverTheCurrentFolderOrPath) {
    if (!OnWindows()) {
        GTEST_SKIP() << "Linux finds a library's dependencies through its run path and the loader's own "
                        "search, not in the folder it was loaded from";
    }
#ifdef KS_FAULT_LIBRARIES
    const DependencyCase& c = GetParam();
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    const fs::path commonLibs = folder / "commonlibs_a_1";
    const fs::path current = Root() / "current";
    const fs::path onPath = Root() / "on-path";
    for (const fs::path& made : {commonLibs, current, onPath}) {
        fs::create_directories(made);
    }
    fs::copy_file(FaultLibrary("dependent", LibraryIn({})), LibraryIn(commonLibs));
    const fs::path dependency = FaultLibrary("dependency", KS_FAULT_DEPENDENCY_FILE);
    const fs::path at = c.where == Planted::kBesideTheLibrary ? commonLibs
                        : c.where == Planted::kCurrentFolder  ? current
                                                              : onPath;
    fs::copy_file(dependency, at / dependency.filename());
    WriteConsoleLogConfig();
    const char* path = std::getenv("PATH");
    const std::string searched = "PATH=" + PathUtf8(onPath) + ";" + (path != nullptr ? path : "");

    const InFolder in(current);
    const HostRun run = Run(host, Script({"new a init a session a release destroy a"}), {searched});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a " + std::to_string(c.code)));
    const std::vector<std::string> log = run.LogLines();
    ASSERT_FALSE(log.empty()) << run.output;
    if (c.code == 0) {
        EXPECT_THAT(run.Steps("session a"), ElementsAre("session a ok"));
        EXPECT_EQ(log.back(), Report(0));
    } else {
        const std::string attempt = Separator() + "commonlibs_a_1" + Separator() + Lib() + "'";
        EXPECT_TRUE(log[0].starts_with(kError + "failed to load dll : " + std::to_string(c.code) + " : '"))
            << log[0];
        EXPECT_TRUE(log[0].ends_with(attempt)) << log[0];
        EXPECT_EQ(log.back(), Report(1));
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Places, ClientLibraryDependency,
    testing::Values(DependencyCase{"beside_the_library", Planted::kBesideTheLibrary, 0},
                    DependencyCase{"current_folder", Planted::kCurrentFolder, platform::kErrorModNotFound},
                    DependencyCase{"path_folder", Planted::kPathFolder, platform::kErrorModNotFound}),
    testing::PrintToStringParamName());

// ---- where forwarded entry points come from -------------------------------------------------

class ClientLibraryForward : public ClientLibraryFault, public testing::WithParamInterface<DependencyCase> {};

// A library in the newest common-libs folder forwards its nine entry points to a library of its
// own. The copy of that library beside it serves them, and is released when the plug-in
// unbinds; a copy only in the host's current folder or in a PATH folder is never taken, and
// Init fails as for a missing entry point.
TEST_P(ClientLibraryForward, TargetComesFromTheLibrarysFolderNeverTheCurrentFolderOrPath) {
    if (!OnWindows()) {
        GTEST_SKIP() << "forwarded exports are a feature of Windows libraries";
    }
#ifdef KS_FAULT_LIBRARIES
    const DependencyCase& c = GetParam();
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    const fs::path commonLibs = folder / "commonlibs_a_1";
    const fs::path current = Root() / "current";
    const fs::path onPath = Root() / "on-path";
    for (const fs::path& made : {commonLibs, current, onPath}) {
        fs::create_directories(made);
    }
    fs::copy_file(FaultLibrary("forwarding", LibraryIn({})), LibraryIn(commonLibs));
    const fs::path target = FaultLibrary("forwarding", "ksvc_forwarded.dll");
    const fs::path at = c.where == Planted::kBesideTheLibrary ? commonLibs
                        : c.where == Planted::kCurrentFolder  ? current
                                                              : onPath;
    fs::copy_file(target, at / target.filename());
    WriteConsoleLogConfig();
    const char* path = std::getenv("PATH");
    const std::string searched = "PATH=" + PathUtf8(onPath) + ";" + (path != nullptr ? path : "");
    const fs::path unbound = Root() / "unbound";

    const InFolder in(current);
    auto child = Start(host, Script({"new a init a session a release uninit a wait", unbound, "destroy a"}),
                       {searched});
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();
    const bool released = fs::exists(at / "ksvc-forwarded.log");
    test::WriteFile(unbound, "");
    const HostRun run = Finish(*child);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a " + std::to_string(c.code)));
    if (c.code == 0) {
        EXPECT_THAT(run.Steps("session a"), ElementsAre("session a ok"));
        EXPECT_TRUE(released) << "the forwarded library stayed loaded after Uninit";
    } else {
        EXPECT_THAT(run.Steps("session a"), ElementsAre("session a null"));
        EXPECT_FALSE(fs::exists(at / "ksvc-forwarded.log")) << "the planted copy was loaded";
        const std::vector<std::string> log = run.LogLines();
        ASSERT_FALSE(log.empty()) << run.output;
        EXPECT_TRUE(log[0].starts_with(kError + "failed to load dll : " + std::to_string(c.code) + " : '"))
            << log[0];
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Places, ClientLibraryForward,
    testing::Values(DependencyCase{"beside_the_library", Planted::kBesideTheLibrary, 0},
                    DependencyCase{"current_folder", Planted::kCurrentFolder, platform::kErrorProcNotFound},
                    DependencyCase{"path_folder", Planted::kPathFolder, platform::kErrorProcNotFound}),
    testing::PrintToStringParamName());

// ---- the bare name's search ----------------------------------------------------------------

struct SearchPathCase {
    const char* name;
    const char* libraryPath;  // LD_LIBRARY_PATH; "{folder}" stands for an absolute folder
    const char* planted;      // where the fake lies below the current folder ("." itself)
    bool textInCurrent;       // a text file named like the library in the current folder
    bool inFolder;            // the fake in the absolute folder
    uint32_t code;
};

void PrintTo(const SearchPathCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientLibrarySearchPath : public ClientLibraryFault,
                                public testing::WithParamInterface<SearchPathCase> {};

// No library beside the host and no common-libs folder: the bare name goes to the standard
// search. A folder of LD_LIBRARY_PATH named relatively (an empty element is the current
// folder) is never looked in, whatever it holds; the absolute folders still are.
TEST_P(ClientLibrarySearchPath, BareNameNeverFromAFolderNamedRelatively) {
    if (OnWindows()) {
        GTEST_SKIP() << "LD_LIBRARY_PATH is the Linux loader's; on Windows the bare name's search never "
                        "includes the current folder or PATH";
    }
    const SearchPathCase& c = GetParam();
    const fs::path host = HostIn(Root() / "host");
    const fs::path current = Root() / "current";
    const fs::path absolute = Root() / "libraries";
    fs::create_directories(current);
    fs::create_directories(absolute);
    if (c.planted != nullptr) {
        FakeIn(current / c.planted);
    }
    if (c.textInCurrent) {
        test::WriteFile(LibraryIn(current), "this is not a library\n");
    }
    if (c.inFolder) {
        FakeIn(absolute);
    }
    std::string libraryPath = c.libraryPath;
    libraryPath.replace(libraryPath.find("{folder}"), 8, PathUtf8(absolute));
    WriteConsoleLogConfig();

    const InFolder in(current);
    const HostRun run =
        Run(host, Script({"new a init a session a release destroy a"}), {"LD_LIBRARY_PATH=" + libraryPath});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a " + std::to_string(c.code)));
    EXPECT_THAT(run.Steps("session a"), ElementsAre(c.code == 0 ? "session a ok" : "session a null"));
    if (c.code != 0) {
        EXPECT_THAT(run.LogLines(), Contains(kError + "failed to load dll : " + std::to_string(c.code) +
                                             " : '" + Lib() + "'"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, ClientLibrarySearchPath,
    testing::Values(
        SearchPathCase{"empty_element", ":{folder}", ".", false, false, platform::kErrorModNotFound},
        SearchPathCase{"empty_element_last", "{folder}:", ".", false, false, platform::kErrorModNotFound},
        SearchPathCase{"relative_element", "lib:{folder}", "lib", false, false, platform::kErrorModNotFound},
        SearchPathCase{"absolute_after_empty", ":{folder}", nullptr, true, true, 0}),
    testing::PrintToStringParamName());

// ---- something other than a file where the library is looked for ---------------------------

enum class NodeAt { kBesideTheHost, kCommonLibs, kSearchFolder };

struct NodeCase {
    const char* name;
    NodeAt at;                // where a FIFO is named like the library
    const char* libraryIn;    // where the fake lies: "common-libs", "first-folder" or none
    uint32_t code;            // Init's result
    const char* lastAttempt;  // the path the error line names, below the root ("" for the bare name)
};

void PrintTo(const NodeCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientLibraryNode : public ClientLibraryFault, public testing::WithParamInterface<NodeCase> {};

// A FIFO stands where the search looks for the library. The loader would open it and wait for
// a writer for ever; it is refused at once instead, as a location that failed, and the search
// goes on where it would have gone on after a miss. Where the bare name's search meets one,
// what comes after it is not tried; a library the search finds before it is loaded.
TEST_P(ClientLibraryNode, RefusedBeforeTheLoaderOpensIt) {
    if (OnWindows()) {
        GTEST_SKIP() << "FIFOs are not files on Windows";
    }
    const NodeCase& c = GetParam();
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    const fs::path commonLibs = folder / "commonlibs_a_1";
    const fs::path first = Root() / "first";
    const fs::path second = Root() / "second";
    for (const fs::path& made : {first, second}) {
        fs::create_directories(made);
    }
    if (c.at == NodeAt::kCommonLibs || std::string(c.libraryIn) == "common-libs") {
        fs::create_directories(commonLibs);
    }
    const fs::path node = c.at == NodeAt::kBesideTheHost ? LibraryIn(folder)
                          : c.at == NodeAt::kCommonLibs  ? LibraryIn(commonLibs)
                                                         : LibraryIn(second);
    ASSERT_EQ(test::RunProcess("/usr/bin/mkfifo", {node.string()}).exitCode, 0);
    if (std::string(c.libraryIn) == "common-libs") {
        FakeIn(commonLibs);
    } else if (std::string(c.libraryIn) == "first-folder") {
        FakeIn(first);
    }
    WriteConsoleLogConfig();
    const std::string searched = "LD_LIBRARY_PATH=" + PathUtf8(first) + ":" + PathUtf8(second);
    auto child = Start(host, Script({"new a init a session a release destroy a"}), {searched});
    const int exitCode = child->Wait(20000);
    ASSERT_EQ(exitCode, 0) << "the host did not finish at once: " << child->output();
    const HostRun run = Finish(*child);
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a " + std::to_string(c.code)));
    EXPECT_THAT(run.Steps("session a"), ElementsAre(c.code == 0 ? "session a ok" : "session a null"));
    if (c.code != 0) {
        const std::string attempt =
            c.lastAttempt[0] == 0 ? Lib() : PathUtf8(Root() / c.lastAttempt / LibraryIn({}));
        EXPECT_THAT(run.LogLines(), Contains(kError + "failed to load dll : " + std::to_string(c.code) +
                                             " : '" + attempt + "'"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fifos, ClientLibraryNode,
    testing::Values(
        NodeCase{"beside_the_host", NodeAt::kBesideTheHost, "", platform::kErrorModNotFound, ""},
        NodeCase{"beside_the_host_library_in_common_libs", NodeAt::kBesideTheHost, "common-libs", 0, ""},
        NodeCase{"in_the_newest_common_libs_folder", NodeAt::kCommonLibs, "", platform::kErrorAccessDenied,
                 "host/commonlibs_a_1"},
        NodeCase{"in_a_folder_of_the_search", NodeAt::kSearchFolder, "", platform::kErrorAccessDenied, ""},
        NodeCase{"in_the_search_after_the_library", NodeAt::kSearchFolder, "first-folder", 0, ""}),
    testing::PrintToStringParamName());

// ---- the code Init gives ---------------------------------------------------------------------

// A library without the entry points is released as Init fails, and writes its own file as it
// goes (the second time over a file that is there): Init gives the host the code of the
// missing entry point each time, not what the library's unloading left behind.
TEST_F(ClientLibraryFault, InitGivesTheFailuresCodeWhateverUnloadingLeavesBehind) {
    if (!OnWindows()) {
        GTEST_SKIP() << "the Linux build keeps the last-error code itself, out of any library's reach";
    }
#ifdef KS_FAULT_LIBRARIES
    const fs::path folder = Root() / "host";
    const fs::path host = HostIn(folder);
    fs::copy_file(FaultLibrary("unload-writer", LibraryIn({})), LibraryIn(folder));
    WriteConsoleLogConfig();
    const HostRun run = Run(host, Script({"new a init a init a destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 127", "init a 127"));
    const std::vector<std::string> log = run.LogLines();
    const std::string suffix = Separator() + "host" + Separator() + Lib() + "' : resolve imports failed";
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& line) {
                                return line.starts_with(kError + "failed to load dll : 127 : '") &&
                                       line.ends_with(suffix);
                            }),
              2)
        << run.output;
    EXPECT_EQ(test::ReadFile(folder / "ksvc-unload.log"), "unloaded\r\nunloaded\r\n")
        << "the library wrote its file each time it was released";
#endif
}

}  // namespace
}  // namespace ks::faults
