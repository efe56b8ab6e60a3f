// The pure rules behind the platform layer: no system call, built for both targets, so that
// each is tested on both and, where Windows has the same rule, checked against it under Wine.
// posix.cpp and win32.cpp make the system calls around them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace ks::platform {

// Windows codes that only the Linux build produces, from errno values.
enum : uint32_t {
    kErrorTooManyOpenFiles = 4,
    kErrorInvalidHandle = 6,
    kErrorWriteProtect = 19,
    kErrorGenFailure = 31,
    kErrorDiskFull = 112,
    kErrorBadPathname = 161,
    kErrorCantResolveFilename = 1921,
};

// The Windows code for an errno value. missing is the code for ENOENT, which Windows splits
// into "file not found" (2) and "path not found" (3) depending on the operation.
uint32_t FromErrno(int error, uint32_t missing) noexcept;

inline std::size_t Length(const char16_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

// The length of a terminated text within size units, or size when no terminator is there.
inline std::size_t BoundedLength(const char16_t* text, std::size_t size) noexcept {
    std::size_t length = 0;
    while (length < size && text[length] != u'\0') {
        ++length;
    }
    return length;
}

// ---- cache hints ----------------------------------------------------------------------------

// Cache hints for the loops over a large file's lines, whose data has left the processor's
// caches by the time it is read again or whose fresh memory is not in them yet: the memory at
// address + offset is fetched ahead of its use. A hint never faults, so the address may lie
// past the end of a block; nothing is read or written.
inline void PrefetchForWrite(const void* address, std::size_t offset) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(address) + offset), 1);
}

// The same for reading bytes from begin on, at most kPrefetchRangeLimit of them: a range much
// larger than the caches would only push out what it was fetched beside.
inline constexpr std::size_t kPrefetchRangeLimit = 32 * 1024;
inline void PrefetchRange(const void* begin, std::size_t bytes) noexcept {
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const std::size_t length = bytes < kPrefetchRangeLimit ? bytes : kPrefetchRangeLimit;
    for (std::size_t at = 0; at < length; at += 64) {
        __builtin_prefetch(reinterpret_cast<const void*>(first + at), 0);
    }
}

// ---- UTF-8 decoding and the round trip of paths -------------------------------------------

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool IsHighSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Writes a code point as UTF-16 at out (a surrogate pair from U+10000 on) and returns the end
// of what it wrote.
inline char16_t* PutUtf16(char32_t point, char16_t* out) noexcept {
    if (point < 0x10000) {
        *out++ = static_cast<char16_t>(point);
    } else {
        point -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (point >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
    return out;
}

// Decodes the code point of UTF-8 at p, which is before end, and moves p past it. Each maximal
// ill-formed part reads as one U+FFFD (the Windows converter's rule): it consumes the longest
// beginning of a valid sequence there (at least one byte), so that the byte which broke it
// starts the next code point. Inline: the log's formatter decodes every narrow text with it.
inline char32_t NextUtf8(const unsigned char*& p, const unsigned char* end) noexcept {
    const unsigned lead = *p++;
    if (lead < 0x80) {
        return lead;
    }
    int trail = 0;
    char32_t point = 0;
    unsigned low = 0x80;   // the range of the first trail byte, which rules out overlong forms,
    unsigned high = 0xBF;  // surrogates and points above U+10FFFF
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
        return kReplacementCharacter;
    }
    for (; trail > 0; --trail) {
        if (p == end || *p < low || *p > high) {
            return kReplacementCharacter;
        }
        point = (point << 6) | (*p++ & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return point;
}

// Decodes as many whole code points of text as fit in outSize units (all when out is null)
// and returns the units they take. Each maximal ill-formed part becomes one U+FFFD.
std::size_t DecodeUtf8(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept;
// Whether bytes are UTF-8 throughout, so that they come back as themselves from UTF-16. A
// path that is not names a file that no UTF-16 text can name: decoded, it would come back as
// the bytes of some other path.
bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept;
// Whether UTF-16 text holds a surrogate without its other half, which no UTF-8 path can name.
bool HasUnpairedSurrogate(const char16_t* text, std::size_t length) noexcept;

// A UTF-16 path of kMaxPath - 1 units takes at most three bytes per unit in UTF-8 (a
// surrogate pair, two units, takes four), plus the terminator.
inline constexpr std::size_t kUtf8PathSize = (kMaxPath - 1) * 3 + 1;

// A path as a byte-named file system takes it: UTF-8, terminated. Paths of kMaxPath units or
// more are refused with 206 (ERROR_FILENAME_EXCED_RANGE), as the Windows calls refuse them, and
// paths with a surrogate out of its pair with 1113: as U+FFFD they would name another file.
// False with the last error set.
bool ToNativePath(const char16_t* path, char (&out)[kUtf8PathSize]) noexcept;
// A UTF-8 text into a terminated UTF-16 buffer; false when it does not fit. Bytes that are no
// UTF-8 decode with U+FFFD: check them first when the text is a path.
bool FromNative(const char* text, std::size_t length, char16_t* out, std::size_t size) noexcept;

// ---- Windows paths outside the file system ------------------------------------------------

// Whether a Windows path starts in a namespace of devices and pipes: "\\.\", "\\?\" (with
// either separator) or "\??\" followed by anything but a drive ("C:" and a separator, or the
// end) or "UNC" and a separator. "\\.\pipe\x" is a pipe any local user may serve, and
// "\\?\GLOBALROOT\..." any device; "\\?\C:\..." is a file path written longhand.
bool InDeviceNamespace(const char16_t* path) noexcept;

// ---- the wildcard of FindFirstFileW -------------------------------------------------------

// Windows wildcard matching over UTF-16 units: '?' is exactly one unit, '*' any run of units,
// ASCII letters compare without regard to case.
bool WildcardMatch(const char16_t* pattern, const char16_t* name) noexcept;

// ---- loadable modules ---------------------------------------------------------------------

// The bytes of an ELF file header for this build's word size.
inline constexpr std::size_t kElfHeaderSize = sizeof(void*) == 8 ? 64 : 52;
// Whether the first size bytes of a file are the header of an ELF shared object that this
// process could load: the magic, this word size, a shared object's type and, on the machines
// known here, this machine. dlopen names the other cases in ways that LoadLibraryW's 193 covers.
bool IsLoadableElf(const unsigned char* bytes, std::size_t size) noexcept;
// The Windows code for a failed dlopen, read from the dynamic loader's message: a symbol that
// cannot be bound (127), a file that is no loadable object (193), else a module (the file or
// one of its dependencies) that is not there (126). A message the loader's translation hides,
// or none, reads as 126.
uint32_t LoaderFailure(const char* message) noexcept;

}  // namespace ks::platform
