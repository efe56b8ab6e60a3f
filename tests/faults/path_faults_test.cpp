// Paths whose bytes are no UTF-8, on Linux, where a path is bytes: the module names files by
// UTF-16 text, and such a path, decoded with U+FFFD in it, comes back as the bytes of another
// path. Each is met through the module as a host meets it, beside the lookalike folder that
// the decoded path would name.
#include <gmock/gmock.h>

#include "fault_fixture.h"
#include "platform/platform.h"

namespace ks::faults {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bytes that are no UTF-8, and what they come back as once decoded: U+FFFD in UTF-8.
const std::string kNotUtf8 = "\xff";
const std::string kLookalike = "\xef\xbf\xbd";

class NotUtf8Path : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (OnWindows()) {
            GTEST_SKIP() << "Windows paths are UTF-16 text themselves: no bytes are lost on the way";
        }
        const std::u16string name = LibraryIn({}).u16string();
        if (const platform::ModuleHandle installed = platform::LoadModuleBare(name.c_str())) {
            platform::FreeModule(installed);
            GTEST_SKIP() << "a client library in the system's standard search would answer the bare name";
        }
    }
};

// The host runs from a folder that no UTF-16 text can name, and the library lies in its
// lookalike (and in a common-libs folder there): neither is loaded. There is no location
// beside the host and no common-libs search; the bare name finds nothing.
TEST_F(NotUtf8Path, HostFolderIsNoLocationNeverItsLookalike) {
    const fs::path host = HostIn(Root() / kNotUtf8);
    FakeIn(Root() / kLookalike);
    FakeIn(Root() / kLookalike / "commonlibs_a_1");
    WriteConsoleLogConfig();
    const HostRun run = Run(host, Script({"new a init a session a destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 126"));
    EXPECT_THAT(run.Steps("session a"), ElementsAre("session a null"));
    const std::vector<std::string> log = run.LogLines();
    ASSERT_GE(log.size(), 3u) << run.output;
    EXPECT_EQ(log[0], kError + "commonlibs path failed : error 1113 : host executable folder not available");
    EXPECT_EQ(log[1], kError + "failed to load dll : 126 : '" + PathUtf8(LibraryIn({})) + "'");
    EXPECT_EQ(log.back(), Report(2));
}

// KS_COMMON_APPDATA names a folder that no UTF-16 text can name, and its lookalike holds a
// configuration that turns the log on: no configuration is read at all, so nothing is logged.
TEST_F(NotUtf8Path, CommonAppDataIsNoPathNeverItsLookalike) {
    const fs::path host = Standard();
    const fs::path lookalike = Root() / kLookalike / "Kestrune";
    fs::create_directories(lookalike);
    test::WriteFile(lookalike / "kshost.ini", LogConfig(1, Root() / "logs"));
    const HostRun run = Run(host, Script({"new a init a session a ask 1 release destroy a"}),
                            {"KS_COMMON_APPDATA=" + (Root() / kNotUtf8).string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    EXPECT_THAT(run.LogLines(), IsEmpty()) << "the lookalike's configuration was read";
    EXPECT_FALSE(fs::exists(Root() / "logs")) << "the lookalike's configuration was read";
}

// "dump.dir" holds bytes that are no UTF-8: the configuration's reader makes U+FFFD of them, so
// the value would name its lookalike. No log file is made anywhere; the console still gets
// every line.
TEST_F(NotUtf8Path, DumpDirIsNoFolderNeverItsLookalike) {
    const fs::path host = Standard();
    WriteConfig(LogConfig(5, Root() / kNotUtf8 / "logs"));
    fs::create_directory(Root() / kNotUtf8);
    fs::create_directory(Root() / kLookalike);
    const HostRun run = Run(host, Script({"new a init a start a session a ask 1 release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    ASSERT_FALSE(run.LogLines().empty()) << run.output;
    EXPECT_EQ(run.LogLines().back(), Report(0));
    EXPECT_TRUE(fs::is_empty(Root() / kLookalike)) << "the log went to the lookalike folder";
    EXPECT_TRUE(fs::is_empty(Root() / kNotUtf8));
}

}  // namespace
}  // namespace ks::faults
