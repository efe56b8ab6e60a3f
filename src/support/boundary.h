// Nothing thrown inside the module may cross into the host or into the client library: every
// export, interface slot and completion runs its body through Guarded, which turns any
// exception (an allocation failure included) into the slot's own failure value.
#pragma once

#include <utility>

namespace ks {

template <class Result, class Body>
Result Guarded(Result onFailure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onFailure;
    }
}

// For slots without a result.
template <class Body>
void Guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace ks
