#include "log/dump_log.h"

#include <cstdarg>
#include <new>

#include "log/format.h"

namespace ks {

// Constant-initialised: loading the module runs no constructor, and nothing here has a
// destructor to run at unload.
constinit std::atomic<uint32_t> DumpMode{0};
constinit char16_t DumpPrefix[64] = {};
constinit char16_t DumpPath[platform::kMaxPath] = {};

namespace {

constinit std::atomic<DumpLog*> g_instance{nullptr};

constexpr const char16_t* kTags[] = {
    u"",              // 0
    u"[ FATAL    ]",  // 1
    u"[ ASSERT   ]",  // 2
    u"[ ERROR    ]",  // 3
    u"[ WARNING  ]",  // 4
    u"[----------]",  // 5
};
constexpr int32_t kWarningLevel = 4;
constexpr int32_t kTraceLevel = 5;

// Both passes work in buffers of this many units, terminator included.
constexpr std::size_t kBufferUnits = 256;
// The line pass may use one unit less, which leaves kLineLength units of text.
constexpr std::size_t kLineLimit = kLineLength + 1;
static_assert(kLineLimit <= kBufferUnits);
// A unit of UTF-16 gives at most three bytes of UTF-8 (a surrogate pair gives four for two).
constexpr std::size_t kUtf8Bytes = kLineLength * 3;

// Builds the line's format: tag, a space, the prefix, a space and the caller's format, cut at
// kBufferUnits - 1 units without a mark. The tag and the prefix are meant to be printed as
// they are, so a '%' in them is doubled here rather than left to be taken as a conversion
// that would read an argument the caller never passed. The buffer is terminated throughout.
class FormatComposer {
public:
    explicit FormatComposer(char16_t (&buffer)[kBufferUnits]) noexcept : _buffer(buffer) { _buffer[0] = 0; }

    // Reads at most limit units of text, which need not be terminated within them.
    void AddText(const char16_t* text, std::size_t limit) noexcept {
        for (std::size_t i = 0; i < limit && text[i] != 0 && !_full; ++i) {
            const char16_t units[] = {text[i], text[i]};
            Add(units, text[i] == u'%' ? 2 : 1);
        }
    }

    void AddFormat(const char16_t* format) noexcept {
        for (; format != nullptr && *format != 0 && !_full; ++format) {
            Add(format, 1);
        }
    }

private:
    // All of the units or none; after the first that does not fit, nothing more is added.
    void Add(const char16_t* units, std::size_t count) noexcept {
        if (_full || count > kCapacity - _length) {
            _full = true;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            _buffer[_length++] = units[i];
        }
        _buffer[_length] = 0;
    }

