// The process's heap as a benchmark of loading sees it: a load that fills a fresh store pays
// for the memory the kernel has to hand it, page by page, unless the allocator kept pages from
// an earlier load. Whether it did depends on the allocator's own heuristics and on what else
// sits in the heap, so a benchmark that compares two loads starts each from the same state.
#pragma once

#include <cstdint>

namespace ks::bench {

// Makes the allocator keep the memory a program frees for its next allocations, whatever
// their size, instead of giving some of it back to the kernel by its own heuristics: every
// load then finds the memory of the one before, as the loads of one size in a loop do when
// nothing else is going on. Does nothing where the allocator has no such settings.
void KeepFreeMemory() noexcept;

// Gives the allocator's free memory back to the kernel, so that the next load finds the heap
// as a host process's first load of its configuration does. Does nothing where the allocator
// offers no such call.
void ReturnFreeMemory() noexcept;

// The page faults this thread has taken so far (that needed no reading from disk); 0 where
// the system does not count them.
uint64_t MinorFaults() noexcept;

}  // namespace ks::bench
