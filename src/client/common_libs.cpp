#include "client/common_libs.h"

#include <cstdint>
#include <new>
#include <string>
#include <tuple>
#include <utility>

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

char16_t AsciiUpper(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The number after the last underscore of a common-libs name (which always has one).
FolderNumber NumberOf(const char16_t* name) noexcept {
    const char16_t* last = nullptr;
    for (const char16_t* p = name; *p != 0; ++p) {
        if (*p == u'_') {
            last = p;
        }
    }
    return last != nullptr ? ParseFolderNumber(last + 1) : ParseFolderNumber(u"");
}

// Whether folder name beats the chosen one: a greater number, or the same number and listed
// before it.
bool Beats(const char16_t* name, const char16_t* chosen) noexcept {
    const int order = CompareFolderNumbers(NumberOf(name), NumberOf(chosen));
    return order > 0 || (order == 0 && CompareListedNames(name, chosen) < 0);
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

FolderNumber ParseFolderNumber(const char16_t* text) noexcept {
    FolderNumber number{false, text, 0};
    if (text == nullptr) {
        return number;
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
    while (*p == u'0') {
        ++p;
    }
    number.digits = p;
    while (*p >= u'0' && *p <= u'9') {
        ++p;
    }
    number.count = static_cast<std::size_t>(p - number.digits);
    number.negative = negative && number.count != 0;
    return number;
}

int CompareFolderNumbers(const FolderNumber& a, const FolderNumber& b) noexcept {
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    // Same sign: the longer magnitude is the larger one, else the first digit that differs.
    int magnitude = 0;
    if (a.count != b.count) {
        magnitude = a.count < b.count ? -1 : 1;
    } else {
        for (std::size_t i = 0; i < a.count && magnitude == 0; ++i) {
            magnitude = a.digits[i] == b.digits[i] ? 0 : a.digits[i] < b.digits[i] ? -1 : 1;
        }
    }
    return a.negative ? -magnitude : magnitude;
}

int CompareListedNames(const char16_t* a, const char16_t* b) noexcept {
    int exact = 0;  // the first difference of the units as they are
    for (std::size_t i = 0;; ++i) {
        const char16_t left = AsciiUpper(a[i]);
        const char16_t right = AsciiUpper(b[i]);
        if (left != right) {
            return left < right ? -1 : 1;
        }
        if (exact == 0 && a[i] != b[i]) {
            exact = a[i] < b[i] ? -1 : 1;
        }
        if (a[i] == 0) {
            return exact;
        }
    }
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

        // The best folder so far: the choice depends on the names, never on the order in which
        // the platform lists them.
        std::u16string chosen;
        do {
            if (!entry.directory || !IsCommonLibsName(entry.name)) {
                continue;
            }
            if (folder.size() + std::char_traits<char16_t>::length(entry.name) + 1 >= platform::kMaxPath) {
                continue;  // could never be joined with the library's name in a path buffer
            }
            if (chosen.empty() || Beats(entry.name, chosen.c_str())) {
                chosen = entry.name;
            }
        } while (platform::FindNext(handle, &entry));

        if (chosen.empty()) {
            return platform::kErrorNotFound;
        }
        std::u16string path = folder + chosen;
        path += platform::kPathSeparator;
        result = std::move(path);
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
        LogWith(LogLevel::kError, u"commonlibs path failed : error %d : host executable folder not available",
                [] { return std::tuple(platform::LastError()); });
        return false;
    }
    const uint32_t code = FindNewestCommonLibsFolder(folder, path);
    if (code != platform::kErrorSuccess) {
        const char16_t* searched = folder;
        const char16_t* pattern = kCommonLibsPattern;
        Log(LogLevel::kError, u"commonlibs path failed : error %d : %s%s", code, searched, pattern);
        return false;
    }
    return true;
}

}  // namespace ks
