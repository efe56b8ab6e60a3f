// Where the library's own file lies: the lookup table ships beside it, wherever the host found
// the library (beside the host, in a common-libs folder, ...).
#pragma once

#include <cstdio>

namespace ksref {

// Opens the file name (plain ASCII) in the folder that holds this library's file (not the host
// executable's) for reading, or gives null. Through the C runtime's stdio: the C++ runtime's
// streams and paths would take a thread-local-storage index for good in each load on Windows.
std::FILE* OpenBesideLibrary(const char* name);

}  // namespace ksref
