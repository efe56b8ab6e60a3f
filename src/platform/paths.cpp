// The path helpers whose rules are the same on both platforms but for the separator: those of
// PathAddBackslashW and PathAppendW, bounded by the given size (the shell's own functions
// assume MAX_PATH buffers). PathAppend does not canonicalise: "." and ".." stay as they are.
#include <cstring>

#include "platform/algorithms.h"
#include "platform/platform.h"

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

}  // namespace ks::platform
