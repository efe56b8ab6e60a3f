// The platform layer on Windows: the Windows calls themselves, with the bounds of this layer's
// contract added where a call assumes a MAX_PATH buffer. char16_t and wchar_t are the same
// UTF-16 units here; this file is where one is cast to the other.
#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>
// An old macro of windows.h that would rename this layer's FreeModule.
#undef FreeModule

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/paths.h"
#include "platform/platform.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace ks::platform {

const char16_t kPathSeparator = u'\\';
const char kLineEnd[] = "\r\n";
static_assert(sizeof kLineEnd - 1 <= kLineEndMaxBytes);

namespace {

const wchar_t* Wide(const char16_t* text) noexcept {
    return reinterpret_cast<const wchar_t*>(text);
}
wchar_t* Wide(char16_t* text) noexcept {
    return reinterpret_cast<wchar_t*>(text);
}

bool Fail(uint32_t code) noexcept {
    ::SetLastError(code);
    return false;
}

DWORD ClampToDword(std::size_t size) noexcept {
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

// Writes until all of bytes are written or a write fails; returns the bytes written.
std::size_t WriteAll(HANDLE handle, const char* bytes, std::size_t length) noexcept {
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes + done, ClampToDword(length - done), &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    return done;
}

// A well-known account or group, in a buffer big enough for any SID.
struct WellKnownSid {
    alignas(void*) BYTE bytes[SECURITY_MAX_SID_SIZE];
    bool Make(WELL_KNOWN_SID_TYPE type) noexcept {
        DWORD size = sizeof bytes;
        return CreateWellKnownSid(type, nullptr, bytes, &size) != FALSE;
    }
};

// The account the process runs under.
struct ProcessAccount {
    alignas(void*) BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    PSID Get() noexcept {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return nullptr;
        }
        DWORD size = 0;
        const BOOL got = GetTokenInformation(token, TokenUser, bytes, sizeof bytes, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!got) {
            ::SetLastError(error);
            return nullptr;
        }
        return reinterpret_cast<TOKEN_USER*>(bytes)->User.Sid;
    }
};

EXPLICIT_ACCESS_W Grant(PSID sid, DWORD access) noexcept {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    BuildTrusteeWithSidW(&entry.Trustee, sid);
    return entry;
}

}  // namespace

// ---- last-error code --------------------------------------------------------------------

uint32_t LastError() noexcept {
    return GetLastError();
}

void SetLastError(uint32_t code) noexcept {
    ::SetLastError(code);
}

// ---- the host executable ----------------------------------------------------------------

std::size_t ExecutablePath(char16_t* buffer, std::size_t size) noexcept {
    if (buffer == nullptr || size == 0) {
        Fail(kErrorInsufficientBuffer);
        return 0;
    }
    const DWORD capacity = ClampToDword(size);
    const DWORD got = GetModuleFileNameW(nullptr, Wide(buffer), capacity);
    if (got >= capacity) {
        // Windows terminates a cut result and Wine does not: terminate it here for both.
        buffer[capacity - 1] = u'\0';
        Fail(kErrorInsufficientBuffer);
        return size;
    }
    return got;
}

// ---- modules ----------------------------------------------------------------------------

namespace {

// A drive and its root ("C:\\") or two leading separators (a UNC or device path): the forms the
// search flags of LoadLibraryExW take (it refuses others with 87).
bool FullyQualified(const char16_t* path) noexcept {
    const auto separator = [](char16_t unit) { return unit == u'\\' || unit == u'/'; };
    if (separator(path[0])) {
        return separator(path[1]);
    }
    return path[0] != u'\0' && path[1] == u':' && separator(path[2]);
}

}  // namespace

