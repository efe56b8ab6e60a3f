// What the fault host needs of the operating system beyond the module's platform layer.
// Implemented in support_posix.cpp and support_win32.cpp.
#pragma once

#include <cstdint>

namespace ks::faults {

// Caps the size of every file this process writes at bytes, a write past the cap failing
// instead of ending the process. False where the platform has no such cap for a process.
bool LimitFileSize(std::uint64_t bytes) noexcept;

}  // namespace ks::faults
