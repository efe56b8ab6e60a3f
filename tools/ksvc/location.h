// Where the library's own file lies: the lookup table ships beside it, wherever the host found
// the library (beside the host, in a common-libs folder, ...).
#pragma once

#include <filesystem>

namespace ksref {

// The folder that holds this library's file (not the host executable's), or an empty path when
// the system cannot tell.
std::filesystem::path LibraryFolder();

}  // namespace ksref