ModuleHandle LoadModule(const char16_t* path) noexcept {
    if (path == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    // A relative path is taken from the current folder, as LoadLibraryW takes one.
    wchar_t full[kMaxPath];
    const wchar_t* file = Wide(path);
    if (!FullyQualified(path)) {
        const DWORD got = GetFullPathNameW(file, kMaxPath, full, nullptr);
        if (got == 0) {
            return nullptr;
        }
        if (got >= kMaxPath) {
            Fail(kErrorFilenameExcedRange);
            return nullptr;
        }
        file = full;
    }
    // The library's own dependencies come from its folder and the default folders (the
    // application's, System32, and those the host added with AddDllDirectory), never from the
    // current folder or PATH, where anyone who can write there would be loaded in its place.
    return LoadLibraryExW(file, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

ModuleHandle LoadModuleBare(const char16_t* name) noexcept {
    if (name == nullptr || name[0] == u'\0') {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    // Only a plain file name goes to the search of the default folders (the executable's
    // folder and the system folders; never the current folder or PATH).
    for (const char16_t* unit = name; *unit != u'\0'; ++unit) {
        if (*unit == u'\\' || *unit == u'/' || *unit == u':') {
            Fail(kErrorInvalidParameter);
            return nullptr;
        }
    }
    return LoadLibraryExW(Wide(name), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

namespace {

// ---- forwarded entry points
// GetProcAddress meets an entry point that a library forwards to another one ("target.name")
// by loading the target through the process's default search, the current folder and PATH
// among the folders, where anyone who can write there would be loaded in its place. The
// forward is followed here instead: the target from the library's own folder, else from the
// default folders (those of the library's own dependencies), and held until the library goes.

// A forward taken: target loaded on behalf of owner, released once owner is unloaded.
struct ForwardHold {
    HMODULE owner;
    HMODULE target;
};
constexpr std::size_t kMaxForwardHolds = 64;
SRWLOCK forwardLock = SRWLOCK_INIT;
ForwardHold forwardHolds[kMaxForwardHolds];
std::size_t forwardHoldCount = 0;

// The export directory of a loaded module and the span of addresses it takes (a function
// address inside it is a forward's text); null when the module has none.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module, DWORD& begin, DWORD& end) noexcept {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) {
        return nullptr;
    }
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) {
        return nullptr;
    }
    begin = entry.VirtualAddress;
    end = entry.VirtualAddress + entry.Size;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

// The forward's text of an entry point exported by name, or by ordinal when name is "#n";
// null when the module exports it as code of its own, or not at all.
const char* ForwardOf(HMODULE module, const char* name) noexcept {
    DWORD begin = 0;
    DWORD end = 0;
    const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module, begin, end);
    if (exports == nullptr) {
        return nullptr;
    }
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    DWORD index = MAXDWORD;
    if (name[0] == '#') {
        const DWORD ordinal = static_cast<DWORD>(std::strtoul(name + 1, nullptr, 10));
        index = ordinal >= exports->Base ? ordinal - exports->Base : MAXDWORD;
    } else {
        const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
        const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
        for (DWORD i = 0; i < exports->NumberOfNames && index == MAXDWORD; ++i) {
            if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), name) == 0) {
                index = ordinals[i];
            }
        }
    }
    if (index >= exports->NumberOfFunctions) {
        return nullptr;
    }
    const DWORD address = functions[index];
    return address >= begin && address < end ? reinterpret_cast<const char*>(base + address) : nullptr;
}

// Loads the library a forward of owner names (its module part, length bytes: ".dll" is added
// when it has no extension), from owner's folder when it is there, else from the default
// folders.
HMODULE LoadForwardTarget(HMODULE owner, const char* target, std::size_t length) noexcept {
    wchar_t path[kMaxPath];
    const DWORD got = GetModuleFileNameW(owner, path, kMaxPath);
    if (got == 0 || got >= kMaxPath) {
        return nullptr;
    }
    wchar_t* name = path + got;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') {
        --name;
    }
    const bool extension = std::memchr(target, '.', length) != nullptr;
    const std::size_t units = length + (extension ? 0 : 4);
    if (static_cast<std::size_t>(name - path) + units + 1 > kMaxPath) {
        return nullptr;
    }
    for (std::size_t i = 0; i < length; ++i) {
        name[i] = static_cast<wchar_t>(static_cast<unsigned char>(target[i]));
    }
    std::memcpy(name + length, L".dll", extension ? 0 : 4 * sizeof(wchar_t));
    name[units] = 0;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return LoadLibraryExW(path, nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// Keeps target loaded for owner: one hold for each pair, whatever number of its entry points
// owner forwards there. False, target released, when no more holds can be kept.
bool HoldForward(HMODULE owner, HMODULE target) noexcept {
    AcquireSRWLockExclusive(&forwardLock);
    bool held = false;
    bool kept = false;
    for (std::size_t i = 0; i < forwardHoldCount && !held; ++i) {
        held = forwardHolds[i].owner == owner && forwardHolds[i].target == target;
    }
    if (!held && forwardHoldCount < kMaxForwardHolds) {
        forwardHolds[forwardHoldCount++] = ForwardHold{owner, target};
        kept = true;
    }
    ReleaseSRWLockExclusive(&forwardLock);
    if (!kept) {
        FreeLibrary(target);
    }
    return held || kept;
}

void Release(HMODULE module) noexcept;

// Releases what owner's forwards hold, once owner itself is unloaded (another load of the same
// library may still use them).
void ReleaseForwards(HMODULE owner) noexcept {
    HMODULE still = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(owner), &still) &&
        still == owner) {
        return;
    }
    HMODULE targets[kMaxForwardHolds];
    std::size_t count = 0;
    AcquireSRWLockExclusive(&forwardLock);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < forwardHoldCount; ++i) {
        if (forwardHolds[i].owner == owner) {
            targets[count++] = forwardHolds[i].target;
        } else {
            forwardHolds[kept++] = forwardHolds[i];
        }
    }
    forwardHoldCount = kept;
    ReleaseSRWLockExclusive(&forwardLock);
    for (std::size_t i = 0; i < count; ++i) {
        Release(targets[i]);
    }
}

