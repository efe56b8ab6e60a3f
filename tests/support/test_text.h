// A test's text in the other encoding, converted as the module converts it (an unpaired
// surrogate or an ill-formed byte becomes U+FFFD), and paths as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ks::test {

inline std::string Utf8(std::u16string_view text) {
    std::string bytes(platform::Utf16ToUtf8(text.data(), text.size(), nullptr, 0), '\0');
    platform::Utf16ToUtf8(text.data(), text.size(), bytes.data(), bytes.size());
    return bytes;
}

inline std::u16string Utf16(std::string_view bytes) {
    std::u16string text(platform::Utf8ToUtf16(bytes.data(), bytes.size(), nullptr, 0), u'\0');
    platform::Utf8ToUtf16(bytes.data(), bytes.size(), text.data(), text.size());
    return text;
}

// A path as UTF-8 text (a word of a child's command line, a value of a configuration file),
// and back.
inline std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path Utf8Path(std::string_view bytes) {
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

}  // namespace ks::test
