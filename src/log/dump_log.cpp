#include "log/dump_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "log/format.h"
#include "log/log_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks {
namespace {

// The settings (SetLogSettings). Constant-initialised: loading the module runs no
// constructor, and nothing here has a destructor to run at unload.
constinit std::atomic<uint32_t> DumpMode{0};
constinit char16_t DumpPrefix[kLogPrefixUnits] = {};
constinit char16_t DumpPath[platform::kMaxPath] = {};

constinit std::atomic<DumpLog*> g_instance{nullptr};

// Where the system log takes a name before each line (Linux), the log's lines carry this one;
// the host's own syslog identity is left as it is.
constexpr char kSyslogTag[] = "kscloud";

constexpr std::u16string_view kTags[] = {
    u"",              // 0
    u"[ FATAL    ]",  // 1
    u"[ ASSERT   ]",  // 2
    u"[ ERROR    ]",  // 3
    u"[ WARNING  ]",  // 4
    u"[----------]",  // 5
};
static_assert(std::size(kTags) == static_cast<std::size_t>(LogLevel::kTrace) + 1);
constexpr int32_t kWarningLevel = static_cast<int32_t>(LogLevel::kWarning);
constexpr int32_t kTraceLevel = static_cast<int32_t>(LogLevel::kTrace);

// Both passes work in buffers of this many units, terminator included.
constexpr std::size_t kBufferUnits = 256;
// The line pass may use one unit less, which leaves kLineLength units of text.
constexpr std::size_t kLineLimit = kLineLength + 1;
static_assert(kLineLimit <= kBufferUnits);
// A unit of UTF-16 gives at most three bytes of UTF-8 (a surrogate pair gives four for two).
constexpr std::size_t kUtf8Bytes = kLineLength * 3;
// The most bytes a line takes in a sink, its line end included.
constexpr std::size_t kLineBytes = kUtf8Bytes + platform::kLineEndMaxBytes;

// The longest tag, and the room a line's head can take: tag, a space, the prefix, a space.
constexpr std::size_t kLongestTag = 12;
static_assert(std::ranges::all_of(kTags, [](std::u16string_view tag) { return tag.size() <= kLongestTag; }));
constexpr std::size_t kHeadUnits = kLongestTag + 1 + std::size(DumpPrefix) + 1;
// Each '%' of the head counts twice in the line's format (see LineHead), which still leaves
// room in the format buffer for the caller's format.
static_assert(kLongestTag + 1 + 2 * std::size(DumpPrefix) + 1 < kBufferUnits - 1);
static_assert(kHeadUnits < kLineKept);

// What every line starts with: the tag, a space, the prefix and a space. They are meant to be
// printed as they are, so a '%' in them is text, never a conversion that would read an
// argument the caller never passed. The line's format is the head followed by the caller's
// format, held in kBufferUnits units as if the head's '%' were doubled there: that is where
// the caller's format is cut, without a mark.
struct LineHead {
    std::size_t units = 0;        // the head in the line
    std::size_t formatUnits = 0;  // the head in the line's format, each '%' counted twice
};

// Writes the head into line, at most kHeadUnits units (the tag, at most kLongestTag units,
// and the prefix, read within its array, which need not be terminated).
LineHead WriteHead(char16_t* line, std::u16string_view tag) noexcept {
    LineHead head;
    // Every tag but the empty one has the longest length: a copy of fixed size, without a call.
    if (tag.size() == kLongestTag) {
        std::memcpy(line, tag.data(), kLongestTag * sizeof(char16_t));
        head.units = kLongestTag;
    } else {
        head.units = tag.copy(line, tag.size());
    }
    line[head.units++] = u' ';
    // Four units a step while none of them ends the prefix or is a '%' (a lane of 0, and only
    // such a lane, makes its top bit borrow when 1 is taken from each lane); the rest one by
    // one.
    static_assert(std::size(DumpPrefix) % 4 == 0);
    std::size_t i = 0;
    for (; i < std::size(DumpPrefix); i += 4) {
        uint64_t four;
        std::memcpy(&four, DumpPrefix + i, sizeof four);
        const uint64_t marked = four ^ 0x0025002500250025u;
        if ((((four - 0x0001000100010001u) & ~four) | ((marked - 0x0001000100010001u) & ~marked)) &
            0x8000800080008000u) {
            break;
        }
        std::memcpy(line + head.units + i, &four, sizeof four);
    }
    head.units += i;
    std::size_t percents = 0;
    for (; i < std::size(DumpPrefix) && DumpPrefix[i] != 0; ++i) {
        percents += DumpPrefix[i] == u'%' ? 1 : 0;
        line[head.units++] = DumpPrefix[i];
    }
    line[head.units++] = u' ';
    head.formatUnits = head.units + percents;
    return head;
}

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

// A line holds the lock for a copy of its bytes, far less time than a thread takes to sleep and
// be woken: threads that print at once wait for it a moment on the processor before they sleep.
// Returns whether the lock was taken by another thread when asked for.
bool TakeBriefly(std::mutex& lock) {
    if (lock.try_lock()) {
        return false;
    }
    constexpr int kSpins = 128;
    for (int spin = 0; spin < kSpins; ++spin) {
#if defined(__SSE2__)
        _mm_pause();  // lets the holder's core run while this one waits
#endif
        if (lock.try_lock()) {
            return true;
        }
    }
    lock.lock();
    return true;
}

// The bytes of a line in the console and the file: UTF-8 with the line end, at most kLineBytes.
// The line holds no terminator (a %c of 0 ends the text), so all sinks end it at the same place.
std::size_t LineBytes(const char16_t* line, std::size_t length, char* out) noexcept {
    std::size_t bytes = platform::Utf16ToUtf8(line, length, out, kUtf8Bytes);
    for (const char* end = platform::kLineEnd; *end != 0; ++end) {
        out[bytes++] = *end;
    }
    return bytes;
}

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
    return log != nullptr && DumpMode.load(std::memory_order_relaxed) != 0 && log->Level() > 0;
}

