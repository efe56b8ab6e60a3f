// The process-wide diagnostic log: level tags, one line format, three sinks chosen by the
// settings' mode, a lazily opened UTF-8 log file and error/warning counters.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/platform.h"

namespace ks {

class DumpLog;

// Sink bits of the settings' mode.
enum : uint32_t { kDumpConsole = 1, kDumpDebugger = 2, kDumpFile = 4 };

// The log's settings, process-wide: zero at load, never changed by the log itself, and they
// outlive the log object. SetLogSettings is their one writer. The prefix goes into every line
// as it stands ('%' included); it may fill its kLogPrefixUnits units without a terminator.
inline constexpr std::size_t kLogPrefixUnits = 64;
struct LogSettings {
    uint32_t mode = 0;  // sink bits
    std::u16string_view prefix;
    std::u16string_view path;  // the log file; empty: no file sink
};

// Replaces all three settings. A prefix of more than kLogPrefixUnits units, or a path of
// kMaxPath units or more, changes nothing and returns false. The texts may be views of the
// current settings (GetLogSettings).
bool SetLogSettings(const LogSettings& settings) noexcept;
LogSettings GetLogSettings() noexcept;
// Switches the log on: the settings as SetLogSettings sets them, then the log made where there
// is none and set to the trace level. The log, or null when the settings were refused or no
// log could be made.
DumpLog* SwitchLogOn(const LogSettings& settings) noexcept;

// Line sizes: a line holds at most kLineLength units; a longer one keeps its first
// kLineKept units and ends with kTruncationMark.
inline constexpr std::size_t kLineLength = 254;
inline constexpr std::size_t kLineKept = 233;
inline constexpr char16_t kTruncationMark[] = u" ... buffer too small";
// A line's level: the index of its tag, and which counter it bumps. Trace lines, the last
// tag, are never counted as errors or warnings; levels 0 to 3 are counted as errors.
enum class LogLevel : int32_t { kNone = 0, kFatal = 1, kAssert = 2, kError = 3, kWarning = 4, kTrace = 5 };
static_assert(kLineKept + std::size(kTruncationMark) - 1 == kLineLength);

class DumpLog {
public:
    enum Command : int32_t { kGet = 0, kCreate = 1, kDestroy = 2 };

    // 0: the instance or null; 1: create when absent (returns the new log, or null when one
    // exists or the allocation failed); 2: destroy (runs Destroy, then clears the pointer;
    // null); other: null.
    static DumpLog* Instance(int32_t command) noexcept;

    // Writes one line at level (0 to 5; any other level gets no tag and counts as an error).
    // The format follows log/format.h. Callers test EmitRule() first (Log and LogWith do).
    // Keeps the thread's last-error code as it found it. Allocates nothing. Returns 0.
    int32_t Print(int32_t level, const char16_t* format, ...) noexcept;
    // As Print, with the format's length known (units units before its terminator, none of
    // them 0), so that the line's format is not scanned for its end.
    int32_t PrintUnits(int32_t level, const char16_t* format, std::size_t units, ...) noexcept;

    // The open log file, opening it first; null when there is none. Called inside _lock. The
    // log's access list goes only on a folder that this log made: one that was there already
    // may be shared, or the host's current folder, and is used as it is.
    platform::LogFile* GetFile() noexcept;

    // Report line under the emit rule, close the file, free the object. Reached through
    // Instance(kDestroy), which then clears the instance; no other thread may print any more.
    void Destroy() noexcept;

    // The log prints while its level is above kNone (see EmitRule); 0 when it is created.
    void SetLevel(LogLevel level) noexcept { _level.store(static_cast<int32_t>(level)); }
    int32_t Level() const noexcept { return _level.load(std::memory_order_relaxed); }
    // Lines counted so far as errors and as warnings (what the report line says).
    int32_t Errors() const noexcept { return _errors.load(); }
    int32_t Warnings() const noexcept { return _warnings.load(); }
    // The log file while it is open, without opening it; null before the first file line.
    const platform::LogFile* OpenFile() noexcept;

private:
    friend struct DumpLogProbe;  // the lock, held from outside by the tests of its reach

