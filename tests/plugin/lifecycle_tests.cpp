// The plug-in object's lifecycle as a host drives it: configuration read from a real
// kshost.ini, the log set up from it and written to a real file, the fake client library loaded
// through the real loader from beside this program. Every case runs in a process of its own.
#include "lifecycle_fixture.h"

using namespace ks::test;

namespace {

TEST_F(Lifecycle, WithoutTheThreeKeysNothingIsLoggedAndTheObjectStillBinds) {
    WriteConfig("[other]\nkey=value\n");
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_NE(Fake(cloud), nullptr) << "bound to the fake beside the program";
    EXPECT_EQ(ks::GetLogSettings().mode, 0u);
    EXPECT_EQ(ks::DumpLog::Instance(ks::DumpLog::kGet), nullptr);
    EXPECT_EQ(cloud->Start(), 0u);
    Destroy(cloud);
    EXPECT_FALSE(fs::exists(_logDir));
}

// One configuration and what Init must make of it: the resulting DumpMode and whether a log object
// exists. PrintTo makes the test framework show the row's name in its messages instead of raw
// bytes; the name also becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct SettingsCase {
    const char* name;
    const char* ini;
    uint32_t mode;
    bool logExists;
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

// Lifecycle already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LifecycleSettings : public Lifecycle, public testing::WithParamInterface<SettingsCase> {};

TEST_P(LifecycleSettings, ModeAndEnabledKeys) {
    WriteConfig(GetParam().ini);
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_EQ(ks::GetLogSettings().mode, GetParam().mode);
    ks::DumpLog* log = ks::DumpLog::Instance(ks::DumpLog::kGet);
    EXPECT_EQ(log != nullptr, GetParam().logExists);
    if (log != nullptr) {
        EXPECT_EQ(log->Level(), 5);
    }
}

// The mode results fit keeping the low three bits: 13 is 1101 in binary and gives 101, which is 5.
// A mode of -1 leaves the starting 0. The mode is taken even when the log is off. For enabled, 3
// counts as on, while "yes" does not. Section and key names are case-sensitive, so the last row
// sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Keys, LifecycleSettings,
    testing::Values(SettingsCase{"mode13", "[dump]\nmode=13\n", 5, false},
                    SettingsCase{"modeMinus1", "[dump]\nmode=-1\n", 0, false},
                    SettingsCase{"mode7", "[dump]\nmode=7\n", 7, false},
                    SettingsCase{"enabled3", "[dump]\nenabled=3\nmode=1\n", 1, true},
                    SettingsCase{"enabledText", "[dump]\nenabled=yes\nmode=1\n", 1, false},
                    SettingsCase{"enabled0", "[dump]\nenabled=0\nmode=4\n", 4, false},
                    SettingsCase{"sectionCase", "[Dump]\nEnabled=1\nMode=4\n", 0, false}),
    [](const testing::TestParamInfo<SettingsCase>& p) { return std::string(p.param.name); });

TEST_F(Lifecycle, ModeMinusOneKeepsTheModeOfAnEarlierInit) {
    WriteConfig("[dump]\nmode=6\n");
    ICloud* first = Create();
    EXPECT_EQ(first->Init(nullptr), 0u);
    EXPECT_EQ(ks::GetLogSettings().mode, 6u);
    // The store is made once per process: replace it to let the second Init see -1.
    ks::HostConfig::Get()->Set(u"dump", u"mode", u"-1");
    ICloud* second = Create();
    EXPECT_EQ(second->Init(nullptr), 0u);
    EXPECT_EQ(ks::GetLogSettings().mode, 6u);
}

TEST_F(Lifecycle, EnabledWithoutModeWritesNothingNotEvenTheReport) {
    WriteConfig("[dump]\nenabled=1\ndir=" + _logDir.string() + "\n");
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    ASSERT_NE(ks::DumpLog::Instance(ks::DumpLog::kGet), nullptr);
    EXPECT_EQ(ks::GetLogSettings().mode, 0u);
    cloud->Start();
    Destroy(cloud);
    EXPECT_FALSE(LogLines().has_value());
}

