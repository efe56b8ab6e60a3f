#include "fault_fixture.h"

#include <algorithm>
#include <sstream>

#include "fake_library.h"
#include "platform/platform.h"

namespace ks::faults {

// Right-aligns the name in 25 columns: Cloud::Start has 12 characters and gets 13 spaces before
// it. The name must not be longer than 25, as the subtraction is unsigned.
std::string Traced(const std::string& name) {
    return "[ " + std::string(25 - name.size(), ' ') + name + " ]";
}

std::string Report(int errors) {
    return kTrace + "report - " + std::to_string(errors) + " error(s), 0 warning(s)";
}

std::vector<std::string> RequestTrace(int timeout) {
    return {kTrace + "<request>",
            kTrace + "    <service>svc.fault</service>",
            kTrace + "    <timeout>" + std::to_string(timeout) + "</timeout>",
            kTrace + "    <questions>1</questions>",
            kTrace + "    <question    2> 71 00</question>",
            kTrace + "</request>"};
}

std::vector<std::string> ResponseTrace() {
    return {kTrace + "<response>", kTrace + "    <status>0</status>", kTrace + "    <answers>0</answers>",
            kTrace + "</response>"};
}

fs::path LibraryIn(const fs::path& folder) {
    return folder / test::FakeLibraryPath().filename();
}

namespace {

// A line end at the very end adds no empty line, but one in the middle does: with \n as the end,
// "a\n\nb\n" gives a, an empty line and b. A last line without its end is kept.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find(end, at);
        if (next == std::string::npos) {
            next = text.size();
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// The first character alone tells the log from the host's step lines, so a step must not print a
// line that starts with a bracket.
bool IsLogLine(const std::string& line) {
    return line.rfind("[", 0) == 0;
}

fs::path HostProgram() {
    return test::SelfPath().parent_path() / KS_TEST_HOST_FILE;
}

fs::path ModuleFile() {
    return (test::SelfPath().parent_path() / KS_FAULT_MODULE).lexically_normal();
}

}  // namespace

ScriptPart::ScriptPart(const char* words) {
    std::istringstream in(words);
    std::string step;
    while (in >> step) {
        _steps.push_back(step);
    }
}

// A path stays one step however many spaces it holds, while the words of the other constructor are
// split at white space.
ScriptPart::ScriptPart(const fs::path& path) : _steps{PathUtf8(path)} {}

std::vector<std::string> Script(std::initializer_list<ScriptPart> parts) {
    std::vector<std::string> steps;
    for (const ScriptPart& part : parts) {
        steps.insert(steps.end(), part.steps().begin(), part.steps().end());
    }
    return steps;
}

std::vector<std::string> HostRun::LogLines() const {
    std::vector<std::string> logged;
    for (const std::string& line : lines) {
        if (IsLogLine(line)) {
            logged.push_back(line);
        }
    }
    return logged;
}

// Starts after the first line equal to marker. When there is none, the log lines of the whole run
// are returned.
std::vector<std::string> HostRun::LogLinesAfter(const std::string& marker) const {
    auto from = std::find(lines.begin(), lines.end(), marker);
    from = from == lines.end() ? lines.begin() : from + 1;
    std::vector<std::string> logged;
    for (auto line = from; line != lines.end(); ++line) {
        if (IsLogLine(*line)) {
            logged.push_back(*line);
        }
    }
    return logged;
}

// Matches the whole first words of a line: "ask" finds "ask 0x1" but not a line starting with
// "asked".
std::vector<std::string> HostRun::Steps(const std::string& step) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line == step || line.rfind(step + " ", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// number counts the counters lines from 0. Each holds name=value entries parted by spaces, and a
// word without an equals sign is passed over.
std::map<std::string, uint64_t> HostRun::Counters(std::size_t number) const {
    std::map<std::string, uint64_t> counters;
    const std::vector<std::string> found = Steps("counters");
    if (number >= found.size()) {
        ADD_FAILURE() << "no counters line " << number << " in\n" << output;
        return counters;
    }
    std::istringstream in(found[number].substr(std::string("counters ").size()));
    std::string entry;
    while (in >> entry) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            counters[entry.substr(0, equals)] = std::stoull(entry.substr(equals + 1));
        }
    }
    return counters;
}

// Both checks let the test go on, so the lines are still returned for comparison when the mark or
// the last line end is missing.
std::vector<std::string> FileLines(const fs::path& file) {
    std::string bytes = test::ReadFile(file);
    EXPECT_EQ(bytes.substr(0, kBom.size()), kBom) << file;
    bytes.erase(0, kBom.size());
    const std::string end = platform::kLineEnd;
    EXPECT_TRUE(bytes.empty() || bytes.ends_with(end)) << "a line without its line end in " << file;
    return SplitLines(bytes, end);
}

void FaultTest::SetUp() {
    // The module's CommonAppData: a folder of the test's own on Linux (given to the host in its
    // environment); under Windows the machine's, where the test writes the configuration file
    // only while it holds CTest's "programdata" lock, and from where it removes it again.
    const fs::path appData = Root() / "appdata";
    fs::create_directories(appData);
    // Set before the folder is asked for, so that this process and the host it starts arrive at
    // the same configuration file.
    test::SetEnv("KS_COMMON_APPDATA", PathUtf8(appData).c_str());
    char16_t folder[platform::kMaxPath] = {};
    ASSERT_TRUE(platform::CommonAppData(folder, platform::kMaxPath));
    _configFile = fs::path(std::u16string(folder)) / "Kestrune" / "kshost.ini";
    std::error_code ignored;
    fs::remove_all(_configFile, ignored);
}

void FaultTest::TearDown() {
    std::error_code ignored;
    if (fs::exists(_configFile, ignored)) {
        // A test may have taken the access rights away. They are given back first, since a folder
        // at this path could not be emptied without them.
        fs::permissions(_configFile, fs::perms::owner_all, ignored);
    }
    fs::remove_all(_configFile, ignored);
}

fs::path FaultTest::Standard() {
    const fs::path folder = Root() / "host";
    FakeIn(folder);
    return HostIn(folder);
}

fs::path FaultTest::HostIn(const fs::path& folder) const {
    fs::create_directories(folder);
    const fs::path copy = folder / HostProgram().filename();
    fs::copy_file(HostProgram(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

void FaultTest::FakeIn(const fs::path& folder, bool complete) const {
    fs::create_directories(folder);
    // A new file, never one written over: a library still mapped must not change under it.
    fs::remove(LibraryIn(folder));
    // Both variants carry the same file name, so the host finds either one in the same way.
    fs::copy_file(complete ? test::FakeLibraryPath() : test::FakeLibraryWithoutGetOptionPath(),
                  LibraryIn(folder));
}

void FaultTest::WriteConfig(const std::string& text) const {
    fs::create_directories(_configFile.parent_path());
    test::WriteFile(_configFile, text);
}

std::string FaultTest::LogConfig(int mode, const fs::path& folder) {
    return "[dump]\nenabled=1\nmode=" + std::to_string(mode) + "\ndir=" + PathUtf8(folder) + "\n";
}

std::vector<std::string> FaultTest::Environment(const std::vector<std::string>& env) const {
    std::vector<std::string> all = env;
    // Nothing from this process's library path reaches the host's bare-name load, unless the
    // case sets one of its own.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.starts_with("LD_LIBRARY_PATH="); })) {
        all.push_back("LD_LIBRARY_PATH=");
    }
    return all;
}

void FaultTest::WriteConsoleLogConfig() const {
    WriteConfig(LogConfig(1, Root() / "logs"));
}

HostRun FaultTest::Run(const fs::path& host, const std::vector<std::string>& steps,
                       const std::vector<std::string>& env) const {
    return Finish(*Start(host, steps, env));
}

HostRun FaultTest::RunWithConsoleLog(const std::vector<std::string>& steps,
                                     const std::vector<std::string>& env) {
    const fs::path host = Standard();
    WriteConsoleLogConfig();
    return Run(host, steps, env);
}

std::unique_ptr<test::Child> FaultTest::Start(const fs::path& host, const std::vector<std::string>& steps,
                                              const std::vector<std::string>& env,
                                              const std::vector<std::string>& wrapper) const {
    std::vector<std::string> args = {"plugin", PathUtf8(ModuleFile())};
    args.insert(args.end(), steps.begin(), steps.end());
    if (wrapper.empty()) {
        return std::make_unique<test::Child>(host, args, Environment(env));
    }
    std::vector<std::string> wrapped(wrapper.begin() + 1, wrapper.end());
    wrapped.push_back(PathUtf8(host));
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return std::make_unique<test::Child>(test::Utf8Path(wrapper[0]), wrapped, Environment(env));
}

HostRun FaultTest::Finish(test::Child& child) {
    HostRun run;
    // The output is read after the wait, so it holds everything up to the host's end.
    run.exitCode = child.Wait(100000);
    run.output = child.output();
    run.lines = test::Lines(run.output);
    return run;
}

std::unique_ptr<test::Child> FaultTest::Hold(const fs::path& file, const fs::path& release) {
    return std::make_unique<test::Child>(HostProgram(),
                                         std::vector<std::string>{"hold", PathUtf8(file), PathUtf8(release)});
}

// Tries it out instead of asking who the account is: a folder is made without write permission,
// and if a folder can still be created inside it, modes do not bind this account. The rights are
// restored before the probe is removed, because emptying it needs write permission.
bool FaultTest::ModesAreIgnored() const {
    const fs::path closed = Root() / "mode-probe";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    std::error_code error;
    const bool written = fs::create_directory(closed / "inside", error);
    fs::permissions(closed, fs::perms::owner_all);
    fs::remove_all(closed);
    return written;
}

}  // namespace ks::faults
