// The process-wide diagnostic log: level tags, one line format, three sinks chosen by
// DumpMode, a lazily opened UTF-8 log file and error/warning counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <tuple>

#include "platform/platform.h"

namespace ks {

// Sink bits of DumpMode.
enum : uint32_t { kDumpConsole = 1, kDumpDebugger = 2, kDumpFile = 4 };

// Process-wide settings: zero at load (constant-initialised), set by the plug-in's Init,
// never written by the log itself, and they outlive the log object.
extern std::atomic<uint32_t> DumpMode;
extern char16_t DumpPrefix[64];
extern char16_t DumpPath[platform::kMaxPath];

class DumpLog {
public:
    enum Command : int32_t { kGet = 0, kCreate = 1, kDestroy = 2 };

    // 0: the instance or null; 1: create when absent (returns the new log, or null when one
    // exists); 2: destroy (runs Destroy, then clears the pointer; null); other: null.
    static DumpLog* Instance(int32_t command) noexcept;

    // Writes one line at level (0 to 5). Callers test EmitRule() first. Keeps the thread's
    // last-error code as it found it. Returns 0.
    int32_t Print(int32_t level, const char16_t* format, ...) noexcept;

    // The open log file, opening it first (inside _lock); null when there is none.
    platform::LogFile* GetFile() noexcept;

    // Report line under the emit rule, close the file, free the object.
    void Destroy() noexcept;

    std::mutex _lock;
    std::atomic<int32_t> _level{0};
    platform::LogFile* _file = nullptr;
    std::atomic<int32_t> _errors{0};
    std::atomic<int32_t> _warnings{0};
};

// The emit rule: a log exists, DumpMode is not 0 and the log's level is above 0.
bool EmitRule() noexcept;

// Every message of the module goes through one of these two, never through Print directly.
// Log: the arguments are plain values already at hand (texts, constants).
template <class... Args>
void Log(int32_t level, const char16_t* format, Args... args) noexcept {
    if (EmitRule()) {
        DumpLog::Instance(DumpLog::kGet)->Print(level, format, args...);
    }
}

// LogWith: the arguments are made by a callable that returns a std::tuple and runs only
// after the rule held, so a last-error code or a client-library text is taken only then:
//   LogWith(3, u"failed to load dll : %d : '%s'",
//           [&] { return std::tuple(platform::LastError(), path); });
template <class MakeArgs>
void LogWith(int32_t level, const char16_t* format, MakeArgs&& makeArgs) noexcept {
    if (EmitRule()) {
        std::apply([&](auto... args) { DumpLog::Instance(DumpLog::kGet)->Print(level, format, args...); },
                   makeArgs());
    }
}

}  // namespace ks
