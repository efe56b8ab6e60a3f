// The tests' own process and folder helpers, which the other test programs rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::test {
namespace {

using kstools::Lines;

// The child prints one argument per line, so the round trip can be compared as a list, provided
// that no argument contains a line feed.
TEST(RunProcess, ArgumentsArriveUnchanged) {
    // These are the texts that quoting on a Windows command line can spoil. With "tail space\",
    // for example, the space calls for quotes, and the final backslash would then escape the
    // closing quote unless it is doubled. An empty argument vanishes unless it is quoted.
    const std::vector<std::string> args = {"plain",         "with space",
                                           "quote\"inside", "back\\slash",
                                           "tail\\",        "tail space\\",
                                           "\\\"",          "",
                                           "tab\tin",       "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80"};
    // The first argument selects the child's mode. It prints from the one after it, so the output
    // is compared with args and not with command.
    std::vector<std::string> command = {"echo"};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult result = RunProcess(platform::test::ChildProgram(), command);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Lines(result.output), args);
}

TEST(RunProcess, ExitCodeAndEnvironment) {
    EXPECT_EQ(RunProcess(platform::test::ChildProgram(), {"exit", "7"}).exitCode, 7);
    // An added entry is a single NAME=value text, and the space in the value has to survive as
    // well.
    const ProcessResult result = RunProcess(platform::test::ChildProgram(), {"env", "KS_SUPPORT_TEST"},
                                            {"KS_SUPPORT_TEST=given value"});
    EXPECT_EQ(Lines(result.output), std::vector<std::string>{"given value"});
}

// Three runs in a fixed order: the child sees the parent's value, then the added one in its place,
// and finally nothing once the parent's variable is removed. The last run also shows that the
// added entry did not stay behind in this process.
TEST(RunProcess, AddedEntriesReplaceInheritedOnes) {
    SetEnv("KS_SUPPORT_TEST", "inherited");
    EXPECT_EQ(Lines(RunProcess(platform::test::ChildProgram(), {"env", "KS_SUPPORT_TEST"}).output),
              std::vector<std::string>{"inherited"});
    EXPECT_EQ(Lines(RunProcess(platform::test::ChildProgram(), {"env", "KS_SUPPORT_TEST"},
                               {"KS_SUPPORT_TEST=added"})
                        .output),
              std::vector<std::string>{"added"});
    SetEnv("KS_SUPPORT_TEST", nullptr);
    EXPECT_EQ(Lines(RunProcess(platform::test::ChildProgram(), {"env", "KS_SUPPORT_TEST"}).output),
              std::vector<std::string>{"<unset>"});
}

TEST(RunProcess, KillsAfterTheTimeout) {
    // The child would sleep for 30 seconds and end with 0, so a limit of 300 ms leaves no doubt
    // that a nonzero code comes from the kill.
    const ProcessResult result = RunProcess(platform::test::ChildProgram(), {"sleep", "30000"}, {}, 300);
    EXPECT_TRUE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
}

TEST(RunProcess, MissingProgramIsNotStarted) {
    TempDir dir;
    const ProcessResult result = RunProcess(dir.path() / "missing.exe", {});
    // A failed start is told from a timeout by the flag: the code is -1 while timedOut stays
    // false.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.timedOut);
}

TEST(Child, WaitsForAWholeLineAndReportsTheExit) {
    Child child(platform::test::ChildProgram(), {"echo", "first", "second"});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.WaitForLine("second"));
    // The whole word has already arrived by now, so a search by substring would succeed at once.
    // The short limit keeps the expected failure from slowing the test.
    EXPECT_FALSE(child.WaitForLine("secon", 200));  // a line, not a part of one
    EXPECT_EQ(child.Wait(), 0);
    // Waiting again has to give the stored status, although the process has already been waited
    // for.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(Lines(child.output()), (std::vector<std::string>{"first", "second"}));
}

TEST(Child, IsKilledWhenItGoes) {
    // The child's destructor runs at the end of the inner block, and the clock covers it. The
    // bound of 20 seconds lies below the 30 seconds of sleep, so a destructor that waited for the
    // child to finish would fail, while a slow machine still has room.
    const auto start = std::chrono::steady_clock::now();
    {
        Child child(platform::test::ChildProgram(), {"sleep", "30000"});
        ASSERT_TRUE(child.started());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// ksvc-check runs each check in a process group of its own, so that a kill after the time
// limit reaches whatever the check started; the end reads the same either way.
TEST(Child, IsKilledAfterItsTimeoutInItsOwnGroupOrNot) {
    for (const bool ownGroup : {false, true}) {
        SCOPED_TRACE(ownGroup ? "own group" : "the test's group");
        Child child(platform::test::ChildProgram(), {"sleep", "30000"}, {}, ownGroup);
        ASSERT_TRUE(child.started()) << child.startError();
        const int status = child.Wait(300);
        EXPECT_TRUE(child.timedOut());
        EXPECT_NE(status, 0);
        // Linux reports the kill as the signal, 128 + SIGKILL; Windows as the exit code it gave.
        EXPECT_EQ(child.signalled(), status == 128 + 9) << status;
    }
}

TEST(Child, SaysWhyItDidNotStart) {
    TempDir dir;
    Child child(dir.path() / "missing.exe", {});
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.startError().empty());
    // Wait may be called on a child that never started, and gives the same -1 as RunProcess.
    EXPECT_EQ(child.Wait(), -1);
}

TEST(TempDir, IsFreshAndRemovedWithItsContent) {
    // Declared outside the block, because the path is needed after the TempDir that owned the
    // folder is gone.
    std::filesystem::path kept;
    {
        TempDir a;
        TempDir b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(std::filesystem::is_empty(a.path()));
        std::filesystem::create_directories(a.path() / "x" / "y");
        // The carriage return shows that neither writing nor reading translates line ends. The
        // nested file also makes the removal below a recursive one.
        WriteFile(a.path() / "x" / "y" / "z", "bytes\r\n");
        EXPECT_EQ(ReadFile(a.path() / "x" / "y" / "z"), "bytes\r\n");
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace ks::test
