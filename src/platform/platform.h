// The module's only view of the operating system. Each operation behaves as its Windows
// counterpart does (named in the comment), with Windows error codes on both builds; the
// algorithms that use them live in the subsystems. posix.cpp and win32.cpp implement it; the
// rules of text that both builds share come with it (text.h).
// On Linux a path is the UTF-8 form of its UTF-16 text; a path that has none (a surrogate out
// of its pair) or bytes that are no UTF-8 are refused with 1113 rather than taken for the
// other path that U+FFFD in their place would name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

namespace ks::platform {

// Path buffers hold this many UTF-16 units, terminator included (MAX_PATH).
inline constexpr std::size_t kMaxPath = 260;

// The separator of folder paths: '\\' on Windows, '/' on Linux.
extern const char16_t kPathSeparator;

// The text of a line end in the log file and on the console: "\r\n" on Windows, "\n" on Linux.
extern const char kLineEnd[];
// The most bytes kLineEnd holds, so that a buffer can make room for it.
inline constexpr std::size_t kLineEndMaxBytes = 2;

// Windows error codes used by the module (Linux sets the same values). Those marked "Linux
// only" are named only by the Linux build, which maps errno values to them; on Windows they
// come from the system.
enum : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,  // Linux only
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,  // Linux only
    kErrorNotEnoughMemory = 8,
    kErrorNoMoreFiles = 18,
    kErrorWriteProtect = 19,  // Linux only
    kErrorGenFailure = 31,    // Linux only
    kErrorSharingViolation = 32,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,  // Linux only
    kErrorInsufficientBuffer = 122,
    kErrorModNotFound = 126,
    kErrorProcNotFound = 127,
    kErrorBadPathname = 161,  // Linux only
    kErrorBadExeFormat = 193,
    kErrorAlreadyExists = 183,
    kErrorInvalidName = 123,
    kErrorFilenameExcedRange = 206,
    kErrorNoUnicodeTranslation = 1113,
    kErrorNotFound = 1168,
    kErrorCantResolveFilename = 1921,  // Linux only
};

// ---- last-error code (GetLastError / SetLastError) ---------------------------------------
// Per thread. Set by a failing operation of this layer, never cleared by a successful one.
uint32_t LastError() noexcept;
void SetLastError(uint32_t code) noexcept;

// ---- the host executable (GetModuleFileNameW(NULL)) --------------------------------------
// Writes the executable's full path into buffer (size units). Returns the number of units
// written without the terminator; when the path does not fit, returns size, sets the last
// error to 122 and the buffer holds a terminated prefix (never trust it then). 0 on failure;
// on Linux also (1113) for a path whose bytes are no UTF-8, which no UTF-16 text can name.
std::size_t ExecutablePath(char16_t* buffer, std::size_t size) noexcept;

// ---- modules (LoadLibraryW / GetProcAddress / FreeLibrary) -------------------------------
using ModuleHandle = void*;
// Loads the module at a full path (a relative one is taken from the current folder); null on
// failure with the last error set (126 missing, or a dependency missing; 193 not a loadable
// module; 5 access denied, or anything but a regular file at the path, refused before the
// loader opens it; on Linux also 127 when a symbol it needs cannot be bound). On
// Windows the module's own dependencies come from its folder and the default folders (the
// application's, System32, those added with AddDllDirectory), never the current folder or PATH.
ModuleHandle LoadModule(const char16_t* path) noexcept;
// Loads a module by bare file name through the system's standard search, never from the
// current folder or PATH; null on failure with the last error set. On Linux a folder of the
// search that is named relatively (an empty or relative element of LD_LIBRARY_PATH, a relative
// run path) is the current folder or one below it: when one holds the name, only the absolute
// folders of the search are tried, in order, and the loader's cache is not asked. Something
// other than a regular file that the search meets under the name before a library it would
// load is refused with 5. A name holding a separator (or a drive on Windows), or an empty
// one, is refused with 87.
ModuleHandle LoadModuleBare(const char16_t* name) noexcept;
// The address of an exported name; null with the last error 127 when it is missing.
void* ResolveSymbol(ModuleHandle module, const char* name) noexcept;
void FreeModule(ModuleHandle module) noexcept;

