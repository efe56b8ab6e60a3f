// Counts every allocation made through the global operator new of the program that links the
// ks_counting_allocator objects, which replace all its forms; on request it makes one of them
// fail. Paths that must not allocate, and what they do when an allocation fails, are checked
// against it, in tests and benchmarks alike.
#pragma once

#include <cstdint>

namespace ks::test {

// Allocations made on the calling thread since it started.
uint64_t ThreadAllocations() noexcept;

// Frees of memory (null left out) made on the calling thread since it started.
uint64_t ThreadFrees() noexcept;

// Allocations made on every thread since the process started.
uint64_t ProcessAllocations() noexcept;

// Makes the calling thread's allocation number nth from now (from 1) fail, as when memory is
// out: the throwing forms throw std::bad_alloc, the others return null. 0 fails none.
void FailThreadAllocation(uint64_t nth) noexcept;

}  // namespace ks::test
