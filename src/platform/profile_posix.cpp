// Profile (INI) reading on Linux: the file system in front of IniDocument. A read parses the
// whole file, unless a ProfileScope of this thread holds it parsed already.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errno_codes.h"
#include "platform/ini_reader.h"
#include "platform/platform.h"

namespace ks::platform {

namespace {

// A file as one read sees it: the document, or the error that stood in its way.
struct LoadedProfile {
    std::u16string path;
    const char16_t* given = nullptr;  // the text path was copied from: its owner reads through it
    uint32_t error = kErrorSuccess;
    IniDocument document;
    const LoadedProfile* outer = nullptr;  // the file of the enclosing scope
};

// The file of this thread's innermost ProfileScope; each links to the one around it.
thread_local const LoadedProfile* tInnermost = nullptr;

// Windows tells a missing file (2) from a missing folder on the way to it (3).
uint32_t MissingCode(const std::string& native) {
    const std::size_t slash = native.rfind('/');
    if (slash == std::string::npos) {
        return kErrorFileNotFound;
    }
    const std::string folder = slash == 0 ? std::string("/") : native.substr(0, slash);
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? kErrorFileNotFound
                                                                     : kErrorPathNotFound;
}

uint32_t OpenErrorCode(int error, const std::string& native) {
    return error == ENOENT ? MissingCode(native) : FromErrno(error, kErrorFileNotFound);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) {
            close(_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return _fd; }

private:
    int _fd;
};

// A file is read in pieces of at most this many bytes, each decoded as it comes.
constexpr std::size_t kPieceSize = 64 * 1024;

// Reads and parses the whole file; returns 0 or the Windows error code of the failure (no
// path reads as a missing file).
uint32_t ReadWholeFile(const char16_t* path, IniDocument& document) {
    if (path == nullptr) {
        return kErrorFileNotFound;
    }
    const std::string native = Utf8(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const FileDescriptor file(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        return OpenErrorCode(errno, native);
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        return kErrorGenFailure;
    }
    if (!S_ISREG(info.st_mode)) {
        return kErrorAccessDenied;  // what Windows answers for a folder
    }
    if (static_cast<uint64_t>(info.st_size) > IniDocument::kMaxBytes) {
        return kErrorNotEnoughMemory;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    IniDocument::Builder builder(size);
    // A small file fits one piece with a byte to spare, so that a second read finds its end.
    // A file that grows while it is read is taken up to the limit.
    const std::size_t pieceSize = std::min(size + 1, kPieceSize);
    const auto piece = std::make_unique_for_overwrite<char[]>(pieceSize);
    while (!builder.Full()) {
        const ssize_t got = read(file.get(), piece.get(), pieceSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return OpenErrorCode(errno, native);
        }
        if (got == 0) {
            break;
        }
        builder.Append(std::string_view(piece.get(), static_cast<std::size_t>(got)));
    }
    document = builder.Finish();
    return kErrorSuccess;
}

void Load(const char16_t* path, LoadedProfile& loaded) {
    loaded.error = ReadWholeFile(path, loaded.document);
}

const LoadedProfile* FindInScopes(const char16_t* path) noexcept {
    if (path == nullptr) {
        return nullptr;
    }
    // The owner of a scope reads its file through the very text the scope was made with,
    // which stays as it is for as long as the scope: a load's many reads are found at once.
    for (const LoadedProfile* loaded = tInnermost; loaded != nullptr; loaded = loaded->outer) {
        if (loaded->given == path || loaded->path == path) {
            return loaded;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t ProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                       char16_t* buffer, uint32_t size, const char16_t* path) noexcept {
    try {
        const LoadedProfile* loaded = FindInScopes(path);
        LoadedProfile fresh;
        if (loaded == nullptr) {
            Load(path, fresh);
            loaded = &fresh;
        }
        if (loaded->error == kErrorSuccess) {
            return loaded->document.Read(section, key, defaultValue, buffer, size);
        }
        SetLastError(loaded->error);
        if (loaded->error == kErrorFileNotFound) {
            return IniDocument().Read(section, key, defaultValue, buffer, size);  // as an empty file
        }
        return IniDocument::ReadUnreadable(section, key, defaultValue, buffer, size);
    } catch (...) {
        SetLastError(kErrorNotEnoughMemory);  // too large to hold
        return IniDocument::ReadUnreadable(section, key, defaultValue, buffer, size);
    }
}

// A scope that cannot load its file (no memory) holds nothing, and reads parse afresh.
ProfileScope::ProfileScope(const char16_t* path) noexcept {
    if (path == nullptr) {
        return;
    }
    try {
        auto loaded = std::make_unique<LoadedProfile>();
        loaded->path = path;
        loaded->given = path;
        Load(path, *loaded);
        loaded->outer = tInnermost;
        tInnermost = loaded.get();
        _parsed = loaded.release();
    } catch (...) {
    }
}

ProfileScope::~ProfileScope() {
    auto* loaded = static_cast<LoadedProfile*>(_parsed);
    if (loaded != nullptr) {
        tInnermost = loaded->outer;
        delete loaded;
    }
}

}  // namespace ks::platform
