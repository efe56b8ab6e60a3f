// The platform layer on Linux. Each operation gives the observable behaviour of its Windows
// counterpart, Windows error codes included. Paths are bytes on Linux: UTF-16 text becomes
// UTF-8 at this boundary and back, in buffers on the stack sized for kMaxPath.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/errno_codes.h"
#include "platform/module_file.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace ks::platform {

const char16_t kPathSeparator = u'/';
const char kLineEnd[] = "\n";
static_assert(sizeof kLineEnd - 1 <= kLineEndMaxBytes);

namespace {

thread_local uint32_t tLastError = kErrorSuccess;

bool Fail(uint32_t code) noexcept {
    tLastError = code;
    return false;
}

// ---- module loading ---------------------------------------------------------------------

// Why dlopen could not load the file at path, as LoadLibraryW would say it: 126 when the file
// is missing, 5 when it cannot be read, 193 when it is not a shared object for this machine,
// else the loader's reason.
uint32_t ClassifyLoadFailure(const char* path, const char* message) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == EACCES || error == EPERM ? kErrorAccessDenied : kErrorModNotFound;
    }
    unsigned char header[kElfHeaderSize];
    const ssize_t got = read(fd, header, sizeof header);
    const int error = errno;
    close(fd);
    if (got < 0) {
        return error == EISDIR ? kErrorAccessDenied : kErrorModNotFound;
    }
    if (!IsLoadableElf(header, static_cast<std::size_t>(got))) {
        return kErrorBadExeFormat;
    }
    return LoaderFailure(message);
}

// The loader reads a library as a file: anything else at path is refused with 5 before the
// loader opens it (a FIFO would hold the opening until a writer came, a device may do
// anything). A path with nothing at it is left to the loader, which says why.
bool IsLibraryFile(const char* path) noexcept {
    struct stat info;
    return stat(path, &info) != 0 || S_ISREG(info.st_mode) || Fail(kErrorAccessDenied);
}

// Whether the file at path is a shared object for this machine (the loader passes over one
// built for another machine and searches on).
bool IsLoadableFile(const char* path) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    unsigned char header[kElfHeaderSize];
    const ssize_t got = read(fd, header, sizeof header);
    close(fd);
    return got > 0 && IsLoadableElf(header, static_cast<std::size_t>(got));
}

// ---- the bare name's search --------------------------------------------------------------

// The folders the dynamic loader searches, in its order, for a bare name that this module
// loads: run paths, LD_LIBRARY_PATH as the loader read it when the process started, and the
// system's folders (its cache of installed libraries is not among them). Empty when they
// cannot be had.
class SearchFolders {
public:
    SearchFolders() noexcept {
        // This module's own handle: its run path is part of the search. Linked into a program,
        // the program's.
        Dl_info self;
        void* module = nullptr;
        if (dladdr(reinterpret_cast<void*>(&LoadModuleBare), &self) != 0 && self.dli_fname != nullptr) {
            module = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        }
        if (module == nullptr) {
            module = dlopen(nullptr, RTLD_LAZY);
        }
        Dl_serinfo size;
        if (module != nullptr && dlinfo(module, RTLD_DI_SERINFOSIZE, &size) == 0) {
            _info = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
            if (_info != nullptr) {
                std::memcpy(_info, &size, sizeof size);
                if (dlinfo(module, RTLD_DI_SERINFO, _info) != 0) {
                    std::free(_info);
                    _info = nullptr;
                }
            }
        }
        if (module != nullptr) {
            dlclose(module);
        }
    }
    ~SearchFolders() { std::free(_info); }
    SearchFolders(const SearchFolders&) = delete;
    SearchFolders& operator=(const SearchFolders&) = delete;

    std::size_t size() const noexcept { return _info != nullptr ? _info->dls_cnt : 0; }
    const char* operator[](std::size_t index) const noexcept { return _info->dls_serpath[index].dls_name; }

private:
    Dl_serinfo* _info = nullptr;
};

