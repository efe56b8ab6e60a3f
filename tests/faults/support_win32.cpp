// The file-size cap of the fault host on Windows, which has none for a process.
#include "fault_support.h"

namespace ks::faults {

bool LimitFileSize(std::uint64_t) noexcept {
    return false;
}

}  // namespace ks::faults
