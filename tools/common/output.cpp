#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kstools {

bool OutputWritten(const char* failure) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) {
        return true;
    }
    std::fprintf(stderr, "%s: %s\n", failure,
                 !flushed && error != 0 ? std::strerror(error) : "a write to the standard output failed");
    return false;
}

}  // namespace kstools
