// The log under concurrency: eight threads at once through console and file, and the one
// lock taken only for the sinks that need it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log/dump_log.h"
#include "log/log_test_util.h"
#include "test_support.h"

namespace ks {

// Holds the console and file sinks: their lines wait until the lock is released, while
// debugger lines go on.
struct DumpLogProbe {
    [[nodiscard]] static std::unique_lock<std::mutex> HoldSinks(DumpLog& log) {
        return std::unique_lock(log._lock);
    }
};

namespace {

using test::Line;
using test::Utf8;

// log_helper threads: every line whole in both sinks, each thread's lines in its own order,
// the same order in the console and in the file, and exact counters in the report line. With
// trace lines only, the file gets them a buffer at a time, each write made while other threads
// wait to add their lines.
TEST(LogThreadsTest, EightThreadsPrintingAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    struct Case {
        const char* name;
        bool traceOnly;
    };
    for (const Case c : {Case{"mixed levels", false}, Case{"trace lines only", true}}) {
        SCOPED_TRACE(c.name);
        const char16_t* const tags[] = {u"[ ERROR    ]", u"[ WARNING  ]", u"[----------]"};
        test::TempDir dir;
        const std::filesystem::path file = dir.path() / "cloud-srv.log";
        std::vector<std::string> arguments = {"threads", file.string(), std::to_string(kThreads),
                                              std::to_string(kLines)};
        if (c.traceOnly) {
            arguments.push_back("trace");
        }
        const test::ProcessResult run = test::RunProcess(test::HelperPath(), arguments, {}, 120000);
        ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);

        const std::vector<std::string> lines = test::SplitLines(run.output);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
        std::vector<int> next(kThreads, 0);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::size_t at = lines[i].rfind("thread ");
            ASSERT_NE(at, std::string::npos) << lines[i];
            const int thread = std::atoi(lines[i].c_str() + at + 7);
            ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
            const int n = next[thread]++;
            const std::u16string text =
                u"thread " + test::Utf16(std::to_string(thread)) + u" line " + test::Utf16(std::to_string(n));
            ASSERT_EQ(lines[i], Utf8(Line(c.traceOnly ? tags[2] : tags[n % 3], text)))
                << "console line " << i;
        }
        for (int thread = 0; thread < kThreads; ++thread) {
            EXPECT_EQ(next[thread], kLines) << "thread " << thread;
        }
        const int errors = c.traceOnly ? 0 : kThreads * ((kLines + 2) / 3);
        const int warnings = c.traceOnly ? 0 : kThreads * ((kLines + 1) / 3);
        EXPECT_EQ(lines.back(), "[----------] [CLD][-SRV-] report - " + std::to_string(errors) +
                                    " error(s), " + std::to_string(warnings) + " warning(s)");

        const std::string bytes = test::ReadFile(file);
        ASSERT_EQ(bytes.compare(0, 3, test::kBom), 0);
        EXPECT_TRUE(bytes.compare(3, std::string::npos, run.output) == 0)
            << "the file differs from the console";
    }
}

// Standard output is a pipe whose reader has gone, or one whose reader never reads, while
// four threads print at once through console and file: the process is not ended (no SIGPIPE
// on Linux), no thread waits for the reader, the log is taken down, and the file gets every
// line. The console's share of a line it cannot take is left out and counted, and the count
// reaches the file before the report line.
TEST(LogThreadsTest, AConsoleThatCannotTakeLinesCostsOnlyThoseLines) {
    constexpr int kThreads = 4;
    constexpr int kLines = 4000;  // far more than a pipe and the console's queue hold
    struct Case {
        const char* name;
        bool readerGone;
    };
    for (const Case c : {Case{"reader gone", true}, Case{"reader never reads", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::filesystem::path file = dir.path() / "cloud-srv.log";
        const test::ProcessResult run = test::RunWithUnreadOutput(
            test::HelperPath(),
            {"threads", file.string(), std::to_string(kThreads), std::to_string(kLines), "trace"},
            c.readerGone, 30000);
        ASSERT_FALSE(run.timedOut) << "a thread waited for the console";
        ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);

        const std::string bytes = test::ReadFile(file);
        ASSERT_EQ(bytes.compare(0, 3, test::kBom), 0);
        const std::vector<std::string> lines = test::SplitLines(bytes.substr(3));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 2));
        const std::string missed = "[----------] [CLD][-SRV-] console missed ";
        ASSERT_EQ(lines[lines.size() - 2].compare(0, missed.size(), missed), 0) << lines[lines.size() - 2];
        const int count = std::atoi(lines[lines.size() - 2].c_str() + missed.size());
        if (c.readerGone) {
            EXPECT_EQ(count, kThreads * kLines);
        } else {
            EXPECT_GT(count, 0);
            EXPECT_LT(count, kThreads * kLines) << "the pipe took what it had room for";
        }
        EXPECT_EQ(lines.back(), "[----------] [CLD][-SRV-] report - 0 error(s), 0 warning(s)");
    }
}

