#include "session.h"

#include "counters.h"

namespace ksvc {

namespace {

constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15u;

// splitmix64's output function: a well-mixed value from each step of a Weyl sequence.
uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

Session::Session(SessionHandle handle_, std::shared_ptr<const LookupTable> table_)
    : handle(handle_),
      table(std::move(table_)),
      latencyMs(Defaults::latencyMs.load()),
      failurePercent(Defaults::failurePercent.load()),
      _random(handle_) {}

bool Session::DrawFailure() {
    const int32_t percent = failurePercent.load(std::memory_order_relaxed);
    if (percent <= 0) {
        return false;
    }
    const uint64_t draw = Mix(_random.fetch_add(kGoldenGamma, std::memory_order_relaxed) + kGoldenGamma);
    return draw % 100 < static_cast<uint64_t>(percent);
}

}  // namespace ksvc
