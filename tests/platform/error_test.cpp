// The last-error code: per thread, set by a failing operation, and on Linux kept by every
// successful one (Windows documents no rule for successful calls).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;

// The two threads take turns through step: 1 hands over to the other thread and 2 hands back. This
// thread sets 1234, the other reads its own code and sets 99, and 1234 must still be here
// afterwards.
TEST(LastError, IsPerThread) {
    // No call between setting and reading the code on this thread: starting and joining a
    // thread may themselves change it on Windows.
    std::atomic<int> step{0};
    uint32_t otherAtStart = 0;
    uint32_t otherAfterSet = 0;
    std::thread other([&] {
        // Spins on the atomic instead of blocking, since a blocking wait may enter the system and
        // change the code under test.
        while (step.load() != 1) {
        }
        otherAtStart = LastError();
        SetLastError(99);
        otherAfterSet = LastError();
        step.store(2);
    });
    SetLastError(1234);
    step.store(1);
    while (step.load() != 2) {
    }
    // Kept in a local before join, because the checks run only after it.
    const uint32_t mine = LastError();
    other.join();
    EXPECT_EQ(mine, 1234u);
    EXPECT_NE(otherAtStart, 1234u);  // one thread's code is not the other's
    EXPECT_EQ(otherAfterSet, 99u);
}

TEST(LastError, SetByAFailureOverAnEarlierCode) {
    ks::test::TempDir dir;
    // The missing part decides the code. Here the parent folder does not exist, so FindFirst
    // reports the path; missingFile lacks only its last part, so PathFileExists reports the file.
    const std::u16string missing = Native(dir.path() / "missing" / "x");
    const std::u16string missingFile = Native(dir.path() / "x");
    const std::u16string existing = Native(dir.path());
    struct Case {
        const char* what;
        std::function<void()> fail;
        uint32_t code;
    };
    FindEntry entry;
    const std::vector<Case> cases = {
        {"CreateFolder", [&] { CreateFolder(existing.c_str()); }, kErrorAlreadyExists},
        {"FindFirst", [&] { FindFirst((missing + u"*").c_str(), &entry); }, kErrorPathNotFound},
        {"LoadModule", [&] { LoadModule(missing.c_str()); }, kErrorModNotFound},
        {"PathFileExists", [&] { PathFileExists(missingFile.c_str()); }, kErrorFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 4321 is none of the expected codes, so a call that fails without setting its own code is
        // noticed.
        SetLastError(4321);
        c.fail();
        EXPECT_EQ(LastError(), c.code);
    }
}

TEST(LastError, KeptBySuccessLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows documents no rule for the code after a successful call";
    }
    ks::test::TempDir dir;
    const std::u16string folder = Native(dir.path() / "made");
    const std::u16string logPath = Native(dir.path() / "made" / "x.log");
    // When this pattern is listed, the steps have put only "made" into the folder, so FindNext can
    // succeed only if "." or ".." is listed too.
    const std::u16string pattern = Native(dir.path() / "*");
    const std::u16string library = Native(test::TestLibrary(KS_TESTLIB));
    // Declared outside the steps because the lambdas share them by reference: FindFirst stores the
    // handle that FindNext and FindClose use later. Steps whose call gives no result to check end
    // in ", true" and so count as passed.
    ModuleHandle module = nullptr;
    FindHandle find = nullptr;
    FindEntry entry;
    LogFile* log = nullptr;
    char16_t path[kMaxPath] = u"a";
    char bytes[16];
    // In order: later steps use what earlier ones made.
    const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
        {"ExecutablePath", [&] { return ExecutablePath(path, kMaxPath) > 0; }},
        {"CommonAppData", [&] { return CommonAppData(path, kMaxPath); }},
        {"CreateFolder", [&] { return CreateFolder(folder.c_str()); }},
        {"SetLogFolderAccess", [&] { return SetLogFolderAccess(folder.c_str()); }},
        {"PathFileExists", [&] { return PathFileExists(folder.c_str()); }},
        {"OpenLogFile", [&] { return (log = OpenLogFile(logPath.c_str())) != nullptr; }},
        {"WriteLogFile", [&] { return WriteLogFile(log, "x\n", 2) == 2; }},
        {"CloseLogFile", [&] { return CloseLogFile(log), true; }},
        {"FindFirst", [&] { return (find = FindFirst(pattern.c_str(), &entry)) != nullptr; }},
        {"FindNext", [&] { return FindNext(find, &entry); }},
        {"FindClose", [&] { return FindClose(find), true; }},
        {"LoadModule", [&] { return (module = LoadModule(library.c_str())) != nullptr; }},
        {"ResolveSymbol", [&] { return ResolveSymbol(module, "ks_testlib_answer") != nullptr; }},
        {"FreeModule", [&] { return FreeModule(module), true; }},
        {"LoadModuleBare", [&] { return (module = LoadModuleBare(u"libc.so.6")) != nullptr; }},
        {"FreeModule bare", [&] { return FreeModule(module), true; }},
        {"PathAppend", [&] { return PathAppend(path, kMaxPath, u"b"); }},
        {"Utf16ToUtf8", [&] { return Utf16ToUtf8(u"ab", 2, bytes, sizeof bytes) == 2; }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        // Set again before each step, so that a changed code is reported under the step that
        // changed it and not under the later ones.
        SetLastError(4321);
        EXPECT_TRUE(step());
        EXPECT_EQ(LastError(), 4321u);
    }
}

}  // namespace
}  // namespace ks::platform