// folder + '/' + name into path; false when it does not fit.
bool JoinNative(const char* folder, const char* name, char (&path)[kUtf8PathSize * 2]) noexcept {
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// Whether something is at folder/name (a path too long to ask about counts as something).
bool Holds(const char* folder, const char* name) noexcept {
    char path[kUtf8PathSize * 2];
    return !JoinNative(folder, name, path) || access(path, F_OK) == 0;
}

// Whether the loader, searching the absolute folders in order for name, meets something that
// is no regular file before a library it would load; false, with the last error 5, when it
// does. What it meets is checked before it opens anything.
bool SearchMeetsOnlyFiles(const SearchFolders& folders, const char* name) noexcept {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        char path[kUtf8PathSize * 2];
        if (folders[i][0] != '/' || !JoinNative(folders[i], name, path) || access(path, F_OK) != 0) {
            continue;
        }
        if (!IsLibraryFile(path)) {
            return false;
        }
        if (IsLoadableFile(path)) {
            return true;
        }
    }
    return true;
}

// Whether the loaded object was found through a folder named relatively, that is in or below
// the current folder.
bool LoadedRelatively(void* module) noexcept {
    link_map* map = nullptr;
    return dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
           map->l_name[0] != '/';
}

// ---- folder enumeration -----------------------------------------------------------------

struct FindState {
    DIR* folder;
    char16_t pattern[kMaxPath];  // the wildcard part of the pattern
};

// Advances the listing to the next entry whose name matches; false at its end.
bool NextMatch(FindState* state, FindEntry* entry) noexcept {
    while (const dirent* item = readdir(state->folder)) {
        char16_t name[kMaxPath];
        // Names that do not fit a path buffer, or that are no UTF-8, cannot be reached through
        // one (the second would name another entry): skip them.
        const std::size_t length = std::strlen(item->d_name);
        if (!IsWellFormedUtf8(item->d_name, length) || !FromNative(item->d_name, length, name, kMaxPath) ||
            !WildcardMatch(state->pattern, name)) {
            continue;
        }
        struct stat info;
        std::memcpy(entry->name, name, sizeof name);
        entry->directory =
            fstatat(dirfd(state->folder), item->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        return true;
    }
    return false;
}

// The bytes the process may still write into the regular file fd under its file-size limit: a
// write that starts at the limit raises SIGXFSZ, which ends the process unless the host ignores
// it, so the module stops short of it as at a full disk. A write goes at the end of a file
// opened to append, else at the file's offset. SIZE_MAX without a limit.
std::size_t RoomBelowSizeLimit(int fd) noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    struct stat info;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fstat(fd, &info) != 0) {
        return SIZE_MAX;
    }
    const off_t at = (flags & O_APPEND) != 0 ? info.st_size : lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
        return SIZE_MAX;
    }
    const auto position = static_cast<rlim_t>(at);
    return position >= limit.rlim_cur ? 0 : static_cast<std::size_t>(limit.rlim_cur - position);
}

}  // namespace

// ---- last-error code --------------------------------------------------------------------

uint32_t LastError() noexcept {
    return tLastError;
}

void SetLastError(uint32_t code) noexcept {
    tLastError = code;
}

// ---- the host executable ----------------------------------------------------------------

std::size_t ExecutablePath(char16_t* buffer, std::size_t size) noexcept {
    if (buffer == nullptr || size == 0) {
        Fail(kErrorInsufficientBuffer);
        return 0;
    }
    char native[4096];
    const ssize_t got = readlink("/proc/self/exe", native, sizeof native);
    if (got < 0) {
        Fail(FromErrno(errno, kErrorFileNotFound));
        return 0;
    }
    if (static_cast<std::size_t>(got) == sizeof native) {
        Fail(kErrorFilenameExcedRange);
        return 0;
    }
    const std::size_t length = static_cast<std::size_t>(got);
    if (!IsWellFormedUtf8(native, length)) {
        // Decoded, it would name the folder of some other path: no path at all is better.
        buffer[0] = u'\0';
        Fail(kErrorNoUnicodeTranslation);
        return 0;
    }
    if (FromNative(native, length, buffer, size)) {
        return Length(buffer);
    }
    const std::size_t units = DecodeUtf8(native, length, buffer, size - 1);
    buffer[units] = u'\0';
    Fail(kErrorInsufficientBuffer);
    return size;
}

// ---- modules ----------------------------------------------------------------------------

