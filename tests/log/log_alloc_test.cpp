// Print allocates nothing: this test program counts every allocation made through the global
// operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "log/dump_log.h"
#include "log/log_test_util.h"
#include "test_support.h"

namespace {

std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}

// Out of line, so that the compiler does not take a delete inlined into a new-expression for
// a free of memory that new returned.
[[gnu::noinline]] void Release(void* p) noexcept {
    std::free(p);
}

}  // namespace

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
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

namespace ks {
namespace {

int* volatile g_escape = nullptr;

TEST(LogAllocationTest, PrintAllocatesNothing) {
    // The counter sees allocations at all.
    const long probe = g_allocations;
    g_escape = new int(7);
    delete g_escape;
    ASSERT_EQ(g_allocations - probe, 1);

    test::TempDir dir;
    ASSERT_NE(test::MakeLog(kDumpConsole | kDumpDebugger | kDumpFile, dir.path() / "logs" / "cloud-srv.log"),
              nullptr);
    Log(5, u"opening the file");
    const std::u16string longText(400, u'x');
    const long before = g_allocations;
    for (int i = 0; i < 20; ++i) {
        Log(3, u"[ %25s ] error %d : %hs", u"Velion::Ask", i, "Caf\xC3\xA9 \xF0\x9F\x98\x80");
        Log(4, u"%s", longText.c_str());
        Log(5, u"%s", u"\U0001F600");
    }
    const long after = g_allocations;
    DumpLog::Instance(DumpLog::kDestroy);
    EXPECT_EQ(after - before, 0);
}

}  // namespace
}  // namespace ks