// ---- path helpers (PathAddBackslashW / PathAppendW / PathRemoveFileSpecW / PathFileExistsW)
// All work in place on a terminated buffer of size units and never write past it.
// Adds a separator unless the text is empty or already ends with one. False if it cannot fit.
bool PathAddSeparator(char16_t* path, std::size_t size) noexcept;
// Joins path and name with exactly one separator (separators leading the name are dropped;
// an empty path gives the name alone). Nothing is canonicalised. False, buffer unchanged, if
// it cannot fit.
bool PathAppend(char16_t* path, std::size_t size, const char16_t* name) noexcept;
// Removes the last component (and the separator before it, unless that is the root).
// Returns true when something was removed.
bool PathRemoveFileSpec(char16_t* path) noexcept;
// True when a file or a folder exists at the path.
bool PathFileExists(const char16_t* path) noexcept;

// ---- folder enumeration by wildcard (FindFirstFileW / FindNextFileW / FindClose) ---------
struct FindEntry {
    char16_t name[kMaxPath];  // file name only, terminated
    bool directory;
};
using FindHandle = void*;
// pattern is a folder followed by a wildcard file name ('?' one unit, '*' any run, ASCII
// letters matched without regard to case); entries come in the file system's order, "." and
// ".." included. On Linux an entry whose name is no UTF-8 is not listed.
// Null when the enumeration cannot start, with the last error: 2 nothing matches,
// 3 folder missing, 5 access denied.
FindHandle FindFirst(const char16_t* pattern, FindEntry* entry) noexcept;
// False at the end of the listing (last error 18) or on any error.
bool FindNext(FindHandle handle, FindEntry* entry) noexcept;
void FindClose(FindHandle handle) noexcept;

// ---- profile (INI) reading (GetPrivateProfileStringW) ------------------------------------
// section null: the list of section names; key null: the list of key names of section;
// otherwise the value of key in section, or defaultValue when it is missing. Lists are
// terminated names ended by an empty name. Returns the units written without the final
// terminator; a list cut short returns size - 2, a value cut short returns size - 1.
uint32_t ProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                       char16_t* buffer, uint32_t size, const char16_t* path) noexcept;

