// Where the module reads the host's configuration and writes its log: the paths Cloud::Init
// builds, in one place, so that a tool can tell what the module will do without loading it.
#pragma once

#include "platform/platform.h"

namespace ks {

// The log file's name inside its folder.
inline constexpr char16_t kLogFileName[] = u"cloud-srv.log";

// The configuration file: CommonAppData, "Kestrune", "kshost.ini". False, path empty, when
// CommonAppData cannot be had or the joined path does not fit: a relative path would read
// whatever the current folder holds. Sets no last error of its own (Init's result may be
// the one a later step leaves).
bool ConfigFilePath(char16_t (&path)[platform::kMaxPath]) noexcept;

// Where the log file's path came from.
enum class LogPathSource {
    kDumpDir,         // "dump.dir" (an empty value too) and the file name
    kDefault,         // no "dump.dir": CommonAppData, "Kestrune", "Logs" and the file name
    kDumpDirTooLong,  // "dump.dir" leaves no room for the file name: the default instead
    kNone,            // the default was needed and cannot be had (path empty)
    kDumpDirNotText,  // "dump.dir" holds U+FFFD: no file at all (path empty)
};

// The log file's path for the value of "dump.dir" (null when the configuration has no such
// key). The value is used as it is: a relative one stays relative, and an empty one gives the
// bare file name. U+FFFD is what the configuration's reader makes of bytes it cannot read as
// text (on Linux, bytes that are no UTF-8): such a value would name another folder, which the
// log would make and write, so it names none.
LogPathSource LogFilePath(const char16_t* dumpDir, char16_t (&path)[platform::kMaxPath]) noexcept;

}  // namespace ks
