// The pure rules of paths that both builds share: how a path crosses between UTF-16 and the
// UTF-8 of a byte-named file system, the Windows namespaces outside the file system, and the
// wildcard of FindFirstFileW. posix.cpp and win32.cpp make the system calls around them.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace ks::platform {

// ---- the round trip of paths --------------------------------------------------------------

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

}  // namespace ks::platform
