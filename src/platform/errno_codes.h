// The Windows code that each errno value stands for.
#pragma once

#include <cstdint>

namespace ks::platform {

// The Windows code for an errno value. missing is the code for ENOENT, which Windows splits
// into "file not found" (2) and "path not found" (3) depending on the operation.
uint32_t FromErrno(int error, uint32_t missing) noexcept;

}  // namespace ks::platform
