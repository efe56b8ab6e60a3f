#include "texts.h"

#include "ksvc_options.h"

namespace ksvc {

const char* Text(int32_t code) noexcept {
    switch (code) {
        case KSVC_OK:
            return "success";
        case KSVC_STATUS_NOT_FOUND:
            return "not found";
        case KSVC_E_INVALID_ARGUMENT:
            return "invalid argument";
        case KSVC_E_BAD_HANDLE:
            return "not an open session handle";
        case KSVC_E_UNKNOWN_SERVICE:
            return "unknown service";
        case KSVC_E_TIMEOUT:
            return "timed out";
        case KSVC_E_CLOUD_FAILURE:
            return "the cloud failed to answer";
        case KSVC_E_UNKNOWN_OPTION:
            return "unknown option";
        case KSVC_E_BAD_OPTION_VALUE:
            return "option value out of range";
        case KSVC_E_NO_RESOURCES:
            return "out of memory or threads";
        case KSVC_E_NO_TABLE:
            return "lookup table not readable";
        case KSVC_E_IN_COMPLETION:
            return "not allowed inside a completion";
        default:
            return "unknown code";
    }
}

}  // namespace ksvc
