// Counts every allocation made through the global operator new of the benchmark executable,
// which replaces all its forms. Paths that must not allocate are checked against it.
#pragma once

#include <cstdint>

namespace ks::bench {

// Allocations made on the calling thread since it started.
uint64_t ThreadAllocations() noexcept;

// Allocations made on every thread since the process started.
uint64_t ProcessAllocations() noexcept;

}  // namespace ks::bench
