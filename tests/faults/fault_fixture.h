// What every fault test needs: a folder laid out for the test host (a copy of it, with the fake
// client library beside it or not), the host's configuration file, and the host's output read
// back. The host runs as a process of its own, so a crash, a sanitizer report or a leak in the
// module shows in its exit status, and what the log writes to the console is in its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "test_text.h"

namespace ks::faults {

namespace fs = std::filesystem;

// Log lines as the module writes them.
inline const std::string kTrace = "[----------] [CLD][-SRV-] ";
inline const std::string kError = "[ ERROR    ] [CLD][-SRV-] ";
inline const std::string kBom = "\xEF\xBB\xBF";
// "[ %25s ]" of an operation's name.
std::string Traced(const std::string& name);
std::string Report(int errors);
// The lines of an ask of the test host, as the trace shows them: the request, then (for a
// synchronous ask that succeeded) the response of the fake (status 0, no answers).
std::vector<std::string> RequestTrace(int timeout = 2000);
std::vector<std::string> ResponseTrace();

using test::OnWindows;
using test::PathUtf8;
// The client library's file in folder.
fs::path LibraryIn(const fs::path& folder);

// The steps of a host run written as words: Script({"new a init a wait", file, "ask 2"}) gives
// "new", "a", "init", "a", "wait", file, "ask", "2". Texts are split at spaces; a path is one
// step, whatever it holds.
class ScriptPart {
public:
    ScriptPart(const char* words);
    ScriptPart(const fs::path& path);
    const std::vector<std::string>& steps() const { return _steps; }

private:
    std::vector<std::string> _steps;
};
std::vector<std::string> Script(std::initializer_list<ScriptPart> parts);

struct HostRun {
    int exitCode = -1;
    std::string output;
    std::vector<std::string> lines;  // without their line ends

    // The lines the module's log wrote (they start with a level tag), in order.
    std::vector<std::string> LogLines() const;
    // The log lines written after the host's line marker (all of them when it is missing).
    std::vector<std::string> LogLinesAfter(const std::string& marker) const;
    // The host's lines for one kind of step ("init a", "ask", ...), in order.
    std::vector<std::string> Steps(const std::string& step) const;
    // The fake's counters of the host's number-th "counters" line.
    std::map<std::string, uint64_t> Counters(std::size_t number = 0) const;
};

// The lines of a log file without its byte-order mark and line ends; checks the mark.
std::vector<std::string> FileLines(const fs::path& file);

class FaultTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const fs::path& Root() const { return _temp.path(); }
    // The usual layout: the host with the complete fake beside it, in Root()/"host".
    fs::path Standard();
    // A copy of the host in folder.
    fs::path HostIn(const fs::path& folder) const;
    // A copy of the fake client library in folder, without ksvelion_get_option when asked.
    void FakeIn(const fs::path& folder, bool complete = true) const;

    const fs::path& ConfigFile() const { return _configFile; }
    void WriteConfig(const std::string& text) const;
    // The log on, with the sinks of mode and its file in folder.
    static std::string LogConfig(int mode, const fs::path& folder);
    // The configuration with the log on the console only (its folder "logs" under the root).
    void WriteConsoleLogConfig() const;

    // Runs the host with the module and the steps; env entries "NAME=value" script the fake.
    HostRun Run(const fs::path& host, const std::vector<std::string>& steps,
                const std::vector<std::string>& env = {}) const;
    // The usual layout with the log on the console only, and a run of the host there.
    HostRun RunWithConsoleLog(const std::vector<std::string>& steps,
                              const std::vector<std::string>& env = {});
    // Starts the host for a run with a "wait" step; Finish collects it. With a wrapper (a
    // program and its first arguments), the host runs through it, as in "prlimit ... -- host".
    std::unique_ptr<test::Child> Start(const fs::path& host, const std::vector<std::string>& steps,
                                       const std::vector<std::string>& env = {},
                                       const std::vector<std::string>& wrapper = {}) const;
    static HostRun Finish(test::Child& child);
    // A second process that holds file open as the log opens its file, until release exists.
    static std::unique_ptr<test::Child> Hold(const fs::path& file, const fs::path& release);

    // The account ignores file modes (root), so a fault made of them cannot be had.
    bool ModesAreIgnored() const;

private:
    std::vector<std::string> Environment(const std::vector<std::string>& env) const;

    test::TempDir _temp;
    fs::path _configFile;
};

}  // namespace ks::faults