TEST_F(Lifecycle, LogFileHoldsStartDestructorAndReportLines) {
    for (const std::string& dir : {_logDir.string(), (_logDir / "").string()}) {
        SCOPED_TRACE(dir);
        WriteConfig("[dump]\nenabled=1\nmode=4\ndir=" + dir + "\n");
        ICloud* cloud = Create();
        ASSERT_EQ(cloud->Init(nullptr), 0u);
        EXPECT_EQ(fs::path(Utf8(ks::GetLogSettings().path)), _logDir / "cloud-srv.log");
        cloud->Start();
        Destroy(cloud);
        const auto lines = LogLines();
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(*lines,
                  (std::vector<std::string>{kTrace + Traced("Cloud::Start"), kTrace + Traced("Cloud::~Cloud"),
                                            kTrace + "report - 0 error(s), 0 warning(s)"}));
        fs::remove_all(_logDir);
        ks::SetLogSettings({});  // the path is kept for the process; start the next round afresh
    }
}

TEST_F(Lifecycle, EmptyDumpDirLeavesTheBareFileNameAndCreatesNothing) {
    WriteConfig("[dump]\nenabled=1\nmode=4\ndir=\n");
    const fs::path cwd = _temp.path() / "cwd";
    fs::create_directories(cwd);
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_EQ(std::u16string(ks::GetLogSettings().path), u"cloud-srv.log");
    cloud->Start();
    Destroy(cloud);
    EXPECT_TRUE(fs::is_empty(cwd)) << "nothing is made in the current folder";
    fs::current_path(before);
}

TEST_F(Lifecycle, DumpDirTooLongFallsBackOnTheDefaultFolder) {
    WriteConfig("[dump]\nenabled=1\nmode=0\ndir=" + std::string(300, 'd') + "\n");
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_EQ(fs::path(Utf8(ks::GetLogSettings().path)), _appData / "Kestrune" / "Logs" / "cloud-srv.log");
}

TEST_F(Lifecycle, PrefixAndPathAreSetOnlyWhileEmpty) {
    const std::u16string prefix = u"[MINE]";
    const std::u16string path = Utf16((_logDir / "other.log").string());
    ASSERT_TRUE(ks::SetLogSettings({0, prefix, path}));
    WriteConfig(LogToFile());
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_EQ(std::u16string(ks::GetLogSettings().prefix), prefix);
    EXPECT_EQ(std::u16string(ks::GetLogSettings().path), path);
    cloud->Start();
    Destroy(cloud);
    EXPECT_EQ(ks::test::ReadFile(_logDir / "other.log"),
              kBom + "[----------] [MINE] " + Traced("Cloud::Start") + ks::platform::kLineEnd +
                  "[----------] [MINE] " + Traced("Cloud::~Cloud") + ks::platform::kLineEnd +
                  "[----------] [MINE] report - 0 error(s), 0 warning(s)" + ks::platform::kLineEnd);
}

TEST_F(Lifecycle, TwoObjectsShareOneStoreAndOneDestructionSilencesBoth) {
    WriteConfig(LogToFile());
    ICloud* first = Create();
    ICloud* second = Create();
    ASSERT_EQ(first->Init(nullptr), 0u);
    ks::HostConfig* store = ks::HostConfig::Get();
    WriteConfig("[dump]\nenabled=1\nmode=1\n");  // not read again while the store lives
    ASSERT_EQ(second->Init(nullptr), 0u);
    EXPECT_EQ(ks::HostConfig::Get(), store);
    EXPECT_EQ(ks::GetLogSettings().mode, 4u);

    Destroy(first);
    EXPECT_EQ(ks::HostConfig::Get(), nullptr);
    EXPECT_EQ(ks::DumpLog::Instance(ks::DumpLog::kGet), nullptr);
    second->Start();  // silent: the log is gone
    const auto lines = LogLines();
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->size(), 2u) << "the destructor's line and the report";

    // A new Init makes a new store from the file as it is now, and a new log.
    WriteConfig(LogToFile());
    second->Uninit();
    ASSERT_EQ(second->Init(nullptr), 0u);
    EXPECT_NE(ks::HostConfig::Get(), nullptr);
    second->Start();
    Destroy(second);
    EXPECT_EQ(LogLines()->size(), 2u + 3u);
}

