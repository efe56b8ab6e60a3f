// The log file's own rules on top of the platform's file calls: the UTF-8 byte-order mark of a
// new or empty file, and taking back the end of a write cut short.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace ks {

// Opens the log file as platform::OpenLogFile does and gives a new or empty one the UTF-8
// byte-order mark. Null on failure, with the last error of the call that failed; a mark that
// could not be written whole is taken back, so that the file stays empty.
platform::LogFile* OpenLogFile(const char16_t* path) noexcept;

// Removes the last bytes of the file (all of it when it is shorter), so that a write cut short
// leaves no part of a line.
bool CutLogFile(platform::LogFile* file, std::size_t bytes) noexcept;

}  // namespace ks
