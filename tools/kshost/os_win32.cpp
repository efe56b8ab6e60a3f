#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>

#include <atomic>

#include "common/win32_text.h"
#include "os.h"

namespace kshost {

namespace {

// Atomic because Windows runs the console handler on a thread of its own while other code polls
// the flag. Nothing here sets it back to false.
std::atomic<bool> interrupted{false};

// The exchange yields the old value: the first Ctrl+C finds false and returns TRUE, so the process
// lives on and can wind down by itself. Other events, such as closing the console, are left to the
// next handler.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // A second one goes on to the next handler, the default one, which ends the process.
    return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
}

// GetConsoleMode succeeds for console handles and fails for files and pipes, so redirected output
// gives false. Any stream other than stderr is taken as standard output.
bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return GetConsoleMode(handle, &mode) != 0;
}

void CatchInterrupt() {
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool Interrupted() {
    return interrupted.load();
}

std::vector<std::filesystem::path> LoadedModules() {
    std::vector<HMODULE> handles(256);
    DWORD needed = 0;
    for (;;) {
        const DWORD bytes = static_cast<DWORD>(handles.size() * sizeof(HMODULE));
        // The call reports the bytes it needs even when the buffer is too small. With 8-byte
        // handles the first buffer holds 2048 bytes; if 2400 are needed it grows to 300 handles
        // and the call is repeated, as more modules may have loaded meanwhile.
        if (!EnumProcessModules(GetCurrentProcess(), handles.data(), bytes, &needed)) {
            return {};
        }
        if (needed <= bytes) {
            break;
        }
        handles.resize(needed / sizeof(HMODULE));
    }
    // Cuts off the slots that were not filled, which still hold null handles and stand for no
    // module.
    handles.resize(needed / sizeof(HMODULE));
    std::vector<std::filesystem::path> modules;
    for (const HMODULE handle : handles) {
        std::wstring file = kstools::ModuleFileName(handle);
        if (!file.empty()) {
            modules.emplace_back(std::move(file));
        }
    }
    return modules;
}

std::string FileVersion(const std::filesystem::path& module) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(module.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    // Shown as the Linux build shows its version, major.minor.patch; the resource's fourth
    // number, which the module's build leaves 0, only when some other build set it.
    std::string version = std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                          std::to_string(HIWORD(info->dwFileVersionLS));
    if (LOWORD(info->dwFileVersionLS) != 0) {
        version += "." + std::to_string(LOWORD(info->dwFileVersionLS));
    }
    return version;
}

std::string LoaderText(const std::filesystem::path&) {
    return {};
}

const bool kNamesSystemErrors = true;

LogFileProbe ProbeLogFile(const std::filesystem::path& file, std::string& text) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return LogFileProbe::kNotAFile;
    }
    // The module's own sharing: others may read, none may write while it holds the file.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        text = "error " + std::to_string(error);
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            return LogFileProbe::kHeld;
        }
        return error == ERROR_ACCESS_DENIED ? LogFileProbe::kDenied : LogFileProbe::kFailed;
    }
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool linked =
        disk && GetFileInformationByHandle(handle, &information) && information.nNumberOfLinks > 1;
    CloseHandle(handle);
    return !disk ? LogFileProbe::kNotAFile : linked ? LogFileProbe::kLinked : LogFileProbe::kOpens;
}

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. A folder that is
// missing gives false just like one that denies access.
bool MayCreateIn(const std::filesystem::path& folder) {
    // Asking for the right to add entries checks the folder's access list without changing it.
    const HANDLE handle = CreateFileW(folder.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

std::string UserName() {
    wchar_t name[257] = {};
    // Counted in characters with the terminator: a user name of up to 256 and its zero.
    DWORD size = 257;
    return GetUserNameW(name, &size) ? kstools::Utf8(name) : std::string("this user");
}

void ExplainNoCommonAppData(std::string& why, std::string& fix) {
    why =
        "the system gives no common application-data folder (CSIDL_COMMON_APPDATA), or its path "
        "leaves no room for the file's";
    fix = "check the account's profile and the ProgramData folder (echo %ProgramData%)";
}

// Compares the last path component alone, ignoring case but no language rules: C:\a\Log.txt and
// D:\b\LOG.TXT match.
bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring x = a.filename().wstring();
    const std::wstring y = b.filename().wstring();
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace kshost
