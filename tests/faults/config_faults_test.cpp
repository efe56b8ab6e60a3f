// Faults of the host's configuration file, met through Init: a file that cannot be read (a
// folder at its path, a file the account may not read), one of twenty megabytes, and one of
// binary noise. Init binds the object whatever the file holds; what it can read, it uses.
#include <gmock/gmock.h>

#include <random>

#include "fault_fixture.h"

namespace ks::faults {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The log on the console only, which shows at once whether the file was read.
const std::string kConsoleLog = "[dump]\nenabled=1\nmode=1\n";

enum class Unreadable { kFolderAtItsPath, kNoReadAccess };

struct UnreadableCase {
    const char* name;
    Unreadable fault;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigUnreadable : public FaultTest, public testing::WithParamInterface<UnreadableCase> {};

// An unreadable file leaves the store empty and the log off, and Init still binds. The file
// is read once per process: made readable, it is not read by the next Init while the store
// lives, and it is read by the first Init after the store went with a destroyed object.
TEST_P(ConfigUnreadable, InitBindsAndTheFileIsReadOnceTheStoreIsMadeAgain) {
    switch (GetParam().fault) {
        case Unreadable::kFolderAtItsPath:
            fs::create_directories(ConfigFile());
            break;
        case Unreadable::kNoReadAccess:
            if (OnWindows()) {
                GTEST_SKIP() << "file modes are a Linux notion, and Wine keeps no access list set on a file";
            }
            if (ModesAreIgnored()) {
                GTEST_SKIP() << "this account reads whatever the file's mode (root); the .Unprivileged entry "
                                "runs this case as an ordinary account";
            }
            WriteConfig(kConsoleLog);
            fs::permissions(ConfigFile(), fs::perms::none);
            break;
    }
    const fs::path host = Standard();
    const fs::path repaired = Root() / "repaired";
    auto child = Start(host, Script({"new a init a start a session a ask 1 release wait", repaired,
                                     "new b init b start b destroy a uninit b init b start b destroy b"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();
    if (GetParam().fault == Unreadable::kFolderAtItsPath) {
        fs::remove(ConfigFile());
        WriteConfig(kConsoleLog);
    } else {
        fs::permissions(ConfigFile(), fs::perms::owner_read | fs::perms::owner_write);
    }
    test::WriteFile(repaired, "");
    const HostRun run = Finish(*child);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("init b"), ElementsAre("init b 0", "init b 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    // Nothing logged until the second Init of b, which made the store again from the file.
    EXPECT_EQ(run.LogLines(), (std::vector<std::string>{kTrace + Traced("Cloud::Start"),
                                                        kTrace + Traced("Cloud::~Cloud"), Report(0)}));
    const auto secondInit = std::find(run.lines.begin(), run.lines.end(), "uninit b");
    ASSERT_NE(secondInit, run.lines.end());
    EXPECT_EQ(std::find(run.lines.begin(), secondInit, kTrace + Traced("Cloud::Start")), secondInit);
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigUnreadable,
                         testing::Values(UnreadableCase{"folder_at_its_path", Unreadable::kFolderAtItsPath},
                                         UnreadableCase{"no_read_access", Unreadable::kNoReadAccess}),
                         testing::PrintToStringParamName());

// Twenty megabytes: two thousand sections of ten long keys each, the log's section last.
std::string HugeFileWithTheLogSectionLast() {
    std::string ini;
    const std::string value(1000, 'v');
    for (int section = 0; section < 2000; ++section) {
        ini += "[noise" + std::to_string(section) + "]\n";
        for (int key = 0; key < 10; ++key) {
            ini += "key" + std::to_string(key) + "=" + value + "\n";
        }
    }
    EXPECT_GT(ini.size(), 20'000'000u);
    return ini + kConsoleLog;
}

// A megabyte of noise from seed, of bytes below limit (256: any byte). It never starts like a
// byte-order mark, which would make the reader take the file for UTF-16 text.
std::string Noise(unsigned seed, unsigned limit) {
    std::mt19937 random(seed);
    std::string noise(1 << 20, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random() % limit);
    }
    noise[0] = 'x';
    return noise;
}

// Binary noise, NUL bytes and broken text included, before and after the log's section.
std::string NoiseAroundTheLogSection() {
    const std::string noise = Noise(20240229, 256);
    return noise + "\n" + kConsoleLog + noise;
}

// Noise alone, with no '[' among it, so no section at all.
std::string NoiseAlone() {
    return Noise(7, 64);
}

struct ContentCase {
    const char* name;
    std::string (*content)();
    bool logOn;  // the file holds the log's section
};

void PrintTo(const ContentCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigContent : public FaultTest, public testing::WithParamInterface<ContentCase> {};

// Init binds and an ask is answered whatever the file holds. The whole file is read and the
// noise gives nothing: the log is on from the first line exactly when its section is there.
TEST_P(ConfigContent, InitBindsAndOnlyTheLogSectionCounts) {
    WriteConfig(GetParam().content());
    const HostRun run = Run(Standard(), Script({"new a init a start a session a ask 1 release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x1"));
    const std::vector<std::string> log = run.LogLines();
    if (!GetParam().logOn) {
        EXPECT_THAT(log, IsEmpty());
        return;
    }
    ASSERT_FALSE(log.empty()) << run.output;
    EXPECT_EQ(log.front(), kTrace + Traced("Cloud::Start"));
    EXPECT_EQ(log.back(), Report(0));
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigContent,
                         testing::Values(ContentCase{"huge_file", HugeFileWithTheLogSectionLast, true},
                                         ContentCase{"noise_around_the_log_section", NoiseAroundTheLogSection,
                                                     true},
                                         ContentCase{"noise_alone", NoiseAlone, false}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace ks::faults
