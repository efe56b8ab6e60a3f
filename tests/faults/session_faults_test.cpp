// Faults at the edges of a session's life, each made real and met through the module as a host
// meets it: a library that still reads the request after its completion ran, a completion that
// delivers no response, a response without its arrays, and a session kept across Uninit and
// the next Init.
#include <gmock/gmock.h>

#include "fault_fixture.h"

namespace ks::faults {
namespace {

using ::testing::ElementsAre;

class SessionFault : public FaultTest {};

// The library completes each asynchronous ask on its own thread and, once the completion has
// returned, reads the request's record again before its call returns, as it may. The
// completion destroyed the request meanwhile (the host's callback, or the module for an ask
// without one), yet the library reads the same service and question: nothing of the request
// was freed under it. A read of freed memory ends the host under the address sanitizer.
TEST_F(SessionFault, ALibraryReadingTheRecordAfterTheCompletionFindsItWhole) {
    const HostRun run = RunWithConsoleLog(
        Script({"new a init a session a async 20 dispose 20 wait-async counters release destroy a"}),
        {"KSVC_FAKE_ASYNC_MODE=2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("async"), ElementsAre("async 0x20 early 20"))
        << "each completion ran before Ask returned";
    EXPECT_THAT(run.Steps("dispose"), ElementsAre("dispose 0x20"));
    EXPECT_THAT(run.Steps("callbacks"), ElementsAre("callbacks 20 elsewhere 20 intact 20"));
    auto counters = run.Counters();
    EXPECT_EQ(counters["done"], 40u);
    EXPECT_EQ(counters["changed_reads"], 0u) << run.output;
    EXPECT_EQ(counters["freed"], 40u);
    EXPECT_EQ(counters["bad_frees"], 0u);
    EXPECT_EQ(run.LogLines().back(), Report(0));
}

// Every completion delivers a null response. Without a callback the module destroys the
// request and hands the library nothing to free; with one, the host's FreeResponse of the null
// response calls nothing either.
TEST_F(SessionFault, ANullResponseIsNeverHandedBackToTheLibrary) {
    const HostRun run = RunWithConsoleLog(
        Script({"new a init a session a dispose 10 async 10 wait-async counters release destroy a"}),
        {"KSVC_FAKE_NULL_RESPONSE=1"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("dispose"), ElementsAre("dispose 0x10"));
    EXPECT_THAT(run.Steps("callbacks"), ElementsAre("callbacks 10 elsewhere 10 intact 10"));
    auto counters = run.Counters();
    EXPECT_EQ(counters["done"], 20u);
    EXPECT_EQ(counters["out"], 0u);
    EXPECT_EQ(counters["free_response"], 0u);
    EXPECT_EQ(counters["bad_frees"], 0u);
}

// Every response counts three answers but comes without its arrays, which the contract forbids:
// the trace shows each answer as null, and the host's reading of the answers finds none, where
// a read through the null arrays would end the host.
TEST_F(SessionFault, AResponseWithoutItsArraysHasNoAnswerToRead) {
    const HostRun run =
        RunWithConsoleLog(Script({"new a init a session a ask 2 release destroy a"}), {"KSVC_FAKE_COUNT=3"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask 0x2"));
    const std::string null = kTrace + "    <answer    0> $null </answer>";
    const std::vector<std::string> response = {kTrace + "<response>",
                                               kTrace + "    <status>0</status>",
                                               kTrace + "    <answers>3</answers>",
                                               null,
                                               null,
                                               null,
                                               kTrace + "</response>"};
    std::vector<std::string> wanted;
    for (int ask = 0; ask < 2; ++ask) {
        const std::vector<std::string> request = RequestTrace();
        wanted.insert(wanted.end(), request.begin(), request.end());
        wanted.insert(wanted.end(), response.begin(), response.end());
    }
    wanted.push_back(kTrace + Traced("Cloud::~Cloud"));
    wanted.push_back(Report(0));
    EXPECT_EQ(run.LogLines(), wanted);
}

// A session kept across Uninit and the next Init belongs to the load of the library that is
// gone: it stays unbound, so its handle never reaches the library loaded since (whose own
// sessions start from the same handles), and releasing it calls nothing. A new session of the
// new load is served.
TEST_F(SessionFault, ASessionKeptAcrossUninitAndInitStaysUnbound) {
    const HostRun run = RunWithConsoleLog(
        Script({"new a init a session a uninit a init a ask 3 async 2 dispose 2 push 2 counters release "
                "counters session a ask 1 release counters destroy a"}));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.Steps("init a"), ElementsAre("init a 0", "init a 0"));
    EXPECT_THAT(run.Steps("ask"), ElementsAre("ask -1x3", "ask 0x1"));
    EXPECT_THAT(run.Steps("async"), ElementsAre("async -1x2 early 0"));
    EXPECT_THAT(run.Steps("dispose"), ElementsAre("dispose -1x2"));
    // The fake may or may not have been unloaded by Uninit: only what changed counts.
    auto kept = run.Counters(0);
    auto released = run.Counters(1);
    auto fresh = run.Counters(2);
    EXPECT_EQ(kept["ask"] + kept["ask_async"] + kept["push_info"], 0u) << "nothing reached the new load";
    EXPECT_EQ(released["uninit"], kept["uninit"]) << "the old handle is not closed in the new load";
    EXPECT_EQ(fresh["init"] - released["init"], 1u);
    EXPECT_EQ(fresh["ask"], 1u);
    EXPECT_EQ(fresh["uninit"] - released["uninit"], 1u);
    EXPECT_EQ(run.LogLines().back(), Report(0));
}

}  // namespace
}  // namespace ks::faults
