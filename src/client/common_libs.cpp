#include "client/common_libs.h"

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <tuple>

#include "log/dump_log.h"
#include "platform/platform.h"

namespace ks {

namespace {

constexpr std::size_t kPrefixLength = 11;  // "commonlibs_"

bool IsSpace(char16_t c) noexcept {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

char16_t AsciiLower(char16_t c) noexcept {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Ends an enumeration on every way out of the search, an allocation failure included.
class FindScope {
public:
    explicit FindScope(platform::FindHandle handle) noexcept : _handle(handle) {}
    ~FindScope() { platform::FindClose(_handle); }
    FindScope(const FindScope&) = delete;
    FindScope& operator=(const FindScope&) = delete;

private:
    platform::FindHandle _handle;
};

}  // namespace

int32_t ParseFolderNumber(const char16_t* text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    const char16_t* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    // The magnitude stops growing one past INT32_MAX: enough to saturate either way.
    constexpr int64_t kCeiling = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        magnitude = magnitude * 10 + (*p - u'0');
        if (magnitude > kCeiling) {
            magnitude = kCeiling;
        }
    }
    if (negative) {
        return static_cast<int32_t>(-magnitude);
    }
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool IsCommonLibsName(const char16_t* name) noexcept {
    if (name == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        if (name[i] == 0 || AsciiLower(name[i]) != kCommonLibsPattern[i]) {
            return false;
        }
    }
    // The rest is <at least one unit> '_' <at least one unit>.
    const char16_t* rest = name + kPrefixLength;
    if (rest[0] == 0) {
        return false;
    }
    for (const char16_t* p = rest + 1; *p != 0; ++p) {
        if (*p == u'_' && p[1] != 0) {
            return true;
        }
    }
    return false;
}

uint32_t FindNewestCommonLibsFolder(const char16_t* base, std::u16string& result) noexcept {
    // An empty base would turn the pattern into a relative one, searched in whatever the
    // current folder happens to be.
    if (base == nullptr || base[0] == 0) {
        return platform::kErrorPathNotFound;
    }
    try {
        std::u16string folder(base);
        if (folder.back() != platform::kPathSeparator) {
            folder += platform::kPathSeparator;
        }
        const std::u16string pattern = folder + kCommonLibsPattern;
        if (pattern.size() >= platform::kMaxPath) {
            return platform::kErrorFilenameExcedRange;
        }

        platform::FindEntry entry{};
        platform::FindHandle handle = platform::FindFirst(pattern.c_str(), &entry);
        if (handle == nullptr) {
            const uint32_t code = platform::LastError();
            return code != 0 ? code : platform::kErrorFileNotFound;
        }
        FindScope scope(handle);

        // Ascending by number; emplace keeps the first folder seen with a number.
        std::map<int32_t, std::u16string> candidates;
        do {
            if (!entry.directory || !IsCommonLibsName(entry.name)) {
                continue;
            }
            std::u16string path = folder + entry.name;
            path += platform::kPathSeparator;
            if (path.size() >= platform::kMaxPath) {
                continue;  // could never be joined with the library's name in a path buffer
            }
            const std::u16string name(entry.name);
            const std::size_t underscore = name.rfind(u'_');
            const int32_t number =
                underscore == std::u16string::npos ? 0 : ParseFolderNumber(entry.name + underscore + 1);
            candidates.emplace(number, std::move(path));
        } while (platform::FindNext(handle, &entry));

        if (candidates.empty()) {
            return platform::kErrorNotFound;
        }
        result = candidates.rbegin()->second;
        return platform::kErrorSuccess;
    } catch (const std::bad_alloc&) {
        return platform::kErrorNotEnoughMemory;
    }
}

bool ExecutableFolder(char16_t (&folder)[platform::kMaxPath]) noexcept {
    const std::size_t length = platform::ExecutablePath(folder, platform::kMaxPath);
    if (length == 0 || length >= platform::kMaxPath) {
        if (length != 0) {
            platform::SetLastError(platform::kErrorFilenameExcedRange);
        }
        folder[0] = 0;  // a cut path names some other folder: never use it
        return false;
    }
    if (!platform::PathRemoveFileSpec(folder) || folder[0] == 0) {
        platform::SetLastError(platform::kErrorPathNotFound);
        folder[0] = 0;
        return false;
    }
    if (!platform::PathAddSeparator(folder, platform::kMaxPath)) {
        platform::SetLastError(platform::kErrorFilenameExcedRange);
        folder[0] = 0;
        return false;
    }
    return true;
}

bool GetCommonLibsPath(std::u16string& path) noexcept {
    char16_t folder[platform::kMaxPath] = {};
    if (!ExecutableFolder(folder)) {
        LogWith(3, u"commonlibs path failed : error %d : host executable folder not available",
                [] { return std::tuple(platform::LastError()); });
        return false;
    }
    const uint32_t code = FindNewestCommonLibsFolder(folder, path);
    if (code != platform::kErrorSuccess) {
        const char16_t* searched = folder;
        const char16_t* pattern = kCommonLibsPattern;
        Log(3, u"commonlibs path failed : error %d : %s%s", code, searched, pattern);
        return false;
    }
    return true;
}

}  // namespace ks