int32_t DumpLog::Print(int32_t level, const char16_t* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    PrintV(level, format, kUnknownUnits, &args);
    va_end(args);
    return 0;
}

int32_t DumpLog::PrintUnits(int32_t level, const char16_t* format, std::size_t units, ...) noexcept {
    std::va_list args;
    va_start(args, units);
    PrintV(level, format, units, &args);
    va_end(args);
    return 0;
}

int32_t DumpLog::PrintV(int32_t level, const char16_t* format, std::size_t units,
                        std::va_list* args) noexcept {
    const KeepLastError keep;

    // A level outside the table has no tag and counts as an error, as levels 0 to 3 do.
    const bool known = level >= 0 && level < static_cast<int32_t>(std::size(kTags));
    if (level == kWarningLevel) {
        _warnings.fetch_add(1, std::memory_order_relaxed);
    } else if (level != kTraceLevel) {
        _errors.fetch_add(1, std::memory_order_relaxed);
    }

    // The head goes into the line as it is; the caller's format is formatted after it.
    char16_t line[kBufferUnits];
    const LineHead head = WriteHead(line, known ? kTags[level] : std::u16string_view());
    const std::size_t formatLimit = kBufferUnits - 1 - head.formatUnits;
    const int written = units == kUnknownUnits
                            ? FormatV(line + head.units, kLineLimit - head.units, format, formatLimit, args)
                            : FormatUnitsV(line + head.units, kLineLimit - head.units, format,
                                           std::min(units, formatLimit), args);
    std::size_t length = kLineLength;
    if (written < 0) {
        std::copy_n(kTruncationMark, std::size(kTruncationMark), line + kLineKept);
    } else {
        length = head.units + static_cast<std::size_t>(written);
    }

    if (HasSink(kDumpDebugger)) {
        platform::DebuggerOutput(line, kSyslogTag);
    }
    if (!HasSink(kDumpConsole) && !HasSink(kDumpFile)) {
        return 0;
    }

    // While the file is the only sink of bytes and no other thread holds the lock, nobody waits
    // for this one: the line is converted into the file's buffer under the lock, without a copy.
    // Otherwise it is converted once with its line end, outside the lock: the console and the
    // file get the same bytes, each in one write.
    const bool console = HasSink(kDumpConsole);
    const bool direct = !console && _lock.try_lock();
    char utf8[kLineBytes];
    std::size_t bytes = 0;
    bool waited = false;
    if (!direct) {
        bytes = LineBytes(line, length, utf8);
        waited = TakeBriefly(_lock) || !console;
    }
    // A line the console hands to a writer of its own is waited for once the lock is let go,
    // so that the lines of threads that wait for theirs meanwhile go in the same write.
    platform::ConsoleTicket ticket = 0;
    {
        const std::lock_guard hold(_lock, std::adopt_lock);
        if (console) {
            _consoleMissed += static_cast<int32_t>(platform::WriteConsoleText(utf8, bytes, &ticket));
        }
        if (HasSink(kDumpFile)) {
            if (platform::LogFile* file = GetFile()) {
                if (direct) {
                    BufferLine(file, line, length);
                } else {
                    BufferLine(file, utf8, bytes, waited);
                }
                // An error or a warning reaches the file at once, and with it the lines before
                // it, so that a host that dies right after it keeps it; the trace stays buffered.
                if (level != kTraceLevel) {
                    WriteBuffer(file);
                }
            }
        }
    }
    if (ticket != 0) {
        platform::AwaitConsole(ticket);
    }
    return 0;
}

