/*
 * Converts in two passes, the first asking for the size and the second filling a string of that
 * size; a zero from either yields an empty string.
 */
#include "session/utf8.h"

#include <string>

#include "platform/platform.h"

namespace ks {

std::string ToUtf8(const char16_t* text) {
    const std::size_t units = std::char_traits<char16_t>::length(text);
    if (units == 0) {
        return {};
    }
    const std::size_t needed = platform::Utf16ToUtf8(text, units, nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::string utf8(needed, '\0');
    const std::size_t written = platform::Utf16ToUtf8(text, units, utf8.data(), utf8.size());
    if (written == 0) {
        return {};
    }
    utf8.resize(written);
    return utf8;
}

}  // namespace ks
