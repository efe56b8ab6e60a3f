// The standard output of a tool whose exit status tells a script what it printed: a script
// that reads nothing must not be told that all went well.
#pragma once

namespace kstools {

// False when the process was started with its standard output closed (as by `>&-`): whatever
// it printed would then go nowhere, or into the first file it opened (which takes the free
// descriptor).
// Implemented in os_posix.cpp and os_win32.cpp.
bool StandardOutputIsOpen();

// True when everything printed so far reached the standard output. Otherwise writes
// "<failure>: <why>" on the standard error (for example failure = "kshost: cannot write the
// output") and returns false.
bool OutputWritten(const char* failure);

}  // namespace kstools