void DumpLog::BufferLine(platform::LogFile* file, const char16_t* line, std::size_t length) noexcept {
    if (kFileBuffer - _buffered < kLineBytes) {
        WriteBuffer(file);
    }
    if (kFileBuffer - _buffered >= kLineBytes) {
        _buffered += LineBytes(line, length, _buffer + _buffered);
        return;
    }
    // Less room than the longest line takes, even after a write (a full disk): this line may
    // still fit.
    char utf8[kLineBytes];
    BufferLine(file, utf8, LineBytes(line, length, utf8), false);
}

void DumpLog::BufferLine(platform::LogFile* file, const char* utf8, std::size_t length,
                         bool waited) noexcept {
    if (length > kFileBuffer - _buffered || (waited && _buffered >= kShortWrite)) {
        WriteBuffer(file);
        if (length > kFileBuffer - _buffered) {
            return;  // the file takes nothing (a full disk): the line is left out whole
        }
    }
    std::memcpy(_buffer + _buffered, utf8, length);
    _buffered += length;
}

void DumpLog::WriteBuffer(platform::LogFile* file) noexcept {
    if (_buffered == 0) {
        return;
    }
    const std::size_t written = platform::WriteLogFile(file, _buffer, _buffered);
    // A write cut short (a full disk) may end the file inside a line: the part of the line is
    // taken back, and the lines that did not reach the file wait for the next write. Where it
    // cannot be taken back, the rest of the line waits instead, to complete it.
    std::size_t whole = written;
    while (whole > 0 && _buffer[whole - 1] != '\n') {
        --whole;
    }
    if (whole < written && !CutLogFile(file, written - whole)) {
        whole = written;
    }
    std::memmove(_buffer, _buffer + whole, _buffered - whole);
    _buffered -= whole;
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
    // Nothing is made or opened through what stands in the folder's place.
    const uint32_t refusal = platform::CheckLogFolder(path);
    if (refusal != 0 && refusal != platform::kErrorFileNotFound && refusal != platform::kErrorPathNotFound) {
        platform::SetLastError(refusal);
        return nullptr;
    }
    if (platform::CreateFolder(folder)) {
        _folderUnsecured = true;
    } else if (platform::LastError() != platform::kErrorAlreadyExists) {
        return nullptr;
    }
    if (_folderUnsecured) {
        if (!platform::SetLogFolderAccess(folder)) {
            return nullptr;
        }
        _folderUnsecured = false;
    }
    _file = OpenLogFile(path);
    return _file;
}

const platform::LogFile* DumpLog::OpenFile() noexcept {
    const std::lock_guard hold(_lock);
    return _file;
}

void DumpLog::Destroy() noexcept {
    // Lines a console could not take are told to the other sinks, before the report; the
    // console's last lines leave the runtime's buffer (or the console's queue, whose thread
    // then ends) with the log, so that the host's exit never waits for them.
    _consoleMissed += static_cast<int32_t>(platform::FlushConsole());
    if (_consoleMissed != 0) {
        Log(LogLevel::kTrace, u"console missed %ld line(s)", _consoleMissed);
    }
    Log(LogLevel::kTrace, u"report - %ld error(s), %ld warning(s)", _errors.load(), _warnings.load());
    platform::FinishConsole();
    if (_file != nullptr) {
        WriteBuffer(_file);
        platform::CloseLogFile(_file);
        _file = nullptr;
    }
    delete this;
}

namespace {

// Copies text over a setting of size units, ending it with a terminator where there is room;
// text may be the setting itself.
void StoreSetting(char16_t* setting, std::size_t size, std::u16string_view text) noexcept {
    if (!text.empty()) {
        std::memmove(setting, text.data(), text.size() * sizeof(char16_t));
    }
    if (text.size() < size) {
        setting[text.size()] = 0;
    }
}

}  // namespace

bool SetLogSettings(const LogSettings& settings) noexcept {
    if (settings.prefix.size() > std::size(DumpPrefix) || settings.path.size() >= std::size(DumpPath)) {
        return false;
    }
    StoreSetting(DumpPrefix, std::size(DumpPrefix), settings.prefix);
    StoreSetting(DumpPath, std::size(DumpPath), settings.path);
    DumpMode.store(settings.mode);
    return true;
}

LogSettings GetLogSettings() noexcept {
    const char16_t* prefixEnd = std::find(std::begin(DumpPrefix), std::end(DumpPrefix), u'\0');
    return {DumpMode.load(),
            std::u16string_view(DumpPrefix, static_cast<std::size_t>(prefixEnd - DumpPrefix)),
            std::u16string_view(DumpPath)};
}

DumpLog* SwitchLogOn(const LogSettings& settings) noexcept {
    if (!SetLogSettings(settings)) {
        return nullptr;
    }
    DumpLog::Instance(DumpLog::kCreate);
    DumpLog* log = DumpLog::Instance(DumpLog::kGet);
    if (log != nullptr) {
        log->SetLevel(LogLevel::kTrace);
    }
    return log;
}

}  // namespace ks