    static constexpr std::size_t kCapacity = kBufferUnits - 1;
    char16_t (&_buffer)[kBufferUnits];
    std::size_t _length = 0;
    bool _full = false;
};

// Copies a process-wide path, which the log only reads, into a terminated buffer of its own.
void CopyPath(char16_t (&out)[platform::kMaxPath], const char16_t (&path)[platform::kMaxPath]) noexcept {
    std::size_t i = 0;
    for (; i + 1 < platform::kMaxPath && path[i] != 0; ++i) {
        out[i] = path[i];
    }
    out[i] = 0;
}

// Restores the thread's last-error code when the scope ends.
class KeepLastError {
public:
    KeepLastError() noexcept : _code(platform::LastError()) {}
    ~KeepLastError() { platform::SetLastError(_code); }
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;

private:
    uint32_t _code;
};

bool HasSink(uint32_t bit) noexcept {
    return (DumpMode.load(std::memory_order_relaxed) & bit) != 0;
}

}  // namespace

DumpLog* DumpLog::Instance(int32_t command) noexcept {
    switch (command) {
        case kGet:
            return g_instance.load(std::memory_order_acquire);
        case kCreate: {
            if (g_instance.load(std::memory_order_acquire) != nullptr) {
                return nullptr;
            }
            DumpLog* log = new (std::nothrow) DumpLog;
            g_instance.store(log, std::memory_order_release);
            return log;
        }
        case kDestroy:
            // The report line is printed through the instance, so it stays registered until
            // Destroy is done with it.
            if (DumpLog* log = g_instance.load(std::memory_order_acquire)) {
                log->Destroy();
                g_instance.store(nullptr, std::memory_order_release);
            }
            return nullptr;
        default:
            return nullptr;
    }
}

bool EmitRule() noexcept {
    const DumpLog* log = g_instance.load(std::memory_order_acquire);
    return log != nullptr && DumpMode.load(std::memory_order_relaxed) != 0 &&
           log->_level.load(std::memory_order_relaxed) > 0;
}

int32_t DumpLog::Print(int32_t level, const char16_t* format, ...) noexcept {
    const KeepLastError keep;

    // A level outside the table has no tag and counts as an error, as levels 0 to 3 do.
    const bool known = level >= 0 && level < static_cast<int32_t>(std::size(kTags));
    if (level == kWarningLevel) {
        _warnings.fetch_add(1, std::memory_order_relaxed);
    } else if (level != kTraceLevel) {
        _errors.fetch_add(1, std::memory_order_relaxed);
    }

    char16_t lineFormat[kBufferUnits];
    FormatComposer composer(lineFormat);
    composer.AddText(known ? kTags[level] : u"", SIZE_MAX);
    composer.AddText(u" ", 1);
    composer.AddText(DumpPrefix, std::size(DumpPrefix));
    composer.AddText(u" ", 1);
    composer.AddFormat(format);

    char16_t line[kBufferUnits];
    std::va_list args;
    va_start(args, format);
    const int written = FormatV(line, kLineLimit, lineFormat, args);
    va_end(args);
    if (written < 0) {
        for (std::size_t i = 0; i < std::size(kTruncationMark); ++i) {
            line[kLineKept + i] = kTruncationMark[i];
        }
    }
    // Measured up to the first terminator, so that a %c of 0 ends the line alike in all sinks.
    std::size_t length = 0;
    while (line[length] != 0) {
        ++length;
    }

    if (HasSink(kDumpDebugger)) {
        platform::DebuggerOutput(line);
    }
    if (!HasSink(kDumpConsole) && !HasSink(kDumpFile)) {
        return 0;
    }

    // Converted once, outside the lock; the console and the file get the same bytes.
    char utf8[kUtf8Bytes];
    const std::size_t bytes = platform::Utf16ToUtf8(line, length, utf8, sizeof utf8);

    const std::lock_guard hold(_lock);
    if (HasSink(kDumpConsole)) {
        platform::WriteConsoleLine(utf8, bytes);
    }
    if (HasSink(kDumpFile)) {
        if (platform::LogFile* file = GetFile()) {
            platform::WriteLogLine(file, utf8, bytes);
        }
    }
    return 0;
}

platform::LogFile* DumpLog::GetFile() noexcept {
    if (_file != nullptr) {
        return _file;
    }
    if (DumpPath[0] == 0) {
        return nullptr;
    }
    // Nothing of a failure is remembered: while _file is null, every file message runs the
    // whole sequence again.
    char16_t path[platform::kMaxPath];
    CopyPath(path, DumpPath);
    char16_t folder[platform::kMaxPath];
    CopyPath(folder, path);
    platform::PathRemoveFileSpec(folder);
    // A bare file name has no folder to make, and the log never writes to the current folder.
    if (folder[0] == 0) {
        return nullptr;
    }
    if (!platform::CreateFolder(folder) && platform::LastError() != platform::kErrorAlreadyExists) {
        return nullptr;
    }
    // Set on an existing folder too: it may have been made by someone else.
    if (!platform::SetLogFolderAccess(folder)) {
        return nullptr;
    }
    _file = platform::OpenLogFile(path);
    return _file;
}

void DumpLog::Destroy() noexcept {
    Log(kTraceLevel, u"report - %ld error(s), %ld warning(s)", _errors.load(), _warnings.load());
    if (_file != nullptr) {
        platform::CloseLogFile(_file);
        _file = nullptr;
    }
    delete this;
}

}  // namespace ks