    // Print's work: units is the format's known length, or kUnknownUnits.
    static constexpr std::size_t kUnknownUnits = SIZE_MAX;
    int32_t PrintV(int32_t level, const char16_t* format, std::size_t units, std::va_list* args) noexcept;

    std::mutex _lock;  // the console sink, the file sink and the opening of the file
    std::atomic<int32_t> _level{0};
    platform::LogFile* _file = nullptr;
    std::atomic<int32_t> _errors{0};
    std::atomic<int32_t> _warnings{0};

    // Lines on their way to the file, whole lines only; written when the next line does not
    // fit, after every line but a trace line, and at Destroy. Under _lock. A thread that had to
    // wait for the lock writes them once they reach kShortWrite bytes instead.
    void BufferLine(platform::LogFile* file, const char* utf8, std::size_t length, bool waited) noexcept;
    // The same for a line not yet converted, which goes into the buffer as UTF-8 with its line
    // end; the buffer is written first when it has less room than the longest line takes.
    void BufferLine(platform::LogFile* file, const char16_t* line, std::size_t length) noexcept;
    void WriteBuffer(platform::LogFile* file) noexcept;

    // A file system takes a large write at a lower cost per byte than several small ones, but
    // a write holds the lock for as long as it takes: while other threads wait for it, short
    // ones keep each of them waiting less.
    static constexpr std::size_t kFileBuffer = 256 * 1024;
    static constexpr std::size_t kShortWrite = 32 * 1024;
    char _buffer[kFileBuffer];
    std::size_t _buffered = 0;
    // The folder was made by this log and still lacks its access list (setting it failed).
    bool _folderUnsecured = false;
    // Lines the console could not take and went without (under _lock).
    int32_t _consoleMissed = 0;
};

// The emit rule: a log exists, the settings' mode is not 0 and the log's level is above 0.
bool EmitRule() noexcept;

// What may travel through Print's variable arguments: integers, enumerations and pointers
// (texts). Objects such as std::u16string, and floating-point values, are refused here
// rather than misread by the formatter.
template <class T>
inline constexpr bool kLogArgument = std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>;

// A message's format: a string literal, whose length is taken when the module is built, so
// that no line scans its format for the terminator.
class LogFormat {
public:
    template <std::size_t N>
    consteval LogFormat(const char16_t (&format)[N]) noexcept  // NOLINT(google-explicit-constructor)
        : _text(format), _units(std::char_traits<char16_t>::length(format)) {}
    const char16_t* text() const noexcept { return _text; }
    std::size_t units() const noexcept { return _units; }

private:
    const char16_t* _text;
    std::size_t _units;
};

// Every message of the module goes through one of these two, never through Print directly.
// Log: the arguments are plain values already at hand (texts, constants).
template <class... Args>
void Log(LogLevel level, LogFormat format, Args... args) noexcept {
    static_assert((kLogArgument<Args> && ...), "log arguments are integers or pointers");
    if (EmitRule()) {
        DumpLog::Instance(DumpLog::kGet)
            ->PrintUnits(static_cast<int32_t>(level), format.text(), format.units(), args...);
    }
}

// LogWith: the arguments are made by a callable that returns a std::tuple and runs only
// after the rule held, so a last-error code or a client-library text is taken only then:
//   LogWith(LogLevel::kError, u"failed to load dll : %d : '%s'",
//           [&] { return std::tuple(platform::LastError(), path); });
template <class MakeArgs>
void LogWith(LogLevel level, LogFormat format, MakeArgs&& makeArgs) noexcept {
    if (EmitRule()) {
        std::apply(
            [&](auto... args) {
                static_assert((kLogArgument<decltype(args)> && ...),
                              "log arguments are integers or pointers");
                DumpLog::Instance(DumpLog::kGet)
                    ->PrintUnits(static_cast<int32_t>(level), format.text(), format.units(), args...);
            },
            makeArgs());
    }
}

}  // namespace ks