ModuleHandle LoadModule(const char16_t* path) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(path, native)) {
        return nullptr;
    }
    if (native[0] == '\0') {
        Fail(kErrorModNotFound);
        return nullptr;
    }
    const bool hasFolder = std::strchr(native, '/') != nullptr;
    if (hasFolder && !IsLibraryFile(native)) {
        return nullptr;
    }
    void* module = dlopen(native, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* message = dlerror();
        Fail(hasFolder ? ClassifyLoadFailure(native, message) : LoaderFailure(message));
    }
    return module;
}

ModuleHandle LoadModuleBare(const char16_t* name) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(name, native)) {
        return nullptr;
    }
    // A name with a separator would be opened relative to the current folder, and an empty
    // one would give the main program: only a plain file name goes to the standard search.
    if (native[0] == '\0' || std::strpbrk(native, "/\\") != nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    // The loader opens a folder of its search that is named relatively (an empty element of
    // LD_LIBRARY_PATH is one) against the current folder, so whoever can write there would be
    // loaded. While no such folder holds the name, the loader's own search, cache included,
    // can only find it elsewhere; once one does, the absolute folders are tried by full path.
    const SearchFolders folders;
    bool relativeHolds = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        relativeHolds = relativeHolds || (folders[i][0] != '/' && Holds(folders[i], native));
    }
    if (!relativeHolds) {
        if (!SearchMeetsOnlyFiles(folders, native)) {
            return nullptr;
        }
        void* module = dlopen(native, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            Fail(LoaderFailure(dlerror()));
        } else if (LoadedRelatively(module)) {
            // Planted there since it was looked for: too late to keep it from running, but
            // it is not used.
            dlclose(module);
            module = nullptr;
            Fail(kErrorModNotFound);
        }
        return module;
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        char path[kUtf8PathSize * 2];
        if (folders[i][0] == '/' && JoinNative(folders[i], native, path) && access(path, F_OK) == 0) {
            if (!IsLibraryFile(path)) {
                return nullptr;
            }
            void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                Fail(ClassifyLoadFailure(path, dlerror()));
            }
            return module;
        }
    }
    Fail(kErrorModNotFound);
    return nullptr;
}

void* ResolveSymbol(ModuleHandle module, const char* name) noexcept {
    if (module == nullptr || name == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, name);
    // dlsym also searches the module's dependencies; GetProcAddress answers only for names
    // the module itself exports.
    link_map* own = nullptr;
    link_map* holder = nullptr;
    Dl_info info;
    if (address == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(address, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) {
        Fail(kErrorProcNotFound);
        return nullptr;
    }
    return address;
}

void FreeModule(ModuleHandle module) noexcept {
    if (module != nullptr) {
        dlclose(module);
    }
}

// ---- path helpers -----------------------------------------------------------------------

bool PathRemoveFileSpec(char16_t* path) noexcept {
    if (path == nullptr) {
        return false;
    }
    // The cut goes at the last separator, or just after a leading one (the root stays).
    char16_t* cut = path[0] == kPathSeparator ? path + 1 : path;
    for (char16_t* unit = cut; *unit != u'\0'; ++unit) {
        if (*unit == kPathSeparator) {
            cut = unit;
        }
    }
    if (*cut == u'\0') {
        return false;
    }
    *cut = u'\0';
    return true;
}

bool PathFileExists(const char16_t* path) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(path, native)) {
        return false;
    }
    struct stat info;
    if (stat(native, &info) != 0) {
        return Fail(FromErrno(errno, kErrorFileNotFound));
    }
    return true;
}

// ---- folder enumeration -----------------------------------------------------------------

