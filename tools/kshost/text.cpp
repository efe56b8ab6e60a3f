#include "text.h"

#include <algorithm>

namespace kshost {

namespace {

// Tab is the one exception below 0x20. Line feeds and carriage returns count as controls, so an
// answer of several lines is not taken as text.
bool IsControl(char32_t point) {
    return (point < 0x20 && point != u'\t') || (point >= 0x7F && point < 0xA0);
}

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    // Bytes typed as char8_t are read as UTF-8. From a plain std::string Windows would take them
    // in its own code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::optional<AnswerText> ReadAsText(std::string_view bytes) {
    // UTF-16LE with its terminator: an even length ending in a two-byte zero.
    if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[bytes.size() - 1] == '\0' &&
        bytes[bytes.size() - 2] == '\0') {
        std::u16string units;
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        // Paired surrogates are one point above the controls; their halves are tested alone.
        if (!ks::platform::HasUnpairedSurrogate(units.data(), units.size()) &&
            std::none_of(units.begin(), units.end(), [](char16_t unit) { return IsControl(unit); })) {
            return AnswerText{true, Utf8(units)};
        }
    }
    std::string_view text = bytes;
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    if (!ks::platform::IsWellFormedUtf8(text.data(), text.size())) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        if (IsControl(ks::platform::NextUtf8(p, end))) {
            return std::nullopt;
        }
    }
    return AnswerText{false, std::string(text)};
}

}  // namespace kshost
