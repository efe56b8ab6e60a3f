/*
 * Converts between UTF-8, UTF-16 and paths, and decides whether the bytes of an answer can be
 * shown as text. DecodeUtf8 is the strict core: Utf8ToUtf16 and ReadAsText walk their input with
 * it and give up at the first malformed sequence instead of replacing it. ReadAsText tries
 * UTF-16LE before UTF-8, and the two cannot both match, since input ending in two zeros keeps one
 * after the UTF-8 branch strips its terminator and is then refused as a control character.
 */
#include "text.h"

#include "platform/platform.h"

namespace kshost {

namespace {

// Decodes one code point at text[i], advancing i; nothing on a malformed sequence (overlong
// forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
    // The caller must make sure that i is below text.size(), as the first byte is read without a
    // test.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int more = 0;
    char32_t point = 0;
    // The smallest value that needs this many bytes. C0 80 decodes to 0, which is below 0x80, so
    // the overlong form is refused.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, point = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
    // Input that breaks off is caught before reading past its end.
    for (int k = 0; k < more; ++k) {
        if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        point = (point << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return std::nullopt;
    }
    return point;
}

// Tab is the one exception below 0x20. Line feeds and carriage returns count as controls, so an
// answer of several lines is not taken as text.
bool IsControl(char32_t point) {
    return (point < 0x20 && point != u'\t') || (point >= 0x7F && point < 0xA0);
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
    std::u16string utf16;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::optional<char32_t> point = DecodeUtf8(utf8, i);
        if (!point) {
            return std::nullopt;
        }
        if (*point < 0x10000) {
            utf16.push_back(static_cast<char16_t>(*point));
        } else {
            // Splits a point above U+FFFF into a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper bits give D83D and lower ten bits DE00.
            const char32_t rest = *point - 0x10000;
            utf16.push_back(static_cast<char16_t>(0xD800 + (rest >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + (rest & 0x3FF)));
        }
    }
    return utf16;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // The first call, without a buffer, asks for the size; the second fills a string of just that
    // length.
    const std::size_t size = ks::platform::Utf16ToUtf8(utf16.data(), utf16.size(), nullptr, 0);
    std::string utf8(size, '\0');
    if (size != 0) {
        ks::platform::Utf16ToUtf8(utf16.data(), utf16.size(), utf8.data(), utf8.size());
    }
    return utf8;
}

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
        // Stops short of the last two bytes, so the terminator is left out: 41 00 00 00 gives the
        // single unit 0x0041. The casts to unsigned char prevent sign extension.
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        bool readable = true;
        for (std::size_t i = 0; i < units.size() && readable; ++i) {
            const char16_t unit = units[i];
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate needs a low one right after it, and the extra step of i skips
                // that partner. A low one met on its own fails in the other branch, as does a zero
                // unit inside the text.
                readable = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
                ++i;
            } else {
                readable = !(unit >= 0xDC00 && unit <= 0xDFFF) && !IsControl(unit);
            }
        }
        if (readable) {
            return AnswerText{true, Utf16ToUtf8(units)};
        }
    }
    std::string_view text = bytes;
    if (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    // Decodes only to validate; the original bytes are returned. Empty input passes and gives an
    // empty narrow text.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::optional<char32_t> point = DecodeUtf8(text, i);
        if (!point || IsControl(*point)) {
            return std::nullopt;
        }
    }
    return AnswerText{false, std::string(text)};
}

}  // namespace kshost
