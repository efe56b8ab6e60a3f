// UTF-8 of a test's UTF-16 text, converted as the module converts it (an unpaired surrogate
// becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ks::test {

inline std::string Utf8(std::u16string_view text) {
    std::string bytes(platform::Utf16ToUtf8(text.data(), text.size(), nullptr, 0), '\0');
    platform::Utf16ToUtf8(text.data(), text.size(), bytes.data(), bytes.size());
    return bytes;
}

}  // namespace ks::test
