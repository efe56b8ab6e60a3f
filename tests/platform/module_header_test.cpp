// Whether a file is a module this process can load, from its first bytes: the rule the Linux
// build answers 193 by, held against what the loader of either build answers for the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/module_file.h"
#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;

// The ELF header of a shared object for this machine: the test library's own on Linux; on
// Windows, whose build is for x86-64 only, one written out.
std::string LoadableHeader() {
    if (!test::OnWindows()) {
        return ks::test::ReadFile(test::TestLibrary(KS_TESTLIB)).substr(0, kElfHeaderSize);
    }
    std::string header(kElfHeaderSize, '\0');
    header.replace(0, 7,
                   "\x7F"
                   "ELF\x02\x01\x01");
    header[16] = 3;   // a shared object
    header[18] = 62;  // x86-64
    return header;
}

TEST(ModuleHeader, ElfTable) {
    const std::string loadable = LoadableHeader();
    ASSERT_EQ(loadable.size(), kElfHeaderSize);
    ASSERT_TRUE(IsLoadableElf(reinterpret_cast<const unsigned char*>(loadable.data()), loadable.size()));
    struct Case {
        const char* what;
        std::size_t offset;  // the byte changed, or the length the header is cut to
        char value;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"bad magic", 1, 'e', false},
        {"other word size", 4, sizeof(void*) == 8 ? 1 : 2, false},
        {"an executable", 16, 2, false},
        {"a relocatable object", 16, 1, false},
        {"other machine", 18, static_cast<char>(40 ^ 62 ^ loadable[18]), false},  // never this one
        {"cut short", kElfHeaderSize - 1, 0, true},
        {"only the magic", 4, 0, true},
        {"nothing", 0, 0, true},
    };
    ks::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string header = loadable;
        if (c.cut) {
            header.resize(c.offset);
        } else {
            header[c.offset] = c.value;
        }
        EXPECT_FALSE(IsLoadableElf(reinterpret_cast<const unsigned char*>(header.data()), header.size()));
        // Whatever follows a whole header, such a file is no module to the loader of either
        // build.
        const std::filesystem::path file = dir.path() / "module.bin";
        ks::test::WriteFile(file, c.cut ? header : header + std::string(4096, '\0'));
        SetLastError(0);
        ModuleHandle module = LoadModule(Native(file).c_str());
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(LastError(), kErrorBadExeFormat);
        FreeModule(module);
    }
}

TEST(ModuleHeader, LoaderMessages) {
    struct Case {
        const char* message;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"/x/lib.so: undefined symbol: ks_missing", kErrorProcNotFound},
        {"/x/lib.so: invalid ELF header", kErrorBadExeFormat},
        {"/x/lib.so: wrong ELF class: ELFCLASS32", kErrorBadExeFormat},
        {"/x/lib.so: file too short", kErrorBadExeFormat},
        {"/x/prog: cannot dynamically load position-independent executable", kErrorBadExeFormat},
        {"libdep.so: cannot open shared object file: No such file or directory", kErrorModNotFound},
        {"", kErrorModNotFound},
        {nullptr, kErrorModNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message != nullptr ? c.message : "no message");
        EXPECT_EQ(LoaderFailure(c.message), c.code);
    }
}

}  // namespace
}  // namespace ks::platform
