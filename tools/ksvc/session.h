// One session of the library: made by ksvelion_init, closed by ksvelion_uninit.
#pragma once

#include <kscloud/kscloud.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lookup_table.h"

namespace ksvc {

class Session {
public:
    // Takes the library's current defaults.
    Session(SessionHandle handle, std::shared_ptr<const LookupTable> table);

    // Whether the next ask fails on purpose, drawn from the session's own sequence.
    bool DrawFailure();

    const SessionHandle handle;
    // Null when the table file could not be read.
    const std::shared_ptr<const LookupTable> table;
    std::atomic<int32_t> latencyMs;
    std::atomic<int32_t> failurePercent;
    // Accepted asynchronous asks whose completion has not returned; guarded by the pool's lock.
    std::size_t pendingAsks = 0;

private:
    std::atomic<uint64_t> _random;
};

}  // namespace ksvc
