// Faults of the log file, each made real while a host drives the module with the log on the
// console and in the file: the file cannot be opened (its folder's parent missing, a file where
// the folder should be, a folder the account may not write, the file held open by another
// process), or its writes fail (the process's file-size cap). The host's asks never notice,
// the console keeps every line, and the opening is tried again with every line until it works.
#include <gmock/gmock.h>

#include "fault_fixture.h"

namespace ks::faults {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The log lines of count synchronous asks of the fault host.
std::vector<std::string> Asks(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines = Concat({lines, RequestTrace(), ResponseTrace()});
    }
    return lines;
}

enum class Opening { kParentMissing, kFileInPlaceOfTheFolder, kFolderNotWritable, kHeldByAnotherProcess };

struct OpeningFault {
    const char* name;
    Opening fault;
};

void PrintTo(const OpeningFault& c, std::ostream* out) {
    *out << c.name;
}

class LogOpeningFault : public FaultTest, public testing::WithParamInterface<OpeningFault> {};

TEST_P(LogOpeningFault, ConsoleKeepsEveryLineAndTheFileOpensOnceItCan) {
    const Opening fault = GetParam().fault;
    fs::path logs = Root() / "logs";
    const fs::path released = Root() / "released";
    std::unique_ptr<test::Child> holder;
    switch (fault) {
        case Opening::kParentMissing:
            logs = Root() / "gone" / "logs";
            break;
        case Opening::kFileInPlaceOfTheFolder:
            test::WriteFile(logs, "a file, not a folder\n");
            break;
        case Opening::kFolderNotWritable:
            if (OnWindows()) {
                GTEST_SKIP()
                    << "file modes are a Linux notion, and Wine keeps no access list set on a folder";
            }
            if (ModesAreIgnored()) {
                GTEST_SKIP() << "this account writes whatever the folder's mode (root); the .Unprivileged "
                                "entry runs this case as an ordinary account";
            }
            fs::create_directory(logs);
            fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec);
            break;
        case Opening::kHeldByAnotherProcess:
            fs::create_directory(logs);
            holder = Hold(logs / "cloud-srv.log", released);
            ASSERT_TRUE(holder->WaitForLine("held")) << holder->output();
            break;
    }
    const fs::path host = Standard();
    WriteConfig(LogConfig(5, logs));
    const fs::path repaired = Root() / "repaired";
    auto child = Start(
        host, Script({"new a init a start a session a ask 2 wait", repaired, "ask 2 release destroy a"}));
    ASSERT_TRUE(child->WaitForLine("waiting")) << child->output();

    const fs::path file = logs / "cloud-srv.log";
    switch (fault) {
        case Opening::kParentMissing:
            EXPECT_FALSE(fs::exists(logs.parent_path()));
            fs::create_directory(logs.parent_path());
            break;
        case Opening::kFileInPlaceOfTheFolder:
            EXPECT_EQ(test::ReadFile(logs), "a file, not a folder\n");
            fs::remove(logs);
            break;
        case Opening::kFolderNotWritable:
            EXPECT_TRUE(fs::is_empty(logs));
            fs::permissions(logs, fs::perms::owner_all);
            break;
        case Opening::kHeldByAnotherProcess:
            // At most the byte-order mark of the holder, which may still sit in its buffer.
            EXPECT_THAT(test::ReadFile(file), testing::AnyOf("", kBom));
            test::WriteFile(released, "");
            EXPECT_EQ(holder->Wait(), 0) << holder->output();
            break;
    }
    test::WriteFile(repaired, "");
    const HostRun run = Finish(*child);

    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x2", "ask 0x2"));
    const std::vector<std::string> whileFailing = Concat({{kTrace + Traced("Cloud::Start")}, Asks(2)});
    const std::vector<std::string> afterwards =
        Concat({Asks(2), {kTrace + Traced("Cloud::~Cloud"), Report(0)}});
    EXPECT_EQ(run.LogLines(), Concat({whileFailing, afterwards})) << "the console got every line";
    EXPECT_EQ(run.LogLinesAfter("resumed"), afterwards);
    EXPECT_EQ(FileLines(file), afterwards) << "the file from the first line after the repair on";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LogOpeningFault,
    testing::Values(OpeningFault{"parent_missing", Opening::kParentMissing},
                    OpeningFault{"file_in_place_of_the_folder", Opening::kFileInPlaceOfTheFolder},
                    OpeningFault{"folder_not_writable", Opening::kFolderNotWritable},
                    OpeningFault{"held_by_another_process", Opening::kHeldByAnotherProcess}),
    [](const testing::TestParamInfo<OpeningFault>& p) { return std::string(p.param.name); });

struct WriteFault {
    const char* name;
    uint64_t cap;   // bytes the process may write into a file
    uint64_t kept;  // bytes the log file holds at the end
};

void PrintTo(const WriteFault& c, std::ostream* out) {
    *out << c.name;
}

class LogWriteFault : public FaultTest, public testing::WithParamInterface<WriteFault> {};

// The process may not write past a cap on the size of its files, and a write past it fails
// (SIGXFSZ ignored). The file stops growing at the cap; the host's asks, the console and
// the process itself carry on as if nothing happened.
TEST_P(LogWriteFault, FileStopsAtTheCapAndNothingElseNotices) {
    if (OnWindows()) {
        GTEST_SKIP() << "Windows has no cap on the size of the files a process writes";
    }
    const uint64_t cap = GetParam().cap;
    const fs::path host = Standard();
    const fs::path logs = Root() / "logs";
    WriteConfig(LogConfig(5, logs));
    const HostRun run = Run(host, Script({"fsize", std::to_string(cap).c_str(),
                                          "new a init a start a session a ask 40 release destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_THAT(run.Steps("fsize"), ElementsAre("fsize set"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x40"));
    const std::vector<std::string> lines =
        Concat({{kTrace + Traced("Cloud::Start")}, Asks(40), {kTrace + Traced("Cloud::~Cloud"), Report(0)}});
    EXPECT_EQ(run.LogLines(), lines) << "the console got every line";

    std::string wanted = kBom;
    for (const std::string& line : lines) {
        wanted += line + "\n";
    }
    ASSERT_GT(wanted.size(), cap);
    const std::string written = test::ReadFile(logs / "cloud-srv.log");
    EXPECT_EQ(written.size(), GetParam().kept) << "filled up to the cap, not a byte beyond";
    EXPECT_EQ(written, wanted.substr(0, written.size())) << "what fitted is what the console got";
}

INSTANTIATE_TEST_SUITE_P(Caps, LogWriteFault,
                         // A cap inside the byte-order mark leaves the file empty, never
                         // starting with a cut mark that no later opening would mend.
                         testing::Values(WriteFault{"no_byte", 0, 0}, WriteFault{"part_of_the_mark", 2, 0},
                                         WriteFault{"four_kilobytes", 4096, 4096}),
                         [](const testing::TestParamInfo<WriteFault>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace ks::faults