FindHandle FindFirst(const char16_t* pattern, FindEntry* entry) noexcept {
    if (pattern == nullptr || entry == nullptr) {
        Fail(kErrorInvalidParameter);
        return nullptr;
    }
    const std::size_t length = BoundedLength(pattern, kMaxPath);
    if (length >= kMaxPath) {
        Fail(kErrorFilenameExcedRange);
        return nullptr;
    }
    std::size_t split = length;  // index of the last separator, length when there is none
    for (std::size_t i = 0; i < length; ++i) {
        if (pattern[i] == kPathSeparator) {
            split = i;
        }
    }
    const std::size_t nameStart = split == length ? 0 : split + 1;
    if (nameStart == length) {
        Fail(kErrorFileNotFound);  // a folder with no name to match in it
        return nullptr;
    }
    if (HasUnpairedSurrogate(pattern, split == length ? 0 : split)) {
        Fail(kErrorNoUnicodeTranslation);  // as U+FFFD it would list another folder
        return nullptr;
    }
    char folder[kUtf8PathSize];
    if (split == length) {
        std::strcpy(folder, ".");
    } else {
        const std::size_t folderUnits = split == 0 ? 1 : split;  // "/x" lists the root
        folder[EncodeUtf8(pattern, folderUnits, folder, sizeof folder - 1, nullptr)] = '\0';
    }
    FindState* state = new (std::nothrow) FindState;
    if (state == nullptr) {
        Fail(kErrorNotEnoughMemory);
        return nullptr;
    }
    std::memcpy(state->pattern, pattern + nameStart, (length - nameStart) * sizeof(char16_t));
    state->pattern[length - nameStart] = u'\0';
    state->folder = opendir(folder);
    if (state->folder == nullptr) {
        Fail(FromErrno(errno, kErrorPathNotFound));
        delete state;
        return nullptr;
    }
    if (!NextMatch(state, entry)) {
        closedir(state->folder);
        delete state;
        Fail(kErrorFileNotFound);
        return nullptr;
    }
    return state;
}

bool FindNext(FindHandle handle, FindEntry* entry) noexcept {
    if (handle == nullptr || entry == nullptr) {
        return Fail(handle == nullptr ? uint32_t{kErrorInvalidHandle} : uint32_t{kErrorInvalidParameter});
    }
    if (!NextMatch(static_cast<FindState*>(handle), entry)) {
        return Fail(kErrorNoMoreFiles);
    }
    return true;
}

void FindClose(FindHandle handle) noexcept {
    if (handle != nullptr) {
        auto* state = static_cast<FindState*>(handle);
        closedir(state->folder);
        delete state;
    }
}

// ---- common application data ------------------------------------------------------------

bool CommonAppData(char16_t* buffer, std::size_t size) noexcept {
    if (buffer == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    const char* folder = std::getenv("KS_COMMON_APPDATA");
    if (folder == nullptr || folder[0] == '\0') {
        folder = "/var/lib";
    }
    if (folder[0] != '/') {
        return Fail(kErrorBadPathname);  // a relative folder would depend on the current one
    }
    std::size_t length = std::strlen(folder);
    while (length > 1 && folder[length - 1] == '/') {
        --length;
    }
    if (!IsWellFormedUtf8(folder, length)) {
        return Fail(kErrorNoUnicodeTranslation);  // decoded, it would name another folder
    }
    if (!FromNative(folder, length, buffer, size)) {
        return Fail(kErrorInsufficientBuffer);
    }
    return true;
}

// ---- log folder and file ----------------------------------------------------------------

namespace {

// The length of a folder's path without the separators and "." parts that end it, which name
// the folder before them (as Windows reads "a\." and "a\" as "a"); 0 for the root.
std::size_t FolderLength(const char* path, std::size_t length) noexcept {
    for (;;) {
        if (length > 0 && path[length - 1] == '/') {
            --length;
        } else if (length >= 2 && path[length - 1] == '.' && path[length - 2] == '/') {
            length -= 2;
        } else {
            return length;
        }
    }
}

}  // namespace

bool CreateFolder(const char16_t* path) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(path, native)) {
        return false;
    }
    // "a/." is made as "a", as CreateDirectoryW makes "a\." (mkdir would look for "a" first).
    const std::size_t length = FolderLength(native, std::strlen(native));
    if (length > 0) {
        native[length] = '\0';
    }
    if (mkdir(native, 0755) != 0) {
        return Fail(FromErrno(errno, kErrorPathNotFound));
    }
    return true;
}

bool SetLogFolderAccess(const char16_t*) noexcept {
    // The folder is 0755 from CreateFolder; a folder that was there already is left as it is.
    return true;
}

struct LogFile {
    int fd;
};

