// The file-size cap of the fault host on Linux.
#include <sys/resource.h>

#include <csignal>

#include "fault_support.h"

namespace ks::faults {

bool LimitFileSize(std::uint64_t bytes) noexcept {
    // A write past the cap raises SIGXFSZ, which ends the process unless ignored; ignored, the
    // write fails with EFBIG, which is the fault the log must live with.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
        return false;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace ks::faults
