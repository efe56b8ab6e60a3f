// A test's text in the other encoding, converted as the module converts it (an unpaired
// surrogate or an ill-formed byte becomes U+FFFD: the platform layer's whole-text helpers),
// and paths as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ks::test {

using platform::Utf16;
using platform::Utf8;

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