namespace {

// The error of a log file that cannot be used: anything but a regular file (a FIFO would
// block the opening or end the host with SIGPIPE, a device may do anything), or a file with
// more than one link (a hard link in place of the file would write into another).
bool IsPlainFile(int fd) noexcept {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return Fail(FromErrno(errno, kErrorPathNotFound));
    }
    return (S_ISREG(info.st_mode) && info.st_nlink == 1) || Fail(kErrorAccessDenied);
}

// The folder of the log file at native, as the log meets it: the text before the file's name,
// without the separators and "." parts that end it (they name the folder before them, and
// through them a link in place of that folder would be followed). name receives the file's
// name. False for a bare name, which has no folder.
bool SplitLogPath(const char* native, char (&folder)[kUtf8PathSize], const char*& name) noexcept {
    const char* const slash = std::strrchr(native, '/');
    if (slash == nullptr) {
        name = native;
        return false;
    }
    name = slash + 1;
    const std::size_t length = FolderLength(native, static_cast<std::size_t>(slash - native));
    if (length == 0) {
        std::strcpy(folder, "/");  // the root
    } else {
        std::memcpy(folder, native, length);
        folder[length] = '\0';
    }
    return true;
}

// The folder of the log file at native, opened without following a link in its place (the
// folders above it are followed as usual); name receives the file's name within it. AT_FDCWD
// for a bare name, -1 on failure.
int OpenLogFolder(const char* native, const char*& name) noexcept {
    char folder[kUtf8PathSize];
    if (!SplitLogPath(native, folder, name)) {
        return AT_FDCWD;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in place of the folder is refused as any other file that is not a folder.
        struct stat info;
        const int error = errno;
        Fail(lstat(folder, &info) == 0 && S_ISLNK(info.st_mode) ? kErrorAccessDenied
                                                                : FromErrno(error, kErrorPathNotFound));
    }
    return fd;
}

}  // namespace

uint32_t CheckLogFolder(const char16_t* path) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(path, native)) {
        return LastError();
    }
    const char* name = nullptr;
    const int folder = OpenLogFolder(native, name);
    if (folder == -1) {
        return LastError();
    }
    if (folder != AT_FDCWD) {
        close(folder);
    }
    return kErrorSuccess;
}

LogFile* OpenLogFile(const char16_t* path) noexcept {
    char native[kUtf8PathSize];
    if (!ToNativePath(path, native)) {
        return nullptr;
    }
    const char* name = nullptr;
    const int folder = OpenLogFolder(native, name);
    if (folder == -1) {
        return nullptr;
    }
    // Without blocking: a FIFO without a reader fails at once instead of holding the host (and
    // the log's lock) for ever; what is opened is then checked to be a regular file.
    const int fd = openat(
        folder, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    const int error = errno;
    if (folder != AT_FDCWD) {
        close(folder);
    }
    if (fd < 0) {
        // ELOOP: a link in place of the file; ENXIO: a FIFO that nobody reads.
        Fail(error == ELOOP || error == ENXIO ? kErrorAccessDenied : FromErrno(error, kErrorPathNotFound));
        return nullptr;
    }
    if (!IsPlainFile(fd)) {
        close(fd);
        return nullptr;
    }
    // The lock stands for Windows' deny-write sharing: a second writer, in this process or
    // another, fails to open the file while this one holds it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        close(fd);
        Fail(lockError == EWOULDBLOCK ? kErrorSharingViolation : FromErrno(lockError, kErrorPathNotFound));
        return nullptr;
    }
    LogFile* file = new (std::nothrow) LogFile{fd};
    if (file == nullptr) {
        Fail(kErrorNotEnoughMemory);
        close(fd);
    }
    return file;
}

namespace {}  // namespace

std::size_t WriteLogFile(LogFile* file, const char* bytes, std::size_t length) noexcept {
    if (file == nullptr || (bytes == nullptr && length != 0)) {
        return 0;
    }
    std::size_t written = 0;
    while (written < length) {
        const std::size_t room = RoomBelowSizeLimit(file->fd);
        if (room == 0) {
            Fail(kErrorDiskFull);
            break;
        }
        const ssize_t got = write(file->fd, bytes + written, std::min(length - written, room));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            Fail(got < 0 ? FromErrno(errno, kErrorGenFailure) : kErrorDiskFull);
            break;
        }
        written += static_cast<std::size_t>(got);
    }
    return written;
}

