// What kind of path a configured folder is, by the rules of the system the module runs on.
// Windows has more than absolute and relative: a drive's own current folder ("C:logs"), the
// current drive's root ("\logs"), and names that are devices wherever they stand ("NUL",
// "COM1", "C:\logs\COM1").
#pragma once

#include <string>
#include <string_view>

namespace kshost {

enum class PathKind {
    kAbsolute,       // "/var/log", "C:\logs", "\\server\share\logs", "\\?\C:\logs", "\\.\C:\logs"
    kRelative,       // from the current folder: "logs", "..\logs"
    kDriveRelative,  // from the current folder of that drive: "C:logs"
    kRootRelative,   // from the root of the current drive: "\logs"
    kDevice,         // a component is a device name, or the path names a device ("\\.\COM1")
};

struct PathClass {
    PathKind kind;
    std::u16string device;  // kDevice: the component that names it, as written
};

// windows: the rules of Windows paths (both separators); otherwise of POSIX paths.
PathClass ClassifyPath(std::u16string_view path, bool windows);

}  // namespace kshost
