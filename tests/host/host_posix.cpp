// The file-size cap and the folder modes of the test host on Linux.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "host_os.h"

namespace ks::host {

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

std::string FolderMode(const std::filesystem::path& folder) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        return "";
    }
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

}  // namespace ks::host
