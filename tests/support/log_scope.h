// The module's log switched on for a scope, for the tests, the benchmarks and the fuzz
// targets: the settings asked for, a log at the trace level, and the debugger sink going
// nowhere (a test writes nothing to the machine's debugger or syslog); at the end the log is
// destroyed, the settings are zero again, as at load, and the system's debugger sink is back.
// A test that reads the log file back destroys the log itself within the scope
// (DumpLog::kDestroy writes the report line and closes the file); the end then finds no log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "log/dump_log.h"

namespace ks::test {

inline constexpr char16_t kLogPrefix[] = u"[CLD][-SRV-]";

// The ways the emit rule fails.
enum class RuleOff { kNoLog, kModeZero, kLevelZero };
inline constexpr RuleOff kEveryRuleOff[] = {RuleOff::kNoLog, RuleOff::kModeZero, RuleOff::kLevelZero};

class LogScope {
public:
    // file: the log file, none when empty. log() is null when a log existed already, the
    // settings did not fit or the log could not be made; it dangles once the log is destroyed.
    explicit LogScope(uint32_t mode, const std::filesystem::path& file = {},
                      std::u16string_view prefix = kLogPrefix);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

    DumpLog* log() const noexcept { return _log; }

    // Makes the emit rule fail in the given way; kNoLog destroys the log without its report
    // line unless report is set. On makes it hold again, with the scope's mode.
    void Off(RuleOff how, bool report = false);
    void On();

private:
    uint32_t _mode;
    DumpLog* _log = nullptr;
};

// Changes the sinks only.
void SetLogMode(uint32_t mode);

}  // namespace ks::test
