// The path helpers whose rules are the same on both platforms but for the separator: those of
// PathAddBackslashW and PathAppendW, bounded by the given size (the shell's own functions
// assume MAX_PATH buffers). PathAppend does not canonicalise: "." and ".." stay as they are.
#include <cstring>

#include "platform/paths.h"

namespace ks::platform {
bool PathAddSeparator(char16_t* path, std::size_t size) noexcept {
    if (path == nullptr) {
        return false;
    }
    const std::size_t length = BoundedLength(path, size);
    if (length == size) {
        return false;  // not a terminated text within its buffer
    }
    if (length == 0 || path[length - 1] == kPathSeparator) {
        return true;
    }
    if (length + 2 > size) {
        return false;
    }
    path[length] = kPathSeparator;
    path[length + 1] = u'\0';
    return true;
}

bool PathAppend(char16_t* path, std::size_t size, const char16_t* name) noexcept {
    if (path == nullptr || name == nullptr) {
        return false;
    }
    const std::size_t length = BoundedLength(path, size);
    if (length == size) {
        return false;
    }
    while (*name == kPathSeparator) {
        ++name;
    }
    const std::size_t nameLength = Length(name);
    const bool separator = length > 0 && nameLength > 0 && path[length - 1] != kPathSeparator;
    const std::size_t total = length + (separator ? 1 : 0) + nameLength;
    if (total + 1 > size) {
        return false;
    }
    std::memmove(path + length + (separator ? 1 : 0), name, nameLength * sizeof(char16_t));
    if (separator) {
        path[length] = kPathSeparator;
    }
    path[total] = u'\0';
    return true;
}

namespace {

bool IsWindowsSeparator(char16_t unit) noexcept {
    return unit == u'\\' || unit == u'/';
}

}  // namespace

bool InDeviceNamespace(const char16_t* path) noexcept {
    if (path == nullptr) {
        return false;
    }
    const bool local = IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1]) &&
                       (path[2] == u'.' || path[2] == u'?') && IsWindowsSeparator(path[3]);
    const bool object = path[0] == u'\\' && path[1] == u'?' && path[2] == u'?' && path[3] == u'\\';
    if (!local && !object) {
        return false;
    }
    const char16_t* rest = path + 4;
    const auto letter = [](char16_t unit) {
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
    };
    const auto upper = [](char16_t unit) {
        return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
    };
    const bool drive =
        letter(rest[0]) && rest[1] == u':' && (rest[2] == u'\0' || IsWindowsSeparator(rest[2]));
    const bool unc = rest[0] != u'\0' && rest[1] != u'\0' && rest[2] != u'\0' && upper(rest[0]) == u'U' &&
                     upper(rest[1]) == u'N' && upper(rest[2]) == u'C' && IsWindowsSeparator(rest[3]);
    return !drive && !unc;
}

}  // namespace ks::platform
