// The replacement of the global allocation functions: each form counts, then takes its memory
// from malloc. The client libraries loaded by a benchmark resolve operator new to these too, so
// a path's count includes what a library allocates on it; the ask benchmarks subtract the
// library's own count, measured on the direct call.
#include "counting_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constinit thread_local uint64_t t_allocations = 0;
constinit thread_local uint64_t t_frees = 0;
constinit thread_local uint64_t t_failAt = 0;  // the value of t_allocations that fails; 0: none
constinit std::atomic<uint64_t> g_allocations{0};

// Counts one allocation; false when it is the one to fail.
bool Count() noexcept {
    ++t_allocations;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (t_failAt != 0 && t_allocations == t_failAt) {
        t_failAt = 0;
        return false;
    }
    return true;
}

void* Allocate(std::size_t size) noexcept {
    return Count() ? std::malloc(size != 0 ? size : 1) : nullptr;
}

void Free(void* p) noexcept {
    if (p != nullptr) {
        ++t_frees;
    }
    std::free(p);
}

// The aligned forms take more from malloc and keep malloc's own pointer just before the block
// they hand out: one way on both builds (the Windows C runtime has no aligned_alloc).
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (!Count()) {
        return nullptr;
    }
    const auto align = static_cast<std::size_t>(alignment);
    if (size > SIZE_MAX - align - sizeof(void*)) {
        return nullptr;
    }
    void* raw = std::malloc(size + align + sizeof(void*));
    if (raw == nullptr) {
        return nullptr;
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    auto* block = reinterpret_cast<void**>((start + align - 1) / align * align);
    block[-1] = raw;
    return block;
}

void FreeAligned(void* p) noexcept {
    if (p != nullptr) {
        ++t_frees;
        std::free(static_cast<void**>(p)[-1]);
    }
}

}  // namespace

namespace ks::test {

uint64_t ThreadAllocations() noexcept {
    return t_allocations;
}

uint64_t ThreadFrees() noexcept {
    return t_frees;
}

uint64_t ProcessAllocations() noexcept {
    return g_allocations.load(std::memory_order_relaxed);
}

void FailThreadAllocation(uint64_t nth) noexcept {
    t_failAt = nth == 0 ? 0 : t_allocations + nth;
}

}  // namespace ks::test

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    if (void* p = Allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = AllocateAligned(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = AllocateAligned(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    FreeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(p);
}
