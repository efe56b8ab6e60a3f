// Print allocates nothing: this test program counts every allocation made through the global
// operator new (the test-support library's replacement).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "counting_allocator.h"
#include "log/dump_log.h"
#include "log/log_test_util.h"
#include "test_support.h"

namespace ks {
namespace {

int* volatile g_escape = nullptr;

TEST(LogAllocationTest, PrintAllocatesNothing) {
    // The counter sees allocations at all.
    const uint64_t probe = test::ProcessAllocations();
    g_escape = new int(7);
    delete g_escape;
    ASSERT_EQ(test::ProcessAllocations() - probe, 1u);

    test::TempDir dir;
    const test::LogScope scope(kDumpConsole | kDumpDebugger | kDumpFile,
                               dir.path() / "logs" / "cloud-srv.log");
    ASSERT_NE(scope.log(), nullptr);
    Log(LogLevel::kTrace, u"opening the file");
    const std::u16string longText(400, u'x');
    const uint64_t before = test::ProcessAllocations();
    for (int i = 0; i < 20; ++i) {
        Log(LogLevel::kError, u"[ %25s ] error %d : %hs", u"Velion::Ask", i, "Caf\xC3\xA9 \xF0\x9F\x98\x80");
        Log(LogLevel::kWarning, u"%s", longText.c_str());
        Log(LogLevel::kTrace, u"%s", u"\U0001F600");
    }
    const uint64_t after = test::ProcessAllocations();
    DumpLog::Instance(DumpLog::kDestroy);
    EXPECT_EQ(after - before, 0u);
}

}  // namespace
}  // namespace ks
