// The Windows code that each errno value stands for, the one map of the Linux build's file
// operations. Built on both targets: the C library of either has the values.
#include <cerrno>

#include "platform/errno_codes.h"
#include "platform/platform.h"

namespace ks::platform {

uint32_t FromErrno(int error, uint32_t missing) noexcept {
    switch (error) {
        case ENOENT:
            return missing;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EROFS:
            return kErrorWriteProtect;
        case ENOSPC:
#if defined(EDQUOT)
        case EDQUOT:
#endif
            return kErrorDiskFull;
        case EINVAL:
            return kErrorInvalidParameter;
        case ELOOP:
            return kErrorCantResolveFilename;
        case EWOULDBLOCK:
        case EBUSY:
        case ETXTBSY:
            return kErrorSharingViolation;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace ks::platform