TEST_F(Lifecycle, InitTwiceLeavesTheObjectUnbound) {
    WriteConfig(LogToFile());
    ICloud* cloud = Create();
    ASSERT_EQ(cloud->Init(nullptr), 0u);
    const FakeControl* fake = Fake(cloud);
    ASSERT_NE(fake, nullptr);
    // Loading requires an empty module handle. The second Init breaks that rule, so it fails, and
    // the object also loses the library it had.
    EXPECT_NE(cloud->Init(nullptr), 0u) << "a failure is never reported as success";
    EXPECT_EQ(AsCloud(cloud)->Library()._hDll, nullptr);
    // With no library left, no session can be made, not even with the right name.
    EXPECT_EQ(cloud->CreateSession(u"ivelion.1"), nullptr);
    Destroy(cloud);
    const auto lines = LogLines();
    ASSERT_TRUE(lines.has_value());
    // Guards the access to the first line below.
    ASSERT_GE(lines->size(), 1u);
    // Only two fixed parts of the line are matched; the text between them is left open.
    EXPECT_NE((*lines)[0].find("[ ASSERT   ] [CLD][-SRV-] "), std::string::npos);
    EXPECT_NE((*lines)[0].find(" : assertion failed : ( 0 == _hDll ) : VelionDll::Load"), std::string::npos);
}

TEST_F(Lifecycle, StopSendsOptionEightWithANullHandle) {
    WriteConfig("");
    // Both rounds must reach two calls, by different ways. In the first, Stop and the destructor
    // make one each. In the second, Stop and Uninit do, and after that the object is unbound, so
    // neither the next Stop nor the destructor calls the library.
    for (const bool uninitFirst : {false, true}) {
        ICloud* cloud = Create();
        ASSERT_EQ(cloud->Init(nullptr), 0u);
        const FakeControl* fake = Fake(cloud);
        ASSERT_NE(fake, nullptr);
        // The fake outlives the objects, so the counts of the earlier round have to be cleared.
        fake->reset();
        // A negative result shows that Stop passes the library's value through unchanged in its
        // bits: -42 comes back as 4294967254.
        fake->set_result(FAKE_SET_OPTION, -42);
        EXPECT_EQ(cloud->Stop(), static_cast<uint32_t>(-42));
        EXPECT_NE(AsCloud(cloud)->Library()._hDll, nullptr) << "a stopped object stays bound";
        if (uninitFirst) {
            cloud->Uninit();
            EXPECT_EQ(cloud->Stop(), 0u) << "unbound: no call";
        }
        Destroy(cloud);  // the destructor stops a bound object once more
        FakeCounters counters{};
        // The object is gone, but the fixture's own reference keeps the fake loaded and its
        // records readable.
        fake->counters(&counters);
        EXPECT_EQ(counters.calls[FAKE_SET_OPTION], 2u);
        for (std::size_t i = 0; i < counters.calls[FAKE_SET_OPTION]; ++i) {
            FakeCall call{};
            ASSERT_TRUE(fake->call_of(FAKE_SET_OPTION, i, &call));
            EXPECT_EQ(call.handle, 0u);
            EXPECT_EQ(call.option, KSVELION_OPTION_STOP);
            EXPECT_EQ(call.value, 0);
            EXPECT_EQ(call.extra, 0);
        }
    }
}

TEST_F(Lifecycle, HostValueIsTakenByInitAndClearedByUninit) {
    WriteConfig("");
    ICloud* cloud = Create();
    // A host on the test's stack, with a value that is easy to recognise. It has to live through
    // Init, which asks it for the value.
    HostObject host(0xC0FFEE);
    ASSERT_EQ(cloud->Init(&host), 0u);
    EXPECT_EQ(AsCloud(cloud)->StoredHostValue(), 0xC0FFEEu);
    cloud->Uninit();
    EXPECT_EQ(AsCloud(cloud)->StoredHostValue(), 0u);
    // Uninit also drops the library, so a valid session name gives null.
    EXPECT_EQ(cloud->CreateSession(u"ivelion.1"), nullptr);
    ASSERT_EQ(cloud->Init(nullptr), 0u) << "bound again";
    // The value was cleared by Uninit and a null host does not set it, so it is still zero.
    EXPECT_EQ(AsCloud(cloud)->StoredHostValue(), 0u) << "a null host leaves the value as it was";
}

