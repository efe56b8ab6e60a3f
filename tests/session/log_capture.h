// Turns the module's log on with the file sink into a temporary folder, and reads the lines
// back once the log is destroyed (the file is flushed only when it is closed).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "log_scope.h"
#include "test_support.h"

namespace ks::test {

// The start of every line at the two levels the session writes.
inline const std::string kTraceLine = "[----------] [CLD][-SRV-] ";
inline const std::string kErrorLine = "[ ERROR    ] [CLD][-SRV-] ";

void PrintTo(RuleOff how, std::ostream* out);
std::string RuleOffName(const ::testing::TestParamInfo<RuleOff>& info);

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Makes the emit rule fail in the given way, or hold again.
    void Off(RuleOff how) { _log.Off(how); }
    void On() { _log.On(); }

    // Destroys the log and returns the lines of the file without the line ends and without
    // the log's closing report line; empty when no file was written.
    std::vector<std::string> Finish();

private:
    TempDir _dir;
    std::filesystem::path _file;
    LogScope _log;
};

// The lines that start with prefix, with the prefix removed.
std::vector<std::string> Select(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace ks::test
