// The search for the newest common-libs folder: numbered folders "commonlibs_<x>_<n>" beside
// the host executable that may hold the client library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ks {

// The wildcard pattern the search enumerates (16 units).
inline constexpr char16_t kCommonLibsPattern[] = u"commonlibs_?*_?*";

// Reads a folder number the way the Windows runtime's _wtoi reads a number: leading white
// space skipped, an optional sign, then decimal digits up to the first other unit; no digits
// give 0. A value beyond the 32-bit range saturates at INT32_MAX or INT32_MIN. Reads text
// only up to its terminator.
int32_t ParseFolderNumber(const char16_t* text) noexcept;

// True when name has the shape the pattern asks for: "commonlibs_" (any case), at least one
// unit, a further underscore, at least one unit. The platform's wildcard matching decides
// first; this keeps the result the same wherever its dialect is looser.
bool IsCommonLibsName(const char16_t* name) noexcept;

// Looks in base (a folder, with or without its trailing separator) for sub-folders named
// after kCommonLibsPattern and sets result to the one whose number (after the last
// underscore) is greatest, as base + name + separator. Among equal numbers the first one
// the enumeration yields wins. Returns 0, or leaves result untouched and returns:
//   the platform's code when the enumeration cannot start (2 nothing matches, 3 no folder),
//   3 for an empty base (nothing is enumerated),
//   206 when base and the pattern do not fit a path buffer,
//   1168 when no matching entry is a folder whose path fits a path buffer,
//   8 when memory runs out.
uint32_t FindNewestCommonLibsFolder(const char16_t* base, std::u16string& result) noexcept;

// Writes the host executable's folder, ending in a separator, into folder. False, with folder
// empty and the last error set, when the path cannot be had or does not fit (206): a cut path
// would name some other folder.
bool ExecutableFolder(char16_t (&folder)[platform::kMaxPath]) noexcept;

// The newest common-libs folder beside the host executable (ending in a separator); true
// when one was found. A failure is logged (level 3) and leaves path untouched.
bool GetCommonLibsPath(std::u16string& path) noexcept;

}  // namespace ks