void Release(HMODULE module) noexcept {
    FreeLibrary(module);
    ReleaseForwards(module);
}

// The address of name in module, a forward followed as above (a few levels deep at most).
void* Resolve(HMODULE module, const char* name, int depth) noexcept {
    const char* forward = ForwardOf(module, name);
    if (forward == nullptr) {
        if (name[0] == '#') {
            const auto ordinal = static_cast<WORD>(std::strtoul(name + 1, nullptr, 10));
            return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
        }
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    }
    const char* dot = std::strrchr(forward, '.');
    if (dot == nullptr || dot == forward || dot[1] == '\0' || depth == 0) {
        return nullptr;
    }
    HMODULE target = LoadForwardTarget(module, forward, static_cast<std::size_t>(dot - forward));
    if (target == nullptr || !HoldForward(module, target)) {
        return nullptr;
    }
    return Resolve(target, dot + 1, depth - 1);
}

}  // namespace

void* ResolveSymbol(ModuleHandle module, const char* name) noexcept {
    if (module == nullptr || name == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    constexpr int kForwardDepth = 4;
    void* address = Resolve(static_cast<HMODULE>(module), name, kForwardDepth);
    if (address == nullptr) {
        Fail(kErrorProcNotFound);
    }
    return address;
}

void FreeModule(ModuleHandle module) noexcept {
    if (module != nullptr) {
        Release(static_cast<HMODULE>(module));
    }
}

// ---- path helpers -----------------------------------------------------------------------
// The rules of PathRemoveFileSpecW with drive and UNC roots; the other two helpers are shared
// (paths.cpp).

bool PathRemoveFileSpec(char16_t* path) noexcept {
    if (path == nullptr) {
        return false;
    }
    char16_t* unit = path;
    // One or two leading separators (a rooted or a UNC path) stay.
    if (*unit == kPathSeparator) {
        ++unit;
    }
    if (*unit == kPathSeparator) {
        ++unit;
    }
    char16_t* cut = unit;
    for (; *unit != u'\0'; ++unit) {
        if (*unit == kPathSeparator) {
            cut = unit;
        } else if (*unit == u':') {
            // The drive stays, and the separator of its root with it.
            if (unit[1] == kPathSeparator) {
                ++unit;
            }
            cut = unit + 1;
        }
    }
    if (*cut == u'\0') {
        return false;
    }
    *cut = u'\0';
    return true;
}

bool PathFileExists(const char16_t* path) noexcept {
    if (path == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    return GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES;
}

// ---- folder enumeration -----------------------------------------------------------------

namespace {

void FillEntry(const WIN32_FIND_DATAW& data, FindEntry* entry) noexcept {
    static_assert(sizeof data.cFileName == sizeof entry->name);
    std::memcpy(entry->name, data.cFileName, sizeof entry->name);
    entry->name[kMaxPath - 1] = u'\0';
    entry->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

FindHandle FindFirst(const char16_t* pattern, FindEntry* entry) noexcept {
    if (pattern == nullptr || entry == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    WIN32_FIND_DATAW data;
    HANDLE handle = FindFirstFileW(Wide(pattern), &data);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    FillEntry(data, entry);
    return handle;
}

bool FindNext(FindHandle handle, FindEntry* entry) noexcept {
    if (handle == nullptr || entry == nullptr) {
        return Fail(handle == nullptr ? uint32_t{ERROR_INVALID_HANDLE} : uint32_t{kErrorInvalidParameter});
    }
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(static_cast<HANDLE>(handle), &data)) {
        return false;
    }
    FillEntry(data, entry);
    return true;
}

void FindClose(FindHandle handle) noexcept {
    if (handle != nullptr) {
        ::FindClose(static_cast<HANDLE>(handle));
    }
}

// ---- profile (INI) reading --------------------------------------------------------------

uint32_t ProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                       char16_t* buffer, uint32_t size, const char16_t* path) noexcept {
    return GetPrivateProfileStringW(Wide(section), Wide(key), Wide(defaultValue), Wide(buffer), size,
                                    Wide(path));
}

// The Windows reader keeps its current file cached by itself.
ProfileScope::ProfileScope(const char16_t*) noexcept {}

ProfileScope::~ProfileScope() = default;

// ---- common application data ------------------------------------------------------------

bool CommonAppData(char16_t* buffer, std::size_t size) noexcept {
    if (buffer == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    wchar_t folder[MAX_PATH] = {};
    const HRESULT result =
        SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (FAILED(result)) {
        return Fail(HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<uint32_t>(HRESULT_CODE(result))
                                                               : uint32_t{kErrorPathNotFound});
    }
    const std::size_t length = wcslen(folder);
    if (length >= size) {
        return Fail(kErrorInsufficientBuffer);
    }
    std::memcpy(buffer, folder, (length + 1) * sizeof(wchar_t));
    return true;
}

// ---- log folder and file ----------------------------------------------------------------

bool CreateFolder(const char16_t* path) noexcept {
    if (path == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    return CreateDirectoryW(Wide(path), nullptr) != FALSE;
}

bool SetLogFolderAccess(const char16_t* path) noexcept {
    if (path == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    // Well-known SIDs rather than account names, which are localised. The list is protected:
    // the parent's entries (which let ordinary users create files below CommonAppData) are not
    // inherited, so only these accounts can plant anything where the host writes.
    WellKnownSid system;
    WellKnownSid administrators;
    WellKnownSid users;
    ProcessAccount owner;
    PSID account = nullptr;
    if (!system.Make(WinLocalSystemSid) || !administrators.Make(WinBuiltinAdministratorsSid) ||
        !users.Make(WinBuiltinUsersSid) || (account = owner.Get()) == nullptr) {
        return false;
    }
    EXPLICIT_ACCESS_W entries[] = {
        Grant(system.bytes, FILE_ALL_ACCESS),
        Grant(administrators.bytes, FILE_ALL_ACCESS),
        Grant(account, FILE_ALL_ACCESS),
        Grant(users.bytes, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE),
    };
    PACL list = nullptr;
    DWORD error = SetEntriesInAclW(ARRAYSIZE(entries), entries, nullptr, &list);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    // The call takes a non-const name but does not change it.
    error = SetNamedSecurityInfoW(const_cast<wchar_t*>(Wide(path)), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, list, nullptr);
    LocalFree(list);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    return true;
}

struct LogFile {
    HANDLE handle;
};

namespace {

// The log file's folder, as the log meets it: path without its last part and without the
// separators and "." parts that end what is left (they name the folder before them). False for
// a bare name, whose folder is the current one.
bool LogFolderOf(const char16_t* path, char16_t (&folder)[kMaxPath]) noexcept {
    std::size_t length = 0;
    for (; length + 1 < kMaxPath && path[length] != 0; ++length) {
        folder[length] = path[length];
    }
    folder[length] = 0;
    if (!PathRemoveFileSpec(folder) || folder[0] == 0) {
        return false;
    }
    length = std::char_traits<char16_t>::length(folder);
    const auto separator = [](char16_t unit) { return unit == u'\\' || unit == u'/'; };
    for (;;) {
        const bool dot = length >= 2 && folder[length - 1] == u'.' && separator(folder[length - 2]);
        const std::size_t cut = dot ? 2 : length >= 1 && separator(folder[length - 1]) ? 1 : 0;
        if (cut == 0) {
            break;
        }
        // A root keeps its separator: "C:\" stays as it is, and so does "\" alone.
        const std::size_t left = length - cut;
        if (left == 0 || (left == 2 && folder[1] == u':')) {
            length = left + 1;
            break;
        }
        length = left;
    }
    folder[length] = 0;
    return true;
}

// What CheckLogFolder answers, with the folder of the path at hand.
uint32_t CheckFolder(const char16_t* path) noexcept {
    if (InDeviceNamespace(path)) {
        return kErrorInvalidName;
    }
    char16_t folder[kMaxPath];
    if (!LogFolderOf(path, folder)) {
        return kErrorSuccess;
    }
    const DWORD attributes = GetFileAttributesW(Wide(folder));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? DWORD{kErrorPathNotFound} : error;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return kErrorAccessDenied;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kErrorSuccess : uint32_t{kErrorPathNotFound};
}

}  // namespace

uint32_t CheckLogFolder(const char16_t* path) noexcept {
    return path == nullptr ? uint32_t{kErrorInvalidParameter} : CheckFolder(path);
}

LogFile* OpenLogFile(const char16_t* path) noexcept {
    if (path == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    // A link or a junction in place of the folder is refused, as a link in place of the file
    // (a bare name's folder is the current one, taken as it is); a pipe or a device is never
    // opened. A folder that is missing fails the opening itself.
    const uint32_t refusal = CheckFolder(path);
    if (refusal == kErrorAccessDenied || refusal == kErrorInvalidName) {
        Fail(refusal);
        return nullptr;
    }
    // Others may read the file while it is open but not write it. A reparse point (a link or
    // a junction) in place of the file is opened as itself, and then refused. Should the path
    // still reach a pipe, its server may learn who the host is but never act as the host.
    HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                                    SECURITY_IDENTIFICATION,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    LARGE_INTEGER none{};
    // A file with a second name (a hard link) would be written into wherever that name is.
    const bool plain =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        info.nNumberOfLinks == 1;
    if (!plain || !GetFileSizeEx(handle, &size) || !SetFilePointerEx(handle, none, nullptr, FILE_END)) {
        const DWORD error = plain ? GetLastError() : DWORD{kErrorAccessDenied};
        CloseHandle(handle);
        Fail(error);
        return nullptr;
    }
    LogFile* file = new (std::nothrow) LogFile{handle};
    if (file == nullptr) {
        CloseHandle(handle);
        Fail(kErrorNotEnoughMemory);
    }
    return file;
}

std::size_t WriteLogFile(LogFile* file, const char* bytes, std::size_t length) noexcept {
    if (file == nullptr || (bytes == nullptr && length != 0)) {
        return 0;
    }
    std::size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const BOOL wrote =
            WriteFile(file->handle, bytes + done, ClampToDword(length - done), &written, nullptr);
        done += written;
        if (!wrote || written == 0) {
            if (wrote) {
                Fail(ERROR_DISK_FULL);
            }
            break;
        }
    }
    return done;
}

bool LogFileSize(LogFile* file, std::uint64_t* size) noexcept {
    if (file == nullptr || size == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    LARGE_INTEGER got{};
    if (!GetFileSizeEx(file->handle, &got)) {
        return false;
    }
    *size = static_cast<std::uint64_t>(got.QuadPart);
    return true;
}

bool TruncateLogFile(LogFile* file, std::uint64_t size) noexcept {
    if (file == nullptr || size > static_cast<std::uint64_t>(INT64_MAX)) {
        return Fail(kErrorInvalidParameter);
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file->handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(file->handle);
}

void CloseLogFile(LogFile* file) noexcept {
    if (file != nullptr) {
        CloseHandle(file->handle);
        delete file;
    }
}

namespace {

// Standard output's handle; null when there is none.
HANDLE StandardOutput() noexcept {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out == INVALID_HANDLE_VALUE ? nullptr : out;
}

// The runtime's stdout is in text mode and would turn "\n" into "\r\n" once more: console
// bytes go to the handle itself, after whatever the runtime still buffers, so that the order
// of the process's output stays as it was written. Null when there is no standard output.
HANDLE FlushedConsole() noexcept {
    HANDLE out = StandardOutput();
    if (out != nullptr) {
        std::fflush(stdout);
    }
    return out;
}

// A write to a pipe waits for as long as its reader leaves the pipe full, and nothing on a
// pipe that the host made for plain writes tells a writer first whether there is room, or
// lets it give up a write that waits. Lines for a pipe are therefore written by a thread of
// the console's own, which alone waits for the reader; a caller hands its line over and waits
// for it within a bound. The thread is made with CreateThread and uses nothing of the C++
// runtime that keeps state per thread: a load of the module costs no slot of the runtime's
// thread-local storage. It holds a reference on the module while it runs, so that a host
// that unloads the module while the thread waits for a reader leaves the module's code mapped
// under it; the thread lets the reference go as it ends.
constexpr std::size_t kConsoleQueueBytes = 64 * 1024;
// How long a caller waits while the thread makes no write: a reader slower than the log is
// given that long, one that has not read in that time is taken to have stopped, and is given
// no time at all until a write is done again.
constexpr DWORD kConsoleWaitMs = 1000;

struct ConsoleQueue {
    SRWLOCK lock;
    CONDITION_VARIABLE queued;    // lines queued, or the thread asked to end
    CONDITION_VARIABLE progress;  // a write done: room in the queue
    // Two halves: callers fill one while the thread writes the other, in one write, so that
    // lines stay whole among the host's own writes.
    char bytes[2][kConsoleQueueBytes];
    int filling;
    std::size_t length;    // bytes queued in the filling half
    std::size_t lines;     // lines among them
    std::size_t writing;   // lines of the write under way; 0 when there is none
    std::size_t lost;      // lines the thread could not write, not yet told to a caller
    std::uint64_t writes;  // writes done
    // Bytes ever queued, and those of them written, failed or dropped: changed under the lock,
    // and also read without it by a caller or the writer that waits a moment on the processor.
    std::atomic<std::uint64_t> queuedBytes;
    std::atomic<std::uint64_t> doneBytes;
    HANDLE thread;  // the writer made last, until FinishConsole waits for it
    bool running;   // the writer is in its loop (false once it has ended it)
    bool end;       // the writer leaves once the queue is empty
    bool stalled;   // no write was done within the bound: nobody waits for one
    bool idle;      // the writer waits for lines
    int waiters;    // callers waiting for progress
};
constinit ConsoleQueue consoleQueue{};

// A hand-over between a caller and the writer through the system's wait and wake costs far more
// than the write of a line: each side first waits this long on the processor for the other.
constexpr LONGLONG kConsoleSpinMicroseconds = 50;

// Waits on the processor, at most kConsoleSpinMicroseconds, until done() holds.
template <class Done>
bool SpinFor(Done done) noexcept {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG budget = frequency.QuadPart * kConsoleSpinMicroseconds / 1000000;
    for (;;) {
        for (int spin = 0; spin < 64; ++spin) {
            if (done()) {
                return true;
            }
            YieldProcessor();
        }
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= budget) {
            return done();
        }
    }
}

std::size_t CountLines(const char* bytes, std::size_t length) noexcept {
    return static_cast<std::size_t>(std::count(bytes, bytes + length, '\n'));
}

// Under the queue's lock: waits until done() holds, while the writer makes a write at least
// every kConsoleWaitMs (not at all once the reader was taken to have stopped). False when it
// gave up, and the reader is then taken to have stopped.
template <class Done>
bool WaitForWrites(Done done) noexcept {
    ConsoleQueue& q = consoleQueue;
    if (done()) {
        return true;
    }
    if (q.stalled || !q.running) {
        return false;
    }
    ULONGLONG deadline = GetTickCount64() + kConsoleWaitMs;
    std::uint64_t writes = q.writes;
    ++q.waiters;
    while (!done() && q.running) {
        const ULONGLONG now = GetTickCount64();
        if (q.writes != writes) {  // the reader took a write: it is slow, not stopped
            writes = q.writes;
            deadline = now + kConsoleWaitMs;
        }
        if (now >= deadline) {
            q.stalled = true;
            break;
        }
        SleepConditionVariableSRW(&q.progress, &q.lock, static_cast<DWORD>(deadline - now), 0);
    }
    --q.waiters;
    return done();
}

DWORD WINAPI ConsoleWriter(void* module) {
    ConsoleQueue& q = consoleQueue;
    AcquireSRWLockExclusive(&q.lock);
    for (;;) {
        if (q.length == 0 && !q.end) {
            // The next line of a busy log comes soon: it is waited for a moment without the lock.
            const std::uint64_t done = q.doneBytes.load(std::memory_order_relaxed);
            ReleaseSRWLockExclusive(&q.lock);
            SpinFor([&] { return q.queuedBytes.load(std::memory_order_relaxed) != done; });
            AcquireSRWLockExclusive(&q.lock);
        }
        while (q.length == 0 && !q.end) {
            q.idle = true;
            SleepConditionVariableSRW(&q.queued, &q.lock, INFINITE, 0);
            q.idle = false;
        }
        if (q.length == 0) {
            break;
        }
        const char* bytes = q.bytes[q.filling];
        const std::size_t length = q.length;
        q.writing = q.lines;
        q.filling ^= 1;
        q.length = 0;
        q.lines = 0;
        ReleaseSRWLockExclusive(&q.lock);

        HANDLE out = FlushedConsole();
        const std::size_t done = out != nullptr ? WriteAll(out, bytes, length) : 0;

        AcquireSRWLockExclusive(&q.lock);
        // Lines that DrainConsole gave up on were counted by it already.
        if (q.writing != 0) {
            q.lost += CountLines(bytes + done, length - done);
        }
        q.writing = 0;
        q.doneBytes.fetch_add(length, std::memory_order_release);
        ++q.writes;
        q.stalled = false;
        if (q.waiters != 0) {
            WakeAllConditionVariable(&q.progress);
        }
    }
    q.running = false;
    WakeAllConditionVariable(&q.progress);
    ReleaseSRWLockExclusive(&q.lock);
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

// Under the queue's lock: a writer in its loop, made when there is none. False when none
// could be made.
bool HaveConsoleWriter() noexcept {
    ConsoleQueue& q = consoleQueue;
    q.end = false;  // a writer asked to end while it waited for its write stays
    if (q.running) {
        return true;
    }
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ConsoleWriter)), &module)) {
        return false;
    }
    q.thread =
        CreateThread(nullptr, 64 * 1024, ConsoleWriter, module, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (q.thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    q.running = true;
    q.stalled = false;
    return true;
}

// Under the queue's lock: the lines the writer lost since the last call.
std::size_t TakeConsoleLost() noexcept {
    const std::size_t lost = consoleQueue.lost;
    consoleQueue.lost = 0;
    return lost;
}

// The caller waits until its line is written (here, or through its ticket once it has let its
// own lock go), so that the host's output after it comes after it, as with a write of its
// own; once the reader was taken to have stopped, a line waits in the queue instead, or is
// dropped when the queue has no room for it at once.
std::size_t QueueConsoleText(const char* utf8, std::size_t length, ConsoleTicket* ticket) noexcept {
    ConsoleQueue& q = consoleQueue;
    AcquireSRWLockExclusive(&q.lock);
    std::size_t lost = TakeConsoleLost();
    bool taken = false;
    if (length <= kConsoleQueueBytes && HaveConsoleWriter() &&
        WaitForWrites([&] { return kConsoleQueueBytes - q.length >= length; })) {
        std::memcpy(q.bytes[q.filling] + q.length, utf8, length);
        q.length += length;
        q.lines += CountLines(utf8, length);
        const std::uint64_t end = q.queuedBytes.fetch_add(length, std::memory_order_relaxed) + length;
        taken = true;
        if (q.idle) {
            WakeConditionVariable(&q.queued);
        }
        if (ticket != nullptr) {
            *ticket = q.stalled ? 0 : end;
        } else if (!q.stalled) {
            ReleaseSRWLockExclusive(&q.lock);
            AwaitConsole(end);
            AcquireSRWLockExclusive(&q.lock);
        }
    }
    lost += TakeConsoleLost();
    ReleaseSRWLockExclusive(&q.lock);
    return lost + (taken ? 0 : 1);
}

// Waits, within the bound, until the writer has written what is queued; what is still queued
// then is dropped and counted. With end, the writer is then asked to end, and waited for
// unless it waits for a reader that stopped.
std::size_t DrainConsole(bool end) noexcept {
    ConsoleQueue& q = consoleQueue;
    AcquireSRWLockExclusive(&q.lock);
    std::size_t lost = 0;
    if (q.running) {
        WaitForWrites([&] { return q.length == 0 && q.writing == 0; });
        lost += q.lines + q.writing;
        q.doneBytes.fetch_add(q.length, std::memory_order_release);
        q.length = 0;
        q.lines = 0;
        q.writing = 0;
    }
    lost += TakeConsoleLost();
    HANDLE thread = nullptr;
    bool wait = false;
    if (end && q.running) {
        q.end = true;
        WakeConditionVariable(&q.queued);
        thread = q.thread;
        q.thread = nullptr;
        wait = !q.stalled;
    }
    ReleaseSRWLockExclusive(&q.lock);
    if (thread != nullptr) {
        if (wait) {
            WaitForSingleObject(thread, kConsoleWaitMs);
        }
        CloseHandle(thread);
    }
    return lost;
}

}  // namespace

void AwaitConsole(ConsoleTicket ticket) noexcept {
    ConsoleQueue& q = consoleQueue;
    const auto written = [&] { return q.doneBytes.load(std::memory_order_acquire) >= ticket; };
    if (ticket == 0 || SpinFor(written)) {
        return;
    }
    AcquireSRWLockExclusive(&q.lock);
    WaitForWrites(written);
    ReleaseSRWLockExclusive(&q.lock);
}

std::size_t WriteConsoleText(const char* utf8, std::size_t length, ConsoleTicket* ticket) noexcept {
    if (ticket != nullptr) {
        *ticket = 0;
    }
    if (utf8 == nullptr && length != 0) {
        return 1;
    }
    HANDLE out = StandardOutput();
    if (out == nullptr) {
        return 1;
    }
    // A console, a file or the null device takes a write without waiting for another process.
    if (GetFileType(out) == FILE_TYPE_PIPE) {
        return QueueConsoleText(utf8, length, ticket);
    }
    std::fflush(stdout);  // as FlushedConsole, on the handle already taken
    return WriteAll(out, utf8, length) == length ? 0 : 1;
}

std::size_t FlushConsole() noexcept {
    return DrainConsole(false);
}

std::size_t FinishConsole() noexcept {
    return DrainConsole(true);
}

namespace {
std::atomic<DebuggerSink> debuggerSink{nullptr};
}  // namespace

void SetDebuggerSink(DebuggerSink sink) noexcept {
    debuggerSink.store(sink);
}

void DebuggerOutput(const char16_t* line, const char*) noexcept {
    if (line == nullptr) {
        return;
    }
    if (const DebuggerSink sink = debuggerSink.load()) {
        sink(DebuggerText{line, std::char_traits<char16_t>::length(line)});
        return;
    }
    OutputDebugStringW(Wide(line));
}

// ---- text -------------------------------------------------------------------------------

std::size_t Utf16ToUtf8(const char16_t* text, std::size_t length, char* out, std::size_t outSize) noexcept {
    if (length == 0) {
        return 0;
    }
    if (text == nullptr || length > INT_MAX) {
        Fail(kErrorInvalidParameter);
        return 0;
    }
    if (out != nullptr && outSize == 0) {
        Fail(kErrorInsufficientBuffer);  // a size of 0 would ask for the size needed
        return 0;
    }
    const int room = out == nullptr ? 0 : static_cast<int>(outSize > INT_MAX ? INT_MAX : outSize);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, Wide(text), static_cast<int>(length), out, room, nullptr, nullptr);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t Utf8ToUtf16(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept {
    if (length == 0) {
        return 0;
    }
    if (text == nullptr || length > INT_MAX) {
        Fail(kErrorInvalidParameter);
        return 0;
    }
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (out == nullptr || needed <= 0) {
        return needed > 0 ? static_cast<std::size_t>(needed) : 0;
    }
    // Asked first: Wine fills a buffer that is too small with what fits and reports success.
    if (static_cast<std::size_t>(needed) > outSize) {
        Fail(kErrorInsufficientBuffer);
        return 0;
    }
    return static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), Wide(out), needed));
}

}  // namespace ks::platform
