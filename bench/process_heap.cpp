#include "process_heap.h"

#include <climits>

#include <malloc.h>
#include <sys/resource.h>

namespace ks::bench {

void KeepFreeMemory() noexcept {
    // Blocks up to the largest threshold the allocator accepts come from its heap, and the top
    // of the heap is never trimmed on a free.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void ReturnFreeMemory() noexcept {
    malloc_trim(0);
}

uint64_t MinorFaults() noexcept {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        return static_cast<uint64_t>(usage.ru_minflt);
    }
    return 0;
}

}  // namespace ks::bench
