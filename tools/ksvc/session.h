// One session of the reference library, the class the client SDK makes a library of: the
// services, the artificial latency and failures, and the options.
#pragma once

#include <kscloud/ksvc.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include "ksvc_options.h"
#include "lookup_table.h"
#include "services.h"

namespace ksref {

class Session {
public:
    Session();

    // Reads the lookup table beside the library; a session without one still echoes.
    int32_t Open();
    int32_t Ask(const ksvc::Request& request, ksvc::Response& response);
    int32_t AskAsync(const ksvc::Request& request, ksvc::Completion& done);
    int32_t Push(const ksvc::Request& request);
    int32_t SetOption(intptr_t option, intptr_t value, intptr_t extra);
    int32_t GetOption(intptr_t option, intptr_t& value);

    // With handle 0: the defaults of later sessions, the pool's size and the counters.
    static int32_t SetLibraryOption(intptr_t option, intptr_t value, intptr_t extra);
    static int32_t GetLibraryOption(intptr_t option, intptr_t& value);

    static constexpr ksvc::CodeText kTexts[] = {
        {KSVC_OK, "success"},
        {KSVC_STATUS_NOT_FOUND, "not found"},
        {KSVC_E_INVALID_ARGUMENT, "invalid argument"},
        {KSVC_E_BAD_HANDLE, "not an open session handle"},
        {KSVC_E_UNKNOWN_SERVICE, "unknown service"},
        {KSVC_E_TIMEOUT, "timed out"},
        {KSVC_E_CLOUD_FAILURE, "the cloud failed to answer"},
        {KSVC_E_UNKNOWN_OPTION, "unknown option"},
        {KSVC_E_BAD_OPTION_VALUE, "option value out of range"},
        {KSVC_E_NO_RESOURCES, "out of memory or threads"},
        {KSVC_E_NO_TABLE, "lookup table not readable"},
        {KSVC_E_IN_COMPLETION, "not allowed inside a completion"},
    };
    static constexpr ksvc::Codes kCodes{KSVC_E_INVALID_ARGUMENT, KSVC_E_BAD_HANDLE,     KSVC_E_NO_RESOURCES,
                                        KSVC_E_NO_RESOURCES,     KSVC_E_UNKNOWN_OPTION, KSVC_E_IN_COMPLETION};

private:
    struct Plan;
    // The checks every form of asking makes before it accepts a request; KSVC_OK or the code.
    int32_t Accept(const ksvc::Request& request, Service& service) const;
    Plan MakePlan(int32_t timeout);
    // Whether the next ask fails on purpose, drawn from the session's own sequence.
    bool DrawFailure();

    // Null when the table file could not be read.
    std::unique_ptr<const LookupTable> _table;
    std::atomic<int32_t> _latencyMs;
    std::atomic<int32_t> _failurePercent;
    std::atomic<uint64_t> _random;
};

}  // namespace ksref
