// VelionDll::Load over real folders: a copy of the test host (tests/host) is laid out in a
// temporary folder with the fake client library beside it, in common-libs folders beside it,
// or nowhere; the copy runs, binds the library in its own process with the log on the console,
// and every line it prints is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/velion_dll.h"
#include "fake_library.h"
#include "platform/platform.h"
#include "test_support.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

using ks::test::Utf8;

using ks::test::OnWindows;

const std::string kSep = Utf8(std::u16string(1, ks::platform::kPathSeparator));
const std::string kLib = Utf8(ks::kClientLibraryName);
const std::string kError = "[ ERROR    ] [CLD][-SRV-] ";

std::string Report(int errors) {
    return "[----------] [CLD][-SRV-] report - " + std::to_string(errors) + " error(s), 0 warning(s)";
}

// The error line of a load by the bare name that finds nothing.
const std::string kBareNameFailed = kError + "failed to load dll : 126 : '" + kLib + "'";

// What the host prints for a load that fails (kLoad): the log's error lines, then the load's
// result, its state, no module and the last error, and the log's report of those errors.
std::vector<std::string> LoadFails(std::vector<std::string> errors, int lastError = 126) {
    const int count = static_cast<int>(errors.size());
    errors.insert(errors.end(), {"load 0", "state empty", "module none",
                                 "lasterror " + std::to_string(lastError), Report(count)});
    return errors;
}

// The log cuts a line longer than 254 units to 233 and a mark.
std::string AsLogged(const std::string& line) {
    return line.size() <= 254 ? line : line.substr(0, 233) + " ... buffer too small";
}

