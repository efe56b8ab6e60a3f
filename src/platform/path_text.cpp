// UTF-8 decoding and the rule that lets a path cross between UTF-16 and UTF-8 only when it
// comes back as itself. The Linux build names files in UTF-8; both builds test the rule.
#include "platform/algorithms.h"

namespace ks::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads one code point of UTF-8 at bytes[*index] and advances the index. An ill-formed
// sequence reads as U+FFFD and consumes its longest valid beginning (at least one byte), so
// that the byte which broke it starts the next code point.
char32_t NextUtf8(const unsigned char* bytes, std::size_t length, std::size_t* index) noexcept {
    const unsigned char lead = bytes[(*index)++];
    if (lead < 0x80) {
        return lead;
    }
    std::size_t trail;
    char32_t point;
    unsigned char low = 0x80;   // the range of the first trail byte, which rules out overlong
    unsigned char high = 0xBF;  // forms, surrogates and points above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacement;
    }
    for (std::size_t i = 0; i < trail; ++i) {
        if (*index >= length || bytes[*index] < low || bytes[*index] > high) {
            return kReplacement;
        }
        point = (point << 6) | (bytes[(*index)++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return point;
}

}  // namespace

std::size_t DecodeUtf8(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    std::size_t index = 0;
    while (index < length) {
        const char32_t point = NextUtf8(bytes, length, &index);
        const std::size_t units = point < 0x10000 ? 1 : 2;
        if (out != nullptr) {
            if (outSize - written < units) {
                break;
            }
            if (units == 1) {
                out[written] = static_cast<char16_t>(point);
            } else {
                out[written] = static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
                out[written + 1] = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
            }
        }
        written += units;
    }
    return written;
}

bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t index = 0;
    while (index < length) {
        const std::size_t start = index;
        if (NextUtf8(bytes, length, &index) == kReplacement &&
            !(index - start == 3 && bytes[start] == 0xEF && bytes[start + 1] == 0xBF &&
              bytes[start + 2] == 0xBD)) {
            return false;
        }
    }
    return true;
}

bool HasUnpairedSurrogate(const char16_t* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            return true;
        }
    }
    return false;
}

bool ToNativePath(const char16_t* path, char (&out)[kUtf8PathSize]) noexcept {
    if (path == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::size_t length = BoundedLength(path, kMaxPath);
    if (length >= kMaxPath) {
        SetLastError(kErrorFilenameExcedRange);
        return false;
    }
    if (HasUnpairedSurrogate(path, length)) {
        SetLastError(kErrorNoUnicodeTranslation);
        return false;
    }
    // Always fits: the buffer is sized for the longest path.
    const std::size_t bytes = Utf16ToUtf8(path, length, out, sizeof out - 1);
    out[bytes] = '\0';
    return true;
}

bool FromNative(const char* text, std::size_t length, char16_t* out, std::size_t size) noexcept {
    const std::size_t units = DecodeUtf8(text, length, nullptr, 0);
    if (units >= size) {
        return false;
    }
    DecodeUtf8(text, length, out, units);
    out[units] = u'\0';
    return true;
}

}  // namespace ks::platform
