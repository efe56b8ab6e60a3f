// The search for the newest common-libs folder: numbered folders "commonlibs_<x>_<n>" beside
// the host executable that may hold the client library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ks {

// The wildcard pattern the search enumerates (16 units).
inline constexpr char16_t kCommonLibsPattern[] = u"commonlibs_?*_?*";

// A folder number, read the way the Windows runtime's _wtoi reads a number (leading white
// space skipped, an optional sign, then decimal digits up to the first other unit; no digits
// give 0) but kept exactly, however many digits it has: no two different numbers compare
// equal, and none saturates into a tie with the largest 32-bit one. It points into the text
// it was read from.
struct FolderNumber {
    bool negative;           // false for zero, whatever its sign
    const char16_t* digits;  // the significant digits, no leading zeros; none for zero
    std::size_t count;
};

// Reads text only up to its terminator; null reads as 0.
FolderNumber ParseFolderNumber(const char16_t* text) noexcept;

// Less than, equal to or greater than 0 as a's value is below, equal to or above b's.
int CompareFolderNumbers(const FolderNumber& a, const FolderNumber& b) noexcept;

// Less than, equal to or greater than 0 as name a comes before, with or after b in a folder
// listing of Windows (NTFS keeps names in order): unit by unit, ASCII letters in upper case.
// Names that differ only in the case of ASCII letters, which one Windows folder cannot hold
// both of, come in the order of their units as they are.
int CompareListedNames(const char16_t* a, const char16_t* b) noexcept;

// True when name has the shape the pattern asks for: "commonlibs_" (any case), at least one
// unit, a further underscore, at least one unit. The platform's wildcard matching decides
// first; this keeps the result the same wherever its dialect is looser.
bool IsCommonLibsName(const char16_t* name) noexcept;

// Looks in base (a folder, with or without its trailing separator) for sub-folders named
// after kCommonLibsPattern and sets result to the one whose number (after the last
// underscore) is greatest, as base + name + separator. Among equal numbers the name listed
// first by CompareListedNames wins, in whatever order the platform enumerates them. Returns
// 0, or leaves result untouched and returns:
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
