// The file and console sinks: the bytes of the log file, the opening of its folder and file
// with every failure retried, a file held by another process, and the last-error code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "log/dump_log.h"
#include "log/log_test_util.h"
#include "test_support.h"

namespace ks {
namespace {

using test::Line;
using test::Utf8;

const std::string kEnd = platform::kLineEnd;

// Makes the process's current folder another one for the scope.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder) : _saved(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() { std::filesystem::current_path(_saved); }

private:
    std::filesystem::path _saved;
};

bool IsEmptyFolder(const std::filesystem::path& folder) {
    return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

class LogFileTest : public ::testing::Test {
protected:
    test::TempDir _dir;
};

// Exact bytes: UTF-8, the byte-order mark only at the start of a new or empty file, the
// platform's line end after every line, text outside ASCII intact.
TEST_F(LogFileTest, FileBytes) {
    const std::string lines = Utf8(Line(u"[ ERROR    ]", u"service Caf\u00e9 \u00d1and\u00fa \U0001F600")) +
                              kEnd + Utf8(Line(u"[----------]", u"\u00e9\U0001F600 42")) + kEnd +
                              Utf8(Line(u"[----------]", u"report - 1 error(s), 0 warning(s)")) + kEnd;
    const std::string old = "old line" + kEnd;
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"new file", false, "", test::kBom + lines},
        {"empty file", true, "", test::kBom + lines},
        {"file with text", true, old, old + lines},
        {"file with a byte-order mark", true, test::kBom + old, test::kBom + old + lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = _dir.path() / (std::string(c.name) + ".log");
        if (c.exists) {
            test::WriteFile(file, c.before);
        }
        const test::LogScope scope(kDumpFile, file);
        ASSERT_NE(scope.log(), nullptr);
        Log(LogLevel::kError, u"service %hs",
            "Caf\xC3\xA9 \xC3\x91"
            "and\xC3\xBA \xF0\x9F\x98\x80");
        Log(LogLevel::kTrace, u"%s %d", u"\u00e9\U0001F600", 42);
        DumpLog::Instance(DumpLog::kDestroy);
        EXPECT_EQ(test::ReadFile(file), c.after);
    }
}

// A later log of the same process appends to the file without a second byte-order mark.
TEST_F(LogFileTest, SecondLogAppends) {
    const std::filesystem::path file = _dir.path() / "cloud-srv.log";
    for (int round = 0; round < 2; ++round) {
        const test::LogScope scope(kDumpFile, file);
        ASSERT_NE(scope.log(), nullptr);
        Log(LogLevel::kTrace, u"round %d", round);
        DumpLog::Instance(DumpLog::kDestroy);
    }
    const std::string report = Utf8(Line(u"[----------]", u"report - 0 error(s), 0 warning(s)")) + kEnd;
    EXPECT_EQ(test::ReadFile(file), test::kBom + Utf8(Line(u"[----------]", u"round 0")) + kEnd + report +
                                        Utf8(Line(u"[----------]", u"round 1")) + kEnd + report);
}

// The folder is made one level deep; an existing one is used.
TEST_F(LogFileTest, FolderIsMadeWhenMissing) {
    for (const char* folder : {"logs", "logs"}) {
        const std::filesystem::path file = _dir.path() / folder / "cloud-srv.log";
        const test::LogScope scope(kDumpFile, file);
        DumpLog* log = scope.log();
        ASSERT_NE(log, nullptr);
        log->Print(5, u"line");
        EXPECT_NE(log->OpenFile(), nullptr);
        DumpLog::Instance(DumpLog::kDestroy);
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
    }
}

// Missing parent: no file, and every file message tries again, so the file opens as soon as
// the parent exists.
TEST_F(LogFileTest, MissingParentIsRetried) {
    const std::filesystem::path parent = _dir.path() / "missing";
    const std::filesystem::path file = parent / "logs" / "cloud-srv.log";
    const test::LogScope scope(kDumpFile, file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"first");
    log->Print(3, u"second");
    EXPECT_EQ(log->OpenFile(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(parent));

    std::filesystem::create_directory(parent);
    log->Print(3, u"third");
    EXPECT_NE(log->OpenFile(), nullptr);
    DumpLog::Instance(DumpLog::kDestroy);
    EXPECT_EQ(test::ReadFile(file), test::kBom + Utf8(Line(u"[ ERROR    ]", u"third")) + kEnd +
                                        Utf8(Line(u"[----------]", u"report - 3 error(s), 0 warning(s)")) +
                                        kEnd);
}

// A file where the folder should be: no log file, the file is left as it was, and the log
// recovers once the way is clear.
TEST_F(LogFileTest, FileInPlaceOfTheFolder) {
    const std::filesystem::path blocker = _dir.path() / "logs";
    test::WriteFile(blocker, "not a folder");
    const std::filesystem::path file = blocker / "cloud-srv.log";
    const test::LogScope scope(kDumpFile, file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"first");
    log->Print(3, u"second");
    EXPECT_EQ(log->OpenFile(), nullptr);
    EXPECT_EQ(test::ReadFile(blocker), "not a folder");

    std::filesystem::remove(blocker);
    log->Print(3, u"third");
    EXPECT_NE(log->OpenFile(), nullptr);
    DumpLog::Instance(DumpLog::kDestroy);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

// An empty path means no file; a bare file name has no folder, and the log writes nothing into
// the current folder.
TEST_F(LogFileTest, NoFolderNoFile) {
    const CurrentFolder here(_dir.path());
    for (const char16_t* path : {u"", u"cloud-srv.log"}) {
        SCOPED_TRACE(Utf8(path));
        const test::LogScope scope(kDumpFile, path);
        DumpLog* log = scope.log();
        ASSERT_NE(log, nullptr);
        log->Print(3, u"line");
        EXPECT_EQ(log->OpenFile(), nullptr);
        DumpLog::Instance(DumpLog::kDestroy);
        EXPECT_TRUE(IsEmptyFolder(_dir.path()));
    }
}

// Print leaves the thread's last-error code as it found it, whatever its file steps did.
TEST_F(LogFileTest, LastErrorIsKept) {
    const std::filesystem::path blocker = _dir.path() / "blocker";
    test::WriteFile(blocker, "x");
    std::filesystem::create_directory(_dir.path() / "existing");
    struct Case {
        uint32_t mode;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {kDumpFile, _dir.path() / "new" / "cloud-srv.log"},            // folder made
        {kDumpFile, _dir.path() / "existing" / "cloud-srv.log"},       // error 183 on the way
        {kDumpFile, _dir.path() / "missing" / "x" / "cloud-srv.log"},  // error 3
        {kDumpFile, blocker / "cloud-srv.log"},
        {kDumpFile, "cloud-srv.log"},
        {kDumpConsole | kDumpDebugger | kDumpFile, _dir.path() / "all" / "cloud-srv.log"},
    };
    uint32_t code = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const test::LogScope scope(c.mode, c.file);
        ASSERT_NE(scope.log(), nullptr);
        for (int i = 0; i < 2; ++i) {  // opening, then open (or retried)
            platform::SetLastError(++code);
            Log(LogLevel::kError, u"line %d", i);
            EXPECT_EQ(platform::LastError(), code);
        }
        DumpLog::Instance(DumpLog::kDestroy);
    }
}

// The lines of `log_helper print`, as its console and its file must show them.
std::string HelperLines() {
    return Utf8(Line(u"[----------]", u"plain 1")) + kEnd +
           Utf8(Line(u"[ ERROR    ]", u"service Caf\u00e9 \u00d1and\u00fa \U0001F600 / \u00e9\U0001F600")) +
           kEnd + Utf8(Line(u"[----------]", u"report - 1 error(s), 0 warning(s)")) + kEnd;
}

// The console gets the bytes that the file gets (without the byte-order mark), each sink only
// when its bit is set.
TEST_F(LogFileTest, ConsoleAndFileGetTheSameBytes) {
    struct Case {
        uint32_t mode;
        bool console;
        bool file;
    };
    const Case cases[] = {
        {kDumpConsole, true, false},
        {kDumpFile, false, true},
        {kDumpConsole | kDumpFile, true, true},
        {kDumpConsole | kDumpDebugger, true, false},
        {kDumpDebugger, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::filesystem::path file = _dir.path() / ("mode" + std::to_string(c.mode)) / "cloud-srv.log";
        const test::ProcessResult run =
            test::RunProcess(test::HelperPath(), {"print", file.string(), std::to_string(c.mode)});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, c.console ? HelperLines() : "");
        if (c.file) {
            EXPECT_EQ(test::ReadFile(file), test::kBom + HelperLines());
        } else {
            EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
        }
    }
}

// Another process holds the file open: no file output, retried with every file message, the
// console still gets every line; once it lets go the next message opens the file.
TEST_F(LogFileTest, FileHeldByAnotherProcess) {
    const std::filesystem::path file = _dir.path() / "cloud-srv.log";
    const std::filesystem::path release = _dir.path() / "release";
    test::Child holder(test::HelperPath(), {"hold", file.string(), release.string()});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.WaitForLine("held")) << holder.output();
    const std::string held = test::ReadFile(file);

    const test::ProcessResult run = test::RunProcess(
        test::HelperPath(), {"print", file.string(), std::to_string(kDumpConsole | kDumpFile)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, HelperLines());
    EXPECT_EQ(test::ReadFile(file), held);

    const test::LogScope scope(kDumpFile, file);

    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"while held");
    EXPECT_EQ(log->OpenFile(), nullptr);

    test::WriteFile(release, "");
    EXPECT_EQ(holder.Wait(), 0);
    log->Print(3, u"after");
    EXPECT_NE(log->OpenFile(), nullptr);
    DumpLog::Instance(DumpLog::kDestroy);
    const std::string after = test::ReadFile(file);
    const std::string mine = Utf8(Line(u"[ ERROR    ]", u"after")) + kEnd +
                             Utf8(Line(u"[----------]", u"report - 2 error(s), 0 warning(s)")) + kEnd;
    ASSERT_GE(after.size(), mine.size());
    EXPECT_EQ(after.substr(after.size() - mine.size()), mine);
    EXPECT_EQ(after.find("while held"), std::string::npos);
}

// A line at any level but the trace's is in the file once Print returns, and so is every line
// before it; trace lines wait in the log's buffer until such a line, or the end.
TEST_F(LogFileTest, EveryLineButTheTraceReachesTheFileAtOnce) {
    const std::filesystem::path file = _dir.path() / "cloud-srv.log";
    const test::LogScope scope(kDumpFile, file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    std::string expected = test::kBom;
    log->Print(5, u"trace");
    EXPECT_EQ(test::ReadFile(file), expected) << "the trace waits";
    expected += Utf8(Line(u"[----------]", u"trace")) + kEnd;
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        static constexpr const char16_t* kTags[] = {u"", u"[ FATAL    ]", u"[ ASSERT   ]", u"[ ERROR    ]",
                                                    u"[ WARNING  ]"};
        log->Print(level, u"level %d", level);
        expected +=
            Utf8(Line(kTags[level], u"level " + std::u16string(1, static_cast<char16_t>(u'0' + level)))) +
            kEnd;
        EXPECT_EQ(test::ReadFile(file), expected);
    }
    DumpLog::Instance(DumpLog::kDestroy);
}

}  // namespace
}  // namespace ks
