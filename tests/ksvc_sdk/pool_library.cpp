// A library on the client SDK with a synchronous ask only: the SDK serves its asynchronous
// asks on its worker pool, over its own copy of the request. Library options 1 and 2 read the
// pool's running threads and pending asks.
#include <kscloud/ksvc.hpp>

#include <vector>

#include "sdk_test_library.h"

namespace {

class PoolSession {
public:
    int32_t Ask(const ksvc::Request& request, ksvc::Response& response) {
        if (request.service() == "refuse") {
            return kSdkTestRefused;
        }
        std::vector<ksvc::Bytes> answers(request.begin(), request.end());
        answers.emplace_back(request.service());
        response = ksvc::Response::Make(request.timeout(), answers);
        return 0;
    }

    static int32_t GetLibraryOption(intptr_t option, intptr_t& value) {
        switch (option) {
            case kSdkTestRunningOption:
                value = static_cast<intptr_t>(ksvc::Pool::Running());
                return 0;
            case kSdkTestPendingOption:
                value = static_cast<intptr_t>(ksvc::Pool::Pending());
                return 0;
            default:
                return KSVC_SDK_E_UNKNOWN_OPTION;
        }
    }
};

}  // namespace

KSVC_LIBRARY(PoolSession)
