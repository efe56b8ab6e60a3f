// The time left to a deadline, for the waits of the os_* files.
#pragma once

#include <chrono>

namespace kstools {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until deadline; 0 once it has passed.
inline int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace kstools