TEST_F(Lifecycle, UnreadableConfigurationLeavesTheStoreEmpty) {
    fs::create_directories(_configFile);  // a folder where the file should be
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    ASSERT_NE(ks::HostConfig::Get(), nullptr);
    EXPECT_TRUE(ks::HostConfig::Get()->Entries().empty());
    EXPECT_EQ(ks::GetLogSettings().mode, 0u);
    Destroy(cloud);
    fs::remove_all(_configFile);
}

TEST_F(Lifecycle, LinuxOnlyRelativeCommonAppDataReadsAndWritesNothing) {
    if (ks::platform::kPathSeparator != u'/') {
        GTEST_SKIP() << "CommonAppData comes from the shell on Windows";
    }
    const fs::path cwd = _temp.path() / "cwd";
    fs::create_directories(cwd / "Kestrune");
    ks::test::WriteFile(cwd / "Kestrune" / "kshost.ini", "[dump]\nenabled=1\nmode=4\n");
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    ks::test::SetEnv("KS_COMMON_APPDATA", ".");
    ICloud* cloud = Create();
    EXPECT_EQ(cloud->Init(nullptr), 0u);
    EXPECT_TRUE(ks::HostConfig::Get()->Entries().empty()) << "no configuration from the current folder";
    EXPECT_TRUE(ks::GetLogSettings().path.empty());
    Destroy(cloud);
    EXPECT_FALSE(fs::exists(cwd / "Kestrune" / "Logs"));
    fs::current_path(before);
}

