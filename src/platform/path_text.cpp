// UTF-8 decoding and the rule that lets a path cross between UTF-16 and UTF-8 only when it
// comes back as itself. The Linux build names files in UTF-8; both builds test the rule.
#include "platform/algorithms.h"

namespace ks::platform {

// With out null this only counts the units needed. Otherwise it writes the longest prefix of whole
// characters that fits, which is how ExecutablePath fills a buffer too small for its path.
std::size_t DecodeUtf8(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    std::size_t written = 0;
    while (p != end) {
        const char32_t point = NextUtf8(p, end);
        const std::size_t units = point < 0x10000 ? 1 : 2;
        if (out != nullptr) {
            // written never exceeds outSize, so the subtraction cannot wrap. With one unit left, a
            // point from 0x10000 up needs two and ends the loop, so no surrogate pair is split.
            if (outSize - written < units) {
                break;
            }
            PutUtf16(point, out + written);
        }
        written += units;
    }
    return written;
}

bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p != end) {
        const unsigned char* const start = p;
        // U+FFFD stands for ill-formed input but may also be in the text itself, so only its own
        // encoding, EF BF BD, passes.
        if (NextUtf8(p, end) == kReplacementCharacter &&
            !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD)) {
            return false;
        }
    }
    return true;
}

bool HasUnpairedSurrogate(const char16_t* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            // Steps over the low half, which the next turn would otherwise take for an unpaired
            // one.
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
    // Must come before the conversion, which would turn the surrogate into U+FFFD without failing.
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
    // Measured first, so out is untouched on failure. The terminator needs a unit too: size 260
    // takes at most 259 units, and size 0 takes none. Ill-formed bytes are not refused here;
    // callers check them with IsWellFormedUtf8.
    const std::size_t units = DecodeUtf8(text, length, nullptr, 0);
    if (units >= size) {
        return false;
    }
    DecodeUtf8(text, length, out, units);
    out[units] = u'\0';
    return true;
}

}  // namespace ks::platform