// On Windows the console's thread holds the module while it waits for a reader that stopped: a
// host that takes the console down and unloads the module meanwhile leaves it loaded, and the
// thread never runs code that is gone; once the reader goes, the thread ends and the module
// leaves the process (console_unload_win32.cpp says which of these failed).
TEST(LogThreadsTest, AModuleUnloadedWhileTheConsoleWaitsStaysUntilTheWaitEnds) {
    if (platform::kPathSeparator != u'\\') {
        GTEST_SKIP() << "only the Windows console writes through a thread of its own";
    }
    test::TempDir dir;
    const std::filesystem::path told = dir.path() / "unloaded";
    const std::filesystem::path bin = test::HelperPath().parent_path();
    const test::ProcessResult run =
        test::RunWithUnreadOutput(bin / "console_unload.exe",
                                  {(bin / "console_module.dll").string(), told.string()}, false, 30000, told);
    ASSERT_FALSE(run.timedOut) << "the host waited for the console";
    EXPECT_TRUE(std::filesystem::exists(told)) << "the host never unloaded the module";
    EXPECT_EQ(run.exitCode, 0) << "2 bad use, 3 nothing lost, 4 unloaded under the waiting thread, 5 never "
                                  "unloaded; else a crash";
}

// Standard output is a file, and the process's file-size limit is reached with SIGXFSZ as it
// comes (a write at the limit would end the process): the console and the file each stop at
// their last whole line below the limit, and the process carries on to its end.
TEST(LogThreadsTest, AConsoleFileAtTheSizeLimitEndsAtItsLastWholeLine) {
    if (platform::kPathSeparator == u'\\') {
        GTEST_SKIP() << "Windows has no cap on the size of the files a process writes";
    }
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "the thread sanitizer's runtime writes a file of its own as the process starts, past the cap";
#endif
    constexpr std::size_t kCap = 4096;
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "cloud-srv.log";
    const std::filesystem::path console = dir.path() / "console.txt";
    const test::ProcessResult run = test::RunProcess(
        "/bin/sh",
        {"-c", "exec \"$@\" >\"$0\"", console.string(), "/usr/bin/prlimit", "--fsize=" + std::to_string(kCap),
         "--", test::HelperPath().string(), "threads", file.string(), "1", "2000", "trace"},
        {}, 30000);
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
    for (const std::filesystem::path& written : {console, file}) {
        SCOPED_TRACE(written.filename().string());
        const std::string bytes = test::ReadFile(written);
        EXPECT_LE(bytes.size(), kCap);
        EXPECT_GT(bytes.size(), kCap / 2) << "lines that fitted are missing";
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n') << "a line was cut";
    }
}

// While another thread holds _lock, a debugger-only Print goes through and opens no file; a
// file Print waits for the lock (which shows that the probe would see a lock being taken).
TEST(LogThreadsTest, OnlyConsoleAndFileTakeTheLock) {
    struct Case {
        uint32_t mode;
        bool waits;
    };
    for (const Case c : {Case{kDumpDebugger, false}, Case{kDumpFile, true}}) {
        SCOPED_TRACE(c.mode);
        test::TempDir dir;
        const std::filesystem::path folder = dir.path() / "logs";
        const test::LogScope scope(c.mode, folder / "cloud-srv.log");
        DumpLog* log = scope.log();
        ASSERT_NE(log, nullptr);

        std::promise<void> locked;
        std::promise<void> release;
        std::thread holder([&] {
            const std::unique_lock hold = DumpLogProbe::HoldSinks(*log);
            locked.set_value();
            release.get_future().wait();
        });
        locked.get_future().wait();
        std::future<void> printed = std::async(std::launch::async, [&] {
            for (int i = 0; i < 10; ++i) {
                log->Print(3, u"line %d", i);
            }
        });
        const auto wait = c.waits ? std::chrono::milliseconds(300) : std::chrono::milliseconds(30000);
        const bool finished = printed.wait_for(wait) == std::future_status::ready;
        release.set_value();
        holder.join();
        printed.wait();

        EXPECT_EQ(finished, !c.waits);
        EXPECT_EQ(log->Errors(), 10);
        EXPECT_EQ(log->OpenFile() != nullptr, c.waits);
        EXPECT_EQ(std::filesystem::exists(folder), c.waits);
        DumpLog::Instance(DumpLog::kDestroy);
    }
}

}  // namespace
}  // namespace ks