// Sessions made through the plug-in, bound to the fake through the real loader.
TEST_F(Lifecycle, SessionNamesAndBinding) {
    WriteConfig(LogToFile());
    ICloud* cloud = Create();
    ASSERT_EQ(cloud->Init(nullptr), 0u);
    const FakeControl* fake = Fake(cloud);
    ASSERT_NE(fake, nullptr);
    // The comparison is exact: another case, one character more, one less and an empty name are
    // all refused.
    for (const char16_t* name : {u"IVELION.1", u"ivelion.10", u"ivelion.", u"Ivelion.1", u""}) {
        EXPECT_EQ(cloud->CreateSession(name), nullptr);
    }
    EXPECT_EQ(cloud->CreateSession(nullptr), nullptr);
    FakeCounters counters{};
    fake->counters(&counters);
    // The name is checked before the library is called, so a refused name must leave no session
    // open there.
    EXPECT_EQ(counters.calls[FAKE_INIT], 0u) << "a wrong name binds nothing";

    IVelion* session = cloud->CreateSession(u"ivelion.1");
    ASSERT_NE(session, nullptr);
    fake->set_result(FAKE_SET_OPTION, -9);
    // The library's result comes back unchanged, even when it is negative.
    EXPECT_EQ(session->SetOption(3, -4), -9);
    FakeCall call{};
    ASSERT_TRUE(fake->call_of(FAKE_SET_OPTION, 0, &call));
    EXPECT_EQ(call.option, 3);
    EXPECT_EQ(call.value, -4);
    // A session passes its own handle, unlike the object's Stop, which sends zero.
    EXPECT_NE(call.handle, 0u);
    session->Release();
    fake->counters(&counters);
    // Releasing the session closes its handle in the library, exactly once.
    EXPECT_EQ(counters.calls[FAKE_UNINIT], 1u);
    Destroy(cloud);
    const auto lines = LogLines();
    ASSERT_TRUE(lines.has_value());
    // The failed option was only returned to the caller; it must not appear in the log as an
    // error.
    for (const std::string& line : *lines) {
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
}

TEST_F(Lifecycle, FailingSessionInitLogsOneErrorAndFetchesTheTextOnlyThen) {
    for (const bool logOn : {true, false}) {
        SCOPED_TRACE(logOn);
        // The previous round's Destroy dropped the store, so Init reads this text afresh in each
        // round.
        WriteConfig(logOn ? LogToFile() : "");
        ICloud* cloud = Create();
        ASSERT_EQ(cloud->Init(nullptr), 0u);
        const FakeControl* fake = Fake(cloud);
        ASSERT_NE(fake, nullptr);
        // Clears the counts of the round before, so it has to come before the result is scripted.
        fake->reset();
        fake->set_result(FAKE_INIT, 5);
        EXPECT_EQ(cloud->CreateSession(u"ivelion.1"), nullptr);
        FakeCounters counters{};
        fake->counters(&counters);
        // The error text is fetched from the library only when there is a log to write it to; with
        // the log off the failure shows only as the null session.
        EXPECT_EQ(counters.texts, logOn ? 1u : 0u);
        Destroy(cloud);
        if (logOn) {
            const auto lines = LogLines();
            ASSERT_TRUE(lines.has_value());
            std::vector<std::string> errors;
            for (const std::string& line : *lines) {
                // A search limited to position 0 matches only at the start of the line, so the
                // report, which has the word "error" further on, is not picked up.
                if (line.rfind("[ ERROR    ]", 0) == 0) {
                    errors.push_back(line);
                }
            }
            EXPECT_EQ(errors, std::vector<std::string>{kError + Traced("Velion::Create_") +
                                                       " error 5 : fake text 5"});
            // The report comes last and has counted the one error.
            EXPECT_EQ(lines->back(), kTrace + "report - 1 error(s), 0 warning(s)");
        }
        fs::remove_all(_logDir);
    }
}

TEST_F(Lifecycle, SessionsAfterUninitBehaveAsUnbound) {
    WriteConfig("");
    ICloud* cloud = Create();
    ASSERT_EQ(cloud->Init(nullptr), 0u);
    const FakeControl* fake = Fake(cloud);
    ASSERT_NE(fake, nullptr);
    IVelion* session = cloud->CreateSession(u"ivelion.1");
    ASSERT_NE(session, nullptr);
    // Made while the library is still bound, so that the asks below fail for want of the library
    // and not for want of a request.
    KsRequest* request = session->CreateRequest();
    // The session outlives the binding: from here on it must notice that the library is gone and
    // not call into it.
    cloud->Uninit();
    ResponseRecord* response = nullptr;
    EXPECT_EQ(session->SetOption(1, 1), -1);
    EXPECT_EQ(session->Ask(request, &response), KS_ASK_UNBOUND);
    EXPECT_EQ(session->Ask(request), KS_ASK_UNBOUND);
    // Destroying the request and releasing the session must still work without the library, or the
    // host could not clean up after Uninit.
    session->DestroyRequest(request);
    session->Release();
    FakeCounters counters{};
    fake->counters(&counters);
    EXPECT_EQ(counters.calls[FAKE_UNINIT], 0u) << "the entry points were cleared";
    EXPECT_EQ(counters.calls[FAKE_ASK], 0u);
}

TEST_F(Lifecycle, ZeroSessionHandleIsNotUninitialised) {
    WriteConfig("");
    ICloud* cloud = Create();
    ASSERT_EQ(cloud->Init(nullptr), 0u);
    const FakeControl* fake = Fake(cloud);
    ASSERT_NE(fake, nullptr);
    // The library reports success but hands out zero as the handle.
    fake->set_next_handle(0);
    IVelion* session = cloud->CreateSession(u"ivelion.1");
    // The session is still made: the result code decides that, not the handle.
    ASSERT_NE(session, nullptr);
    session->Release();
    FakeCounters counters{};
    fake->counters(&counters);
    // Zero counts as no handle when the session is released, so there is nothing to close in the
    // library.
    EXPECT_EQ(counters.calls[FAKE_UNINIT], 0u);
}

}  // namespace
