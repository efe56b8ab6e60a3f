// The rule that lets a path cross between UTF-16 and UTF-8 only when it comes back as itself.
// The Linux build names files in UTF-8; both builds test the rule.
#include "platform/paths.h"

namespace ks::platform {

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
