#include "process_heap.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

namespace ks::bench {

void KeepFreeMemory() noexcept {
#if defined(__GLIBC__)
    // Blocks up to the largest threshold the allocator accepts come from its heap, and the top
    // of the heap is never trimmed on a free.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

void ReturnFreeMemory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

uint64_t MinorFaults() noexcept {
#if defined(__GLIBC__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        return static_cast<uint64_t>(usage.ru_minflt);
    }
#endif
    return 0;
}

}  // namespace ks::bench