fs::path HostProgram() {
    return ks::test::SelfPath().parent_path() / KS_TEST_HOST_FILE;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

struct HostRun {
    int exitCode = -1;
    std::string dir;  // the copy's folder as it sees it, with its separator
    std::vector<std::string> lines;
    std::string output;
};

class Loader : public testing::Test {
protected:
    void SetUp() override {
        // Only the fakes laid out by the test may be found; a client library installed in the
        // system's own folders would answer the bare-name load.
        const ks::platform::ModuleHandle installed = ks::platform::LoadModuleBare(ks::kClientLibraryName);
        if (installed != nullptr) {
            ks::platform::FreeModule(installed);
            GTEST_SKIP() << "a " << kLib << " in the system's standard search would answer the bare name";
        }
    }

    fs::path Root() const { return _temp.path(); }

    // A copy of the host program in folder, named stem plus the program's extension.
    fs::path Host(const fs::path& folder, const std::string& stem = "host") {
        fs::create_directories(folder);
        const fs::path copy = folder / (stem + HostProgram().extension().string());
        fs::copy_file(HostProgram(), copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    void Fake(const fs::path& folder, bool withGetOption = true) {
        fs::create_directories(folder);
        fs::copy_file(
            withGetOption ? ks::test::FakeLibraryPath() : ks::test::FakeLibraryWithoutGetOptionPath(),
            folder / kLib, fs::copy_options::overwrite_existing);
    }

    void TextNamedLikeTheLibrary(const fs::path& folder) {
        fs::create_directories(folder);
        ks::test::WriteFile(folder / kLib, "this is not a library\n");
    }

    // Runs the copy with the steps in args after an "exe" step, from whose line the copy's
    // folder is read.
    HostRun Run(const fs::path& program, const std::vector<std::string>& args,
                std::vector<std::string> env = {}) {
        // Nothing from this process's library path reaches the child's bare-name load.
        if (std::none_of(env.begin(), env.end(),
                         [](const std::string& e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; })) {
            env.push_back("LD_LIBRARY_PATH=");
        }
        std::vector<std::string> steps = {"exe"};
        steps.insert(steps.end(), args.begin(), args.end());
        const ks::test::ProcessResult result = ks::test::RunProcess(program, steps, env);
        HostRun run;
        run.exitCode = result.exitCode;
        run.output = result.output;
        run.lines = ks::test::Lines(result.output);
        if (!run.lines.empty() && run.lines.front().rfind("exe ", 0) == 0) {
            const std::string exe = run.lines.front().substr(4);
            run.dir = exe.substr(0, exe.rfind(kSep) + 1);
            run.lines.erase(run.lines.begin());
        }
        return run;
    }

    // Runs the copy and checks its lines; "{dir}" in expected stands for the copy's folder.
    void Expect(const fs::path& program, const std::vector<std::string>& args,
                std::vector<std::string> expected, const std::vector<std::string>& env = {}) {
        const HostRun run = Run(program, args, env);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_FALSE(run.dir.empty()) << run.output;
        for (std::string& line : expected) {
            line = Replace(line, "{dir}", run.dir);
            if (line.rfind("[", 0) == 0) {
                line = AsLogged(line);
            }
        }
        EXPECT_EQ(run.lines, expected) << run.output;
    }

    ks::test::TempDir _temp;
};

// The host's steps: the load with the log on the console, and what it left (the last error
// only where the load fails).
const std::vector<std::string> kLoad = {"log-console", "load", "state", "module", "lasterror"};
const std::vector<std::string> kLoaded = {"log-console", "load", "state", "module"};

// What a loader case lays out under the temporary root, where the host copy sits in "host".
enum class Put { Fake, FakeWithoutGetOption, TextNamedLikeTheLibrary, EmptyFolder };
struct Placed {
    const char* folder;  // below the root
    Put what;
};

// The host copy runs the commands (args) over a layout and prints exactly the lines expected;
// "{dir}" stands for the copy's folder, "{root}" for the root's, in the lines and the environment.
struct LoadCase {
    const char* name;
    std::vector<Placed> layout;
    std::vector<std::string> args;
    std::vector<std::string> expected;
    std::vector<std::string> env;
    bool linuxOnly;
};

// Named in the test's list by its name, not its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<LoadCase> LoadCases() {
    const std::string commonLibsMissing = kError + "commonlibs path failed : error 2 : {dir}commonlibs_?*_?*";
    return {
        {"BesideTheExecutableLoadsThereAndLogsNothing",
         {{"host", Put::Fake}, {"host/commonlibs_a_9", Put::Fake}},
         kLoaded,
         {"load 1", "state loaded", "module {dir}" + kLib, Report(0)},
         {},
         false},
        {"NewestCommonLibsFolderByNumber",
         {{"host/commonlibs_a_3", Put::Fake}, {"host/commonlibs_b_10", Put::Fake}},
         kLoaded,
         {"load 1", "state loaded", "module {dir}commonlibs_b_10" + kSep + kLib, Report(0)},
         {},
         false},
        {"NewestFolderWithoutTheLibraryFailsNamingItsPath",
         {{"host/commonlibs_a_3", Put::Fake}, {"host/commonlibs_b_10", Put::EmptyFolder}},
         kLoad,
         LoadFails({kError + "failed to load dll : 126 : '{dir}commonlibs_b_10" + kSep + kLib + "'"}),
         {},
         false},
        {"NoCommonLibsFolderFallsBackOnTheBareName",
         {},
         kLoad,
         LoadFails({commonLibsMissing, kBareNameFailed}),
         {},
         false},
        {"WithTheLogOffNothingIsWritten",
         {{"host/commonlibs_b_10", Put::EmptyFolder}},
         {"load", "state", "lasterror"},
         {"load 0", "state empty", "lasterror 126"},
         {},
         false},
        // The library path variable is Linux's part of the standard search.
        {"BareNameThroughTheStandardSearchLinux",
         {{"libraries", Put::Fake}},
         kLoaded,
         {commonLibsMissing, "load 1", "state loaded", "module {root}libraries" + kSep + kLib, Report(1)},
         {"LD_LIBRARY_PATH={root}libraries"},
         true},
        {"MissingEntryPointReleasesEverything",
         {{"host", Put::FakeWithoutGetOption}},
         kLoad,
         LoadFails({kError + "failed to load dll : 127 : '{dir}" + kLib + "' : resolve imports failed"}, 127),
         {},
         false},
        {"LoadTwiceAssertsAndKeepsTheFirstLoad",
         {{"host", Put::Fake}},
         {"log-console", "load", "seterror", "55", "load", "state", "module"},
         {"load 1", "[ ASSERT   ] [CLD][-SRV-] 55 : assertion failed : ( 0 == _hDll ) : VelionDll::Load",
          "load 0", "state loaded", "module {dir}" + kLib, Report(1)},
         {},
         false},
        {"UnloadTwiceThenLoadAgain",
         {{"host", Put::Fake}},
         {"log-console", "load", "unload", "state", "unload", "state", "load", "state"},
         {"load 1", "state empty", "state empty", "load 1", "state loaded", Report(0)},
         {},
         false},
        {"TextFileBesideIsPassedOver",
         {{"host", Put::TextNamedLikeTheLibrary}, {"host/commonlibs_a_1", Put::Fake}},
         kLoaded,
         {"load 1", "state loaded", "module {dir}commonlibs_a_1" + kSep + kLib, Report(0)},
         {},
         false},
        {"TextFileInTheNewestFolderIsNotALibrary",
         {{"host/commonlibs_a_2", Put::TextNamedLikeTheLibrary}, {"host/commonlibs_a_1", Put::Fake}},
         kLoad,
         LoadFails({kError + "failed to load dll : 193 : '{dir}commonlibs_a_2" + kSep + kLib + "'"}, 193),
         {},
         false},
    };
}

class LoaderTable : public Loader, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoaderTable, PrintsExactlyTheExpectedLines) {
    const LoadCase& c = GetParam();
    if (c.linuxOnly && OnWindows()) {
        GTEST_SKIP() << "a Linux case";
    }
    const fs::path host = Host(Root() / "host");
    for (const Placed& placed : c.layout) {
        const fs::path folder = Root() / placed.folder;
        switch (placed.what) {
            case Put::Fake:
            case Put::FakeWithoutGetOption:
                Fake(folder, placed.what == Put::Fake);
                break;
            case Put::TextNamedLikeTheLibrary:
                TextNamedLikeTheLibrary(folder);
                break;
            case Put::EmptyFolder:
                fs::create_directories(folder);
                break;
        }
    }
    const std::string root = ks::test::PathUtf8(Root()) + kSep;
    std::vector<std::string> expected = c.expected;
    std::vector<std::string> env = c.env;
    for (std::vector<std::string>* texts : {&expected, &env}) {
        for (std::string& text : *texts) {
            text = Replace(text, "{root}", root);
        }
    }
    Expect(host, c.args, expected, env);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoaderTable, testing::ValuesIn(LoadCases()),
                         testing::PrintToStringParamName());

TEST_F(Loader, BareNameNeverFromTheCurrentFolderOrPath) {
    const fs::path host = Host(Root() / "host");
    const fs::path elsewhere = Root() / "elsewhere";
    Fake(elsewhere);
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere);
    const HostRun run = Run(host, kLoad, {"PATH=" + ks::test::PathUtf8(elsewhere)});
    fs::current_path(before);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ks::test::HasLine(run.output, "load 0")) << run.output;
    EXPECT_TRUE(ks::test::HasLine(run.output, "state empty")) << run.output;
}