// The profile reader takes two section or key names for the same name when they are equal unit
// for unit after this: letter case aside for A to Z, every other unit stands only for itself
// (the Windows reader, measured).
constexpr char16_t ProfileNameUnit(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

// Keeps the parsed file at path for the lifetime of the scope on this thread, so that the many
// reads of one configuration load cost one parse (the Windows reader keeps its current file
// cached the same way). Reads of other paths, or outside any scope, parse the file afresh.
class ProfileScope {
public:
    explicit ProfileScope(const char16_t* path) noexcept;
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    void* _parsed = nullptr;
};

// ---- common application data (SHGetFolderPathW(CSIDL_COMMON_APPDATA)) --------------------
// Writes the folder (no trailing separator) into buffer. False when it cannot be had: on
// Linux $KS_COMMON_APPDATA when set and not empty (it must be an absolute path, and UTF-8:
// other bytes give 1113), else /var/lib.
bool CommonAppData(char16_t* buffer, std::size_t size) noexcept;

// ---- log folder and file ----------------------------------------------------------------
// CreateDirectoryW: one level, the parent must exist. False with the last error set
// (183 when it exists already, 3 when the parent is missing).
bool CreateFolder(const char16_t* path) noexcept;
// Gives the log folder its access: on Windows the protected list (full control for SYSTEM,
// Administrators and the host's account, read and execute for Users, inherited); on Linux
// nothing (the folder was made 0755 by CreateFolder and an existing one is left as it is).
bool SetLogFolderAccess(const char16_t* path) noexcept;

// The folder of the log file at path as the opening of the file meets it, asked without making,
// opening for writing or changing anything (so that a tool can tell what the log will do).
// However the folder is spelled, it is the one the path's last named folder names: separators
// and "." parts that end it name the folder before them. 0 when it is a folder with no link in
// its place, or for a bare name (no folder); 2 or 3 when it is missing (the log makes it, one
// level deep) or not a folder; 5 for a link in its place; on Windows 123 for a path in a
// device or pipe namespace ("\\.\" or "\\?\" not followed by a drive or "UNC\"), which is
// never opened; on Linux 1113 for a path that is no UTF-16 text.
uint32_t CheckLogFolder(const char16_t* path) noexcept;

struct LogFile;
// Opens the file for appending, creating it when missing, shared for reading and denied for
// writing by others, without blocking (the file is left as it is: the log writes its mark).
// Only a regular file with one link is opened, and neither it nor the folder that holds it
// (as CheckLogFolder finds it) may be a link; the folders above may be. Null on failure: 32
// while another opener holds it, in this process or another; 5 for anything but a regular
// file, a file with more than one link, or a link in place of it or of its folder; 123 as
// CheckLogFolder gives it. On Windows the opening lets a server at the path only identify the
// host, never act as it.
LogFile* OpenLogFile(const char16_t* path) noexcept;
// Writes the bytes at the end of the file at once (nothing is buffered here). Returns the
// bytes that reached the file: all of them, or fewer when a write failed (a full disk, or on
// Linux the process's file-size limit, which is never written past), with the last error set. Writes to one
// file must not overlap: the caller serialises them.
std::size_t WriteLogFile(LogFile* file, const char* bytes, std::size_t length) noexcept;
// The file's size in bytes. False with the last error set.
bool LogFileSize(LogFile* file, std::uint64_t* size) noexcept;
// Cuts the file to its first size bytes; later writes go to the new end. False with the last
// error set.
bool TruncateLogFile(LogFile* file, std::uint64_t size) noexcept;
void CloseLogFile(LogFile* file) noexcept;

// Writes bytes that carry their own line ends (whole lines) to the standard output stream,
// after what the runtime still buffers of the process's own output, so that the order stays as
// written, and whole among other writers. On Linux the line joins the runtime's buffer, which
// goes out in large writes (a terminal gets each line at once). On Windows a pipe gets the
// line through a queue that a thread of the console's own writes, and the caller waits for
// that write within the bound (once the reader was taken to have stopped, it does not, and
// the line may come after the host's later output); a console, a file or the null device gets
// it at once. Returns
// the lines the console lost with this call: 0 when it took the line; else 1, plus those of
// earlier calls that were waiting (in the buffer, or in the queue) and could not go. The
// output never makes the caller wait beyond a bounded time or ends the process: bytes it
// cannot take (a pipe whose reader stopped reading) are left out, a pipe whose reader has
// gone fails the write (on Linux without SIGPIPE), and on Linux nothing goes past the
// process's file-size limit.
// With ticket not null, a line handed to the console's thread is not waited for here: ticket
// gets what AwaitConsole waits for (0 when there is nothing to wait for, always on Linux).
using ConsoleTicket = std::uint64_t;
std::size_t WriteConsoleText(const char* utf8, std::size_t length, ConsoleTicket* ticket) noexcept;
// Waits, within the same bound, until the line of the ticket is written (or failed); lines it
// lost are told by the next call of WriteConsoleText or FlushConsole.
void AwaitConsole(ConsoleTicket ticket) noexcept;
// Writes the console's lines still waiting, on the same terms (on Windows: waits, within the
// bound, until the queue's thread has written them), and returns the lines lost (dropped when
// they cannot go, so that the host's exit neither waits for nor dies of them).
std::size_t FlushConsole() noexcept;
// As FlushConsole, then lets go of what the console holds for its writes: on Windows the
// queue's thread ends (waited for within the bound; one that waits for a reader that stopped
// ends once its write returns). The next line takes them again.
std::size_t FinishConsole() noexcept;
// OutputDebugStringW of the line (the tag is not used); on Linux syslog(LOG_USER|LOG_DEBUG,
// "<tag>: <line>") without openlog, or the line alone when the tag is null.
void DebuggerOutput(const char16_t* line, const char* tag) noexcept;
// What DebuggerOutput hands to the system, as the system gets it: on Windows the wide line, on
// Linux the UTF-8 text without the tag (bytes are char16_t or char units).
struct DebuggerText {
    const void* units;
    std::size_t length;
};
// Sends DebuggerOutput's text to sink instead of the system (so that a test writes nothing to
// the machine's debugger or syslog); null restores the system's sink.
using DebuggerSink = void (*)(DebuggerText text);
void SetDebuggerSink(DebuggerSink sink) noexcept;

// ---- text (WideCharToMultiByte / MultiByteToWideChar with CP_UTF8) ----------------------
// Converts length units of UTF-16 into UTF-8; unpaired surrogates become U+FFFD. With out
// null, returns the bytes needed; otherwise writes at most outSize bytes and returns the
// bytes written, or 0 (last error 122) when they do not fit. Nothing is terminated.
std::size_t Utf16ToUtf8(const char16_t* text, std::size_t length, char* out, std::size_t outSize) noexcept;
// Converts length bytes of UTF-8 into UTF-16; ill-formed bytes become U+FFFD: on Linux by the
// replacing rule of text.h (one for each maximal ill-formed part), on Windows by the system's
// converter (under Wine, the profile reader's rule of text.h).
// With out null, returns the units needed; otherwise writes at most outSize units and returns
// the units written, or 0 (last error 122) when they do not fit. Nothing is terminated.
std::size_t Utf8ToUtf16(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept;

}  // namespace ks::platform
