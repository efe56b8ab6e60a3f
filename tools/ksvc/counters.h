// The library's process-wide values that need no lock: the defaults that new sessions take and
// the counters that hosts and tests read to see that nothing leaks. All are constant-initialised,
// so loading the library runs nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace ksref {

struct Defaults {
    static constinit inline std::atomic<int32_t> latencyMs{0};
    static constinit inline std::atomic<int32_t> failurePercent{0};
};

struct Counters {
    static constinit inline std::atomic<int64_t> asksServed{0};
    static constinit inline std::atomic<int64_t> asksFailed{0};
    static constinit inline std::atomic<int64_t> pushes{0};
};

}  // namespace ksref