// ---- paths that do not fit a path buffer -----------------------------------------------------

// A folder whose path with its separator is exactly length units, made of nested folders.
fs::path FolderOfLength(const fs::path& root, std::size_t length) {
    fs::path folder = root;
    while (folder.u16string().size() + 1 < length) {
        const std::size_t room = length - folder.u16string().size() - 2;  // after a joining separator
        const std::size_t take = room <= 60 ? room : std::min<std::size_t>(50, room - 2);
        folder /= std::string(take, 'd');
    }
    return folder;
}

// A host copy "h" in a folder whose path with its separator is folderLength units, the fake
// where the case puts it, and the lines the copy prints.
struct LongPathCase {
    const char* name;
    std::size_t folderLength;
    std::optional<std::string> fake;  // its folder below the copy's, "" for beside it
    std::vector<std::string> args;
    std::vector<std::string> expected;
};

void PrintTo(const LongPathCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<LongPathCase> LongPathCases() {
    const std::size_t max = ks::platform::kMaxPath;
    const std::size_t extension = HostProgram().extension().u16string().size();
    const std::string notBesideIt = "commonlibs_" + std::string(43, 'x') + "_1";
    return {
        // The executable's path is 259 units: it fits, the library's name beside it does not.
        // (No library beside it: on Windows the bare name's search covers the executable's
        // folder and would find one there through the system's own long-path handling.)
        {"ExecutableFitsButNotTheLibraryBesideIt", max - 1 - 1 - extension, std::nullopt, kLoad,
         LoadFails({kError + "failed to load dll : 206 : '{dir}" + kLib + "' : path too long",
                    kError + "commonlibs path failed : error 206 : {dir}commonlibs_?*_?*", kBareNameFailed})},
        // A library beside it would answer the bare name on Windows (see above); one in a
        // common-libs folder shows that the search is not made from a cut path.
        {"ExecutableThatDoesNotFitSkipsBesideAndCommonLibs", max + 10, "commonlibs_a_1", kLoad,
         LoadFails({kError + "commonlibs path failed : error 206 : host executable folder not available",
                    kBareNameFailed})},
        // Missing beside it: the search cannot even be asked.
        {"LibraryFitsButNotTheSearchPattern", max - 1 - kLib.size(), std::nullopt, kLoad,
         LoadFails({kError + "commonlibs path failed : error 206 : {dir}commonlibs_?*_?*", kBareNameFailed})},
        // Beside it: loaded from its 259-unit path.
        {"LibraryFitsButNotTheSearchPatternLoadedBesideIt",
         max - 1 - kLib.size(),
         "",
         kLoaded,
         {"load 1", "state loaded", "module {dir}" + kLib, Report(0)}},
        // 200 + 56 + 1 units fit a path buffer; the library's name after them does not.
        {"CommonLibsFolderTooLongForTheLibraryTriesTheBareName", 200, notBesideIt, kLoad,
         LoadFails(
             {kError + "failed to load dll : 206 : '{dir}" + notBesideIt + kSep + kLib + "' : path too long",
              kBareNameFailed})},
    };
}

class LongPaths : public Loader, public testing::WithParamInterface<LongPathCase> {};

TEST_P(LongPaths, PrintsExactlyTheExpectedLines) {
    const LongPathCase& c = GetParam();
    const fs::path folder = FolderOfLength(Root(), c.folderLength);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        GTEST_SKIP() << "the platform cannot make a folder of " << c.folderLength << " units";
    }
    ASSERT_EQ(folder.u16string().size() + 1, c.folderLength);
    const fs::path host = Host(folder, "h");
    if (c.fake) {
        Fake(c.fake->empty() ? folder : folder / *c.fake);
    }
    if (c.folderLength > ks::platform::kMaxPath && Run(host, {}).exitCode == -1) {
        GTEST_SKIP() << "the platform cannot start a program whose path is longer than a path buffer";
    }
    Expect(host, c.args, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LongPaths, testing::ValuesIn(LongPathCases()),
                         testing::PrintToStringParamName());

}  // namespace
