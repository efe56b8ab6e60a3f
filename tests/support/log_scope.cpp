#include "log_scope.h"

#include <string>

namespace ks::test {

LogScope::LogScope(uint32_t mode, const std::filesystem::path& file, std::u16string_view prefix)
    : _mode(mode) {
    platform::SetDebuggerSink([](platform::DebuggerText) {});
    if (DumpLog::Instance(DumpLog::kGet) == nullptr) {
        const std::u16string path = file.u16string();
        _log = SwitchLogOn({mode, prefix, path});
    }
}

LogScope::~LogScope() {
    DumpLog::Instance(DumpLog::kDestroy);
    SetLogSettings({});
    platform::SetDebuggerSink(nullptr);
}

void LogScope::Off(RuleOff how, bool report) {
    switch (how) {
        case RuleOff::kNoLog: {
            const uint32_t mode = GetLogSettings().mode;
            if (!report) {
                SetLogMode(0);
            }
            DumpLog::Instance(DumpLog::kDestroy);
            SetLogMode(mode);
            break;
        }
        case RuleOff::kModeZero:
            SetLogMode(0);
            break;
        case RuleOff::kLevelZero:
            DumpLog::Instance(DumpLog::kGet)->SetLevel(LogLevel::kNone);
            break;
    }
}

void LogScope::On() {
    LogSettings settings = GetLogSettings();
    settings.mode = _mode;
    _log = SwitchLogOn(settings);
}

void SetLogMode(uint32_t mode) {
    LogSettings settings = GetLogSettings();
    settings.mode = mode;
    SetLogSettings(settings);
}

}  // namespace ks::test
