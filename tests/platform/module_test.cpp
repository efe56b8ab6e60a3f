// Loading modules: a real library loads and resolves, and each way of failing gives the code
// that LoadLibraryW / GetProcAddress give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;
using test::TestLibrary;

// Loading, resolving and calling form one chain: a null module or symbol ends the test at its
// ASSERT, before anything is called through a null pointer. The streamed code shows why a load
// failed.
TEST(LoadModule, LoadsAndResolvesARealLibrary) {
    const std::u16string path = Native(TestLibrary(KS_TESTLIB));
    ModuleHandle module = LoadModule(path.c_str());
    ASSERT_NE(module, nullptr) << "code " << LastError();
    // The cast has to match the library's own signature, since the compiler cannot check it. The
    // pointer leads into the loaded module, so it is called before FreeModule.
    auto answer = reinterpret_cast<int (*)()>(ResolveSymbol(module, "ks_testlib_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    FreeModule(module);
}

TEST(LoadModule, FailureCodes) {
    ks::test::TempDir dir;
    ks::test::WriteFile(dir.path() / "text.so", "this is not a library\n");
    ks::test::WriteFile(dir.path() / "empty.so", "");
    // A folder with a library's extension exists but cannot be loaded, and it has to give access
    // denied rather than not found or bad format.
    std::filesystem::create_directory(dir.path() / "folder.so");
    // An executable object that is no library: this test program itself.
    const std::filesystem::path program = ks::test::SelfPath();
    struct Case {
        const char* what;
        std::filesystem::path path;
        uint32_t code;
    };
    // The last row names a file that does exist. Its code is the same as for a missing file
    // because what cannot be found is a library it depends on.
    const std::vector<Case> cases = {
        {"missing file", dir.path() / "missing.so", kErrorModNotFound},
        {"missing folder", dir.path() / "missing" / "x.so", kErrorModNotFound},
        {"text file", dir.path() / "text.so", kErrorBadExeFormat},
        {"empty file", dir.path() / "empty.so", kErrorBadExeFormat},
        {"folder", dir.path() / "folder.so", kErrorAccessDenied},
        {"dependency missing", TestLibrary(KS_TESTLIB_NEEDS_DEP), kErrorModNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, because neighbouring rows expect the same code: without this, the
        // bad format left by the text file would satisfy the row for the empty file.
        SetLastError(0);
        ModuleHandle module = LoadModule(Native(c.path).c_str());
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(LastError(), c.code);
        // The checks above do not end the test, so a module that loaded against expectation is
        // still released here. On the expected path the handle is null.
        FreeModule(module);
    }
}

TEST(LoadModule, UndefinedSymbolIs127Linux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "a Windows DLL cannot be linked with an unresolved import";
    }
#ifdef KS_TESTLIB_UNDEFINED
    SetLastError(0);
    EXPECT_EQ(LoadModule(Native(TestLibrary(KS_TESTLIB_UNDEFINED)).c_str()), nullptr);
    EXPECT_EQ(LastError(), kErrorProcNotFound);
#endif
}

TEST(ResolveSymbol, MissingNamesAre127) {
    ModuleHandle module = LoadModule(Native(TestLibrary(KS_TESTLIB)).c_str());
    ASSERT_NE(module, nullptr);
    // "malloc" is reachable through the library's dependencies but is not its own export.
    for (const char* name : {"ks_testlib_missing", "", "malloc"}) {
        // The empty name is an ordinary missing name here, with the same code as a misspelt one.
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(ResolveSymbol(module, name), nullptr);
        EXPECT_EQ(LastError(), kErrorProcNotFound);
    }
    FreeModule(module);
}

TEST(LoadModuleBare, LoadsASystemLibraryByName) {
    const char16_t* name = test::OnWindows() ? u"kernel32.dll" : u"libc.so.6";
    ModuleHandle module = LoadModuleBare(name);
    EXPECT_NE(module, nullptr) << "code " << LastError();
    FreeModule(module);
}

TEST(LoadModuleBare, RefusesNamesWithAFolder) {
    const std::u16string full = Native(TestLibrary(KS_TESTLIB));
    // The adjacent literals join into one UTF-16 string, and Separated turns the slash into a
    // backslash on Windows, so both builds see a relative path with a folder in it.
    const std::u16string relative = test::Separated(u"./" KS_TESTLIB);
    for (const std::u16string& name : {full, relative, std::u16string()}) {
        SetLastError(0);
        EXPECT_EQ(LoadModuleBare(name.c_str()), nullptr);
        // The full path names a library that loads in the tests above, so this code shows that the
        // name was refused for its form, not that a search for it failed.
        EXPECT_EQ(LastError(), kErrorInvalidParameter);
    }
}

TEST(LoadModuleBare, NeverLoadsFromTheCurrentFolder) {
    ks::test::TempDir dir;
    // The copy gets a name different from the original's, so finding the original elsewhere cannot
    // be mistaken for finding the copy.
    const std::string copyName = std::string("ks_testlib_cwd") + TestLibrary(KS_TESTLIB).extension().string();
    std::filesystem::copy_file(TestLibrary(KS_TESTLIB), dir.path() / copyName);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    SetLastError(0);
    ModuleHandle module = LoadModuleBare(std::filesystem::path(copyName).u16string().c_str());
    // Read before the working folder is restored, since that call may itself change the last
    // error. The restoring comes before the checks and before dir is destroyed, as Windows does
    // not remove a folder that is a process's current one.
    const uint32_t code = LastError();
    std::filesystem::current_path(previous);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(code, kErrorModNotFound);
    FreeModule(module);
}

}  // namespace
}  // namespace ks::platform