bool LogFileSize(LogFile* file, std::uint64_t* size) noexcept {
    if (file == nullptr || size == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    struct stat info;
    if (fstat(file->fd, &info) != 0) {
        return Fail(FromErrno(errno, kErrorGenFailure));
    }
    *size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool TruncateLogFile(LogFile* file, std::uint64_t size) noexcept {
    if (file == nullptr) {
        return Fail(kErrorInvalidParameter);
    }
    if (ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
        return Fail(FromErrno(errno, kErrorGenFailure));
    }
    return true;
}

void CloseLogFile(LogFile* file) noexcept {
    if (file != nullptr) {
        close(file->fd);
        delete file;
    }
}

namespace {

// A reader of standard output that is only slower than the log gets this long to make room for
// the console's lines. One that has not made room in that time is taken to have stopped
// reading: from then on lines go only if they go at once, until the output takes some again.
constexpr int kConsoleWaitMs = 1000;
std::atomic<bool> consoleStalled{false};

// Whether standard output takes bytes within timeoutMs. A pipe does when it has a free buffer,
// and a free buffer takes up to PIPE_BUF bytes without waiting; a file always does.
bool ConsoleReady(int timeoutMs) noexcept {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    int ready = 0;
    while ((ready = poll(&out, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return ready == 1 && (out.revents & POLLOUT) != 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Keeps SIGPIPE from this thread for the life of the scope: a standard output whose reader has
// gone fails the write instead of ending the host. A SIGPIPE that the write raised is taken
// back; one that was already waiting is left for the host.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal() noexcept {
        sigemptyset(&_pipe);
        sigaddset(&_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        _waiting = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        _blocked = pthread_sigmask(SIG_BLOCK, &_pipe, &_before) == 0;
    }
    ~NoBrokenPipeSignal() {
        if (!_blocked) {
            return;
        }
        if (_raised && !_waiting) {
            const timespec none{0, 0};
            while (sigtimedwait(&_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &_before, nullptr);
    }
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

    void Raised() noexcept { _raised = true; }

private:
    sigset_t _pipe;
    sigset_t _before;
    bool _waiting = false;
    bool _blocked = false;
    bool _raised = false;
};

// What standard output is, asked again each time the console writes to it (it may be replaced
// between two writes): a file never waits and never raises SIGPIPE, but has the file-size
// limit; a terminal is shown each line at once; anything else (a pipe, a socket, a device) may
// wait for its reader or have lost it. The null device takes everything at once.
enum class ConsoleKind { kFile, kNull, kTerminal, kOther };

ConsoleKind KindOfConsole() noexcept {
    struct stat info;
    if (fstat(STDOUT_FILENO, &info) != 0) {
        return ConsoleKind::kOther;
    }
    if (S_ISREG(info.st_mode)) {
        return ConsoleKind::kFile;
    }
    if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) {
        return ConsoleKind::kNull;
    }
    return S_ISCHR(info.st_mode) && isatty(STDOUT_FILENO) == 1 ? ConsoleKind::kTerminal : ConsoleKind::kOther;
}

// The console's lines wait in the runtime's buffer of standard output, after the host's own
// output there, so that the order of the process's output stays as it was written, and go out
// in the runtime's large writes, which the console makes itself on its own terms (below) when
// a line does not fit. What the console knows of that buffer, under the stream's lock:
struct ConsoleBuffer {
    std::size_t lines = 0;             // lines of the console waiting there
    std::size_t expected = 0;          // the bytes waiting after the console's last line
    bool onlyOurs = true;              // no byte of the host's is among them
    rlim_t sizeLimit = RLIM_INFINITY;  // the file-size limit at the last write
};
ConsoleBuffer console;
// Standard output was a file at the console's last write.
std::atomic<bool> consoleIsFile{false};

// Notes what the host did to the buffer since the console's last line.
void SeeHostOutput() noexcept {
    const std::size_t pending = __fpending(stdout);
    if (pending == 0) {
        console.lines = 0;
        console.onlyOurs = true;
    } else if (pending != console.expected) {
        console.onlyOurs = false;
    }
}

// Writes what waits in the runtime's buffer, under the stream's lock. A pipe gets it only when
// it makes room within the wait, and a pipe takes PIPE_BUF bytes into the room it made without
// waiting; a file only while its size limit leaves room. Returns the console's lines lost: what
// could not go is dropped when it is only the console's (so that nothing of it is left for the
// host's next write, or its exit, to wait for or to die of), and counted.
std::size_t FlushConsoleLocked(ConsoleKind kind) noexcept {
    const bool file = kind == ConsoleKind::kFile;
    consoleIsFile.store(file, std::memory_order_relaxed);
    const std::size_t pending = __fpending(stdout);
    if (pending == 0) {
        console.lines = 0;
        console.onlyOurs = true;
        return 0;
    }
    bool taken = false;
    const bool hadError = ferror_unlocked(stdout) != 0;
    if (file) {
        rlimit limit{};
        console.sizeLimit = getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
        taken = (console.sizeLimit == RLIM_INFINITY || RoomBelowSizeLimit(STDOUT_FILENO) >= pending) &&
                fflush_unlocked(stdout) == 0;
    } else if (kind == ConsoleKind::kNull) {
        taken = fflush_unlocked(stdout) == 0;
    } else {
        NoBrokenPipeSignal guard;
        errno = 0;
        taken = ConsoleReady(consoleStalled.load(std::memory_order_relaxed) ? 0 : kConsoleWaitMs) &&
                fflush_unlocked(stdout) == 0;
        if (!taken && errno == EPIPE) {
            guard.Raised();
        }
        consoleStalled.store(!taken, std::memory_order_relaxed);
    }
    std::size_t lost = 0;
    if (!taken) {
        lost = console.lines;
        if (console.onlyOurs) {
            __fpurge(stdout);
        }
        // The stream failed for the console's write, not for one of the host's.
        if (!hadError) {
            clearerr_unlocked(stdout);
        }
    }
    console.lines = 0;
    console.expected = __fpending(stdout);
    console.onlyOurs = console.expected == 0;
    return lost;
}

// One line in a write of its own, for a terminal, a stream that the host made unbuffered or
// line-buffered, and while another thread of the host is writing through the runtime (which
// may be waiting for the reader; what it writes is not ordered with this line anyway).
bool WriteConsoleLine(ConsoleKind kind, const char* utf8, std::size_t length) noexcept {
    if (kind == ConsoleKind::kFile) {
        if (RoomBelowSizeLimit(STDOUT_FILENO) < length) {
            return false;
        }
        std::size_t written = 0;
        while (written < length) {
            const ssize_t got = write(STDOUT_FILENO, utf8 + written, length - written);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            written += static_cast<std::size_t>(got);
        }
        return true;
    }
    NoBrokenPipeSignal guard;
    const int wait = consoleStalled.load(std::memory_order_relaxed) ? 0 : kConsoleWaitMs;
    bool taken = ConsoleReady(wait);
    std::size_t written = 0;
    while (taken && written < length) {
        const ssize_t got = write(STDOUT_FILENO, utf8 + written, length - written);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EPIPE) {
            guard.Raised();
        }
        written += got > 0 ? static_cast<std::size_t>(got) : 0;
        // What is left of a line cut short goes on the same terms.
        taken = got > 0 && (written == length || ConsoleReady(wait));
    }
    consoleStalled.store(!taken, std::memory_order_relaxed);
    return taken;
}

// The buffer's room for the console's lines: a pipe's share stays within what one free pipe
// buffer takes without waiting.
std::size_t ConsoleCapacity() noexcept {
    const std::size_t size = __fbufsize(stdout);
    return consoleIsFile.load(std::memory_order_relaxed) ? size : std::min<std::size_t>(size, PIPE_BUF);
}

}  // namespace

std::size_t WriteConsoleText(const char* utf8, std::size_t length, ConsoleTicket* ticket) noexcept {
    if (ticket != nullptr) {
        *ticket = 0;
    }
    if (utf8 == nullptr && length != 0) {
        return 1;
    }
    const int savedErrno = errno;
    if (ftrylockfile(stdout) != 0) {
        // Another thread of the host writes through the runtime. It may wait for a reader that
        // stopped, so the console waits for it only when the output is a file.
        if (!consoleIsFile.load(std::memory_order_relaxed)) {
            const bool taken = WriteConsoleLine(KindOfConsole(), utf8, length);
            errno = savedErrno;
            return taken ? 0 : 1;
        }
        flockfile(stdout);
    }
    SeeHostOutput();
    std::size_t lost = 0;
    bool direct = __flbf(stdout) != 0;
    ConsoleKind kind = ConsoleKind::kOther;
    if (direct || __fpending(stdout) + length > ConsoleCapacity()) {
        kind = KindOfConsole();
        lost = FlushConsoleLocked(kind);
        // A buffer the runtime has not made yet (capacity 0) is made by the line's own write,
        // which does not write it.
        const std::size_t capacity = ConsoleCapacity();
        direct = direct || kind == ConsoleKind::kTerminal || (capacity != 0 && length > capacity);
    }
    bool taken = false;
    if (direct) {
        taken = __fpending(stdout) == 0 && WriteConsoleLine(kind, utf8, length);
    } else {
        // A file under a size limit takes a line only while the limit leaves room for what
        // waits and the line.
        taken = !consoleIsFile.load(std::memory_order_relaxed) || console.sizeLimit == RLIM_INFINITY ||
                RoomBelowSizeLimit(STDOUT_FILENO) >= __fpending(stdout) + length;
        taken = taken && fwrite_unlocked(utf8, 1, length, stdout) == length;
        console.lines += taken ? 1 : 0;
        console.expected = __fpending(stdout);
    }
    funlockfile(stdout);
    errno = savedErrno;
    return lost + (taken ? 0 : 1);
}

std::size_t FlushConsole() noexcept {
    const int savedErrno = errno;
    std::size_t lost = 0;
    if (ftrylockfile(stdout) == 0) {
        SeeHostOutput();
        if (console.lines != 0) {
            lost = FlushConsoleLocked(KindOfConsole());
        }
        funlockfile(stdout);
    }
    errno = savedErrno;
    return lost;
}

std::size_t FinishConsole() noexcept {
    return FlushConsole();
}

void AwaitConsole(ConsoleTicket) noexcept {}

namespace {
std::atomic<DebuggerSink> debuggerSink{nullptr};
}  // namespace

void SetDebuggerSink(DebuggerSink sink) noexcept {
    debuggerSink.store(sink);
}

void DebuggerOutput(const char16_t* line, const char* tag) noexcept {
    if (line == nullptr) {
        return;
    }
    // Log lines are at most 254 units; a longer text is cut at a whole character.
    char text[1024];
    const std::size_t bytes = EncodeUtf8(line, Length(line), text, sizeof text - 1, nullptr);
    text[bytes] = '\0';
    if (const DebuggerSink sink = debuggerSink.load()) {
        sink(DebuggerText{text, bytes});
        return;
    }
    if (tag != nullptr) {
        syslog(LOG_USER | LOG_DEBUG, "%s: %s", tag, text);
    } else {
        syslog(LOG_USER | LOG_DEBUG, "%s", text);
    }
}

// ---- text -------------------------------------------------------------------------------

std::size_t Utf16ToUtf8(const char16_t* text, std::size_t length, char* out, std::size_t outSize) noexcept {
    if (text == nullptr && length != 0) {
        Fail(kErrorInvalidParameter);
        return 0;
    }
    if (out == nullptr) {
        return EncodeUtf8(text, length, nullptr, 0, nullptr);
    }
    std::size_t consumed = 0;
    const std::size_t written = EncodeUtf8(text, length, out, outSize, &consumed);
    if (consumed != length) {
        Fail(kErrorInsufficientBuffer);
        return 0;
    }
    return written;
}

std::size_t Utf8ToUtf16(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept {
    if (text == nullptr && length != 0) {
        Fail(kErrorInvalidParameter);
        return 0;
    }
    const std::size_t needed = DecodeUtf8(text, length, nullptr, 0);
    if (out == nullptr) {
        return needed;
    }
    if (needed > outSize) {
        Fail(kErrorInsufficientBuffer);
        return 0;
    }
    return DecodeUtf8(text, length, out, outSize);
}

}  // namespace ks::platform
