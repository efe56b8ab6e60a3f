// Access denied (5) from every operation that meets a file mode it may not pass. An account
// that ignores file modes (root) skips this test; CTest runs it once more as an ordinary
// account for that case (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;
namespace fs = std::filesystem;

TEST(AccessDenied, CodesLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "file modes are a Linux notion";
    }
    ks::test::TempDir dir;
    const fs::path library = dir.path() / "locked.so";
    fs::copy_file(test::TestLibrary(KS_TESTLIB), library);
    fs::permissions(library, fs::perms::none);
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    ks::test::WriteFile(closed / "inside", "x");
    fs::permissions(closed, fs::perms::none);
    const fs::path readOnly = dir.path() / "read-only";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    if (std::ifstream(library).is_open()) {
        GTEST_SKIP() << "this account reads files whatever their mode (root)";
    }
    FindEntry entry;
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"LoadModule", [&] { return LoadModule(Native(library).c_str()) != nullptr; }},
        {"FindFirst", [&] { return FindFirst(Native(closed / "*").c_str(), &entry) != nullptr; }},
        {"CreateFolder", [&] { return CreateFolder(Native(readOnly / "new").c_str()); }},
        {"OpenLogFile", [&] { return OpenLogFile(Native(readOnly / "x.log").c_str()) != nullptr; }},
    };
    for (const auto& [what, operation] : cases) {
        SCOPED_TRACE(what);
        SetLastError(0);
        EXPECT_FALSE(operation());
        EXPECT_EQ(LastError(), kErrorAccessDenied);
    }
    fs::permissions(closed, fs::perms::owner_all);  // so that the folder can be removed
}

}  // namespace
}  // namespace ks::platform
