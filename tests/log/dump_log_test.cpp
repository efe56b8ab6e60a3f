// DumpLog: the instance commands, levels and counters, the line format and its truncation,
// and the report line. Each case runs in a process of its own, so the process-wide settings
// are set freely here.
#include "log/dump_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "log/log_test_util.h"
#include "test_support.h"

namespace ks {
namespace {

using test::Line;

class DumpLogTest : public ::testing::Test {
protected:
    // The lines in the log file once the log is destroyed (which closes, and so flushes, it).
    std::vector<std::string> LinesAfterDestroy() {
        DumpLog::Instance(DumpLog::kDestroy);
        const std::string bytes = test::ReadFile(_file);
        EXPECT_EQ(bytes.compare(0, 3, test::kBom), 0) << "a new file starts with the byte-order mark";
        return test::SplitLines(bytes.substr(3));
    }

    test::TempDir _dir;
    const std::filesystem::path _file = _dir.path() / "cloud-srv.log";
};

TEST_F(DumpLogTest, InstanceCommands) {
    EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), nullptr) << "no log at load";
    EXPECT_EQ(DumpLog::Instance(DumpLog::kDestroy), nullptr) << "destroying no log does nothing";

    DumpLog* log = DumpLog::Instance(DumpLog::kCreate);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->Level(), 0);
    EXPECT_EQ(log->OpenFile(), nullptr);
    EXPECT_EQ(log->Errors(), 0);
    EXPECT_EQ(log->Warnings(), 0);
    EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), log);

    for (int32_t other : {3, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(DumpLog::Instance(other), nullptr) << other;
        EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), log) << other;
    }

    EXPECT_EQ(DumpLog::Instance(DumpLog::kDestroy), nullptr);
    EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), nullptr);
    EXPECT_NE(DumpLog::Instance(DumpLog::kCreate), nullptr) << "a new log after the old one went";
}

TEST_F(DumpLogTest, CreateWhenALogExistsLeavesItAlone) {
    const test::LogScope scope(kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"first");
    log->Print(4, u"second");
    const platform::LogFile* file = log->OpenFile();
    ASSERT_NE(file, nullptr);

    EXPECT_EQ(DumpLog::Instance(DumpLog::kCreate), nullptr);
    EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), log);
    EXPECT_EQ(log->OpenFile(), file);
    EXPECT_EQ(log->Level(), 5);
    EXPECT_EQ(log->Errors(), 1);
    EXPECT_EQ(log->Warnings(), 1);

    log->Print(5, u"third");
    EXPECT_EQ(LinesAfterDestroy(),
              (std::vector<std::string>{
                  test::Utf8(Line(u"[ ERROR    ]", u"first")),
                  test::Utf8(Line(u"[ WARNING  ]", u"second")),
                  test::Utf8(Line(u"[----------]", u"third")),
                  test::Utf8(Line(u"[----------]", u"report - 1 error(s), 1 warning(s)")),
              }));
}

TEST_F(DumpLogTest, EmitRule) {
    EXPECT_FALSE(EmitRule()) << "no log";
    test::SetLogMode(kDumpConsole);
    EXPECT_FALSE(EmitRule()) << "no log";
    DumpLog* log = DumpLog::Instance(DumpLog::kCreate);
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(EmitRule()) << "level 0";
    log->SetLevel(LogLevel::kFatal);
    EXPECT_TRUE(EmitRule());
    test::SetLogMode(0);
    EXPECT_FALSE(EmitRule()) << "mode 0";
}

// Log and LogWith make their arguments only when the rule holds.
TEST_F(DumpLogTest, ArgumentsAreMadeOnlyWhenTheRuleHolds) {
    int made = 0;
    const auto arguments = [&] {
        ++made;
        return std::tuple(7, u"text");
    };
    LogWith(LogLevel::kError, u"%d %s", arguments);
    EXPECT_EQ(made, 0) << "no log";
    const test::LogScope scope(0, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    LogWith(LogLevel::kError, u"%d %s", arguments);
    Log(LogLevel::kError, u"%d", 1);
    EXPECT_EQ(made, 0) << "mode 0";
    EXPECT_EQ(log->Errors(), 0) << "mode 0";
    test::SetLogMode(kDumpFile);
    LogWith(LogLevel::kError, u"%d %s", arguments);
    Log(LogLevel::kWarning, u"%d", 1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(LinesAfterDestroy(),
              (std::vector<std::string>{
                  test::Utf8(Line(u"[ ERROR    ]", u"7 text")),
                  test::Utf8(Line(u"[ WARNING  ]", u"1")),
                  test::Utf8(Line(u"[----------]", u"report - 1 error(s), 1 warning(s)")),
              }));
}

// Levels 0 to 5 with their tags and counters; a level outside the table has no tag and counts
// as an error.
TEST_F(DumpLogTest, LevelsTagsAndCounters) {
    struct Case {
        int32_t level;
        const char16_t* tag;
        int errors;
        int warnings;
    };
    const Case cases[] = {
        {0, u"", 1, 0},
        {1, u"[ FATAL    ]", 1, 0},
        {2, u"[ ASSERT   ]", 1, 0},
        {3, u"[ ERROR    ]", 1, 0},
        {4, u"[ WARNING  ]", 0, 1},
        {5, u"[----------]", 0, 0},
        {6, u"", 1, 0},
        {-1, u"", 1, 0},
        {INT_MAX, u"", 1, 0},
        {INT_MIN, u"", 1, 0},
    };
    const test::LogScope scope(kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    std::vector<std::string> expected;
    int errors = 0;
    int warnings = 0;
    for (const Case& c : cases) {
        log->Print(c.level, u"level %d", c.level);
        errors += c.errors;
        warnings += c.warnings;
        EXPECT_EQ(log->Errors(), errors) << "level " << c.level;
        EXPECT_EQ(log->Warnings(), warnings) << "level " << c.level;
        expected.push_back(test::Utf8(Line(c.tag, u"level " + test::Utf16(std::to_string(c.level)))));
    }
    expected.push_back(test::Utf8(Line(u"[----------]", u"report - 8 error(s), 1 warning(s)")));
    const std::vector<std::string> lines = LinesAfterDestroy();
    EXPECT_EQ(lines, expected);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], " [CLD][-SRV-] level 0") << "level 0 starts with a space";
}

// Print counts whatever the sinks; the emit rule is its callers' business.
TEST_F(DumpLogTest, CountersDoNotDependOnTheSinks) {
    const test::LogScope scope(0, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->SetLevel(LogLevel::kNone);
    for (int32_t level : {0, 1, 2, 3, 3, 4, 4, 5, 5}) {
        EXPECT_EQ(log->Print(level, u"x"), 0);
    }
    EXPECT_EQ(log->Errors(), 5);
    EXPECT_EQ(log->Warnings(), 2);
    EXPECT_EQ(log->OpenFile(), nullptr);
}

TEST_F(DumpLogTest, EmptyPrefixLeavesTwoSpaces) {
    const test::LogScope scope(kDumpFile, _file, u"");
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"text %hs", "here");
    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[ ERROR    ]  text here");
}

// The prefix is text: a '%' in it prints as itself and reads no argument.
TEST_F(DumpLogTest, PercentInThePrefixIsText) {
    const test::LogScope scope(kDumpFile, _file, u"[%s%d%%]");
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    log->Print(3, u"%d", 42);
    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[ ERROR    ] [%s%d%%] 42");
}

// A prefix that fills its whole array, with no terminator, is read within the array.
TEST_F(DumpLogTest, PrefixIsReadWithinItsArray) {
    const test::LogScope scope(kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    const std::u16string full(kLogPrefixUnits, u'p');
    ASSERT_TRUE(SetLogSettings({kDumpFile, full, GetLogSettings().path}));
    log->Print(3, u"x");
    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[ ERROR    ] " + std::string(kLogPrefixUnits, 'p') + " x");
}

// A line is tag + space + prefix + space + text, at most 254 units; a longer one keeps its
// first 233 units and ends with " ... buffer too small".
TEST_F(DumpLogTest, LinesLongerThan254UnitsAreCut) {
    const std::u16string head = Line(u"[----------]", u"");  // 26 units
    const auto text = [&](std::size_t lineLength) {
        std::u16string t;
        for (std::size_t i = head.size(); i < lineLength; ++i) {
            t += static_cast<char16_t>(u'a' + i % 26);
        }
        return t;
    };
    const auto cut = [](const std::u16string& line) { return line.substr(0, kLineKept) + kTruncationMark; };
    const test::LogScope scope(kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);

    std::vector<std::u16string> expected;
    for (std::size_t length : {253, 254, 255, 256, 400, 10000}) {
        const std::u16string t = text(length);
        log->Print(5, u"%s", t.c_str());  // long through an argument
        const std::u16string whole = head + t;
        expected.push_back(length <= kLineLength ? whole : cut(whole));
        if (length < 1000) {
            log->Print(5, t.c_str());  // long in the format itself, cut first when composed
            expected.push_back(length <= kLineLength ? whole : cut(whole));
        }
    }
    // The composed format is cut between '%' and 'd': the '%' stays text, no argument is read.
    const std::u16string split = text(254) + u"%d";
    log->Print(5, split.c_str(), 1);
    expected.push_back(cut(head + text(254) + u"%"));
    // A conversion that widens the line past the limit.
    log->Print(5, u"%300d", 7);
    expected.push_back(cut(head + std::u16string(299, u' ') + u"7"));

    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i], test::Utf8(expected[i])) << "line " << i;
        EXPECT_LE(test::Utf16(lines[i]).size(), kLineLength) << "line " << i;
    }
    EXPECT_EQ(test::Utf16(lines[2]).size(), kLineLength);
}

// Log takes a literal format's length when the module is built: the line is ended and cut
// where the same format given to Print, which looks for its end, is.
TEST_F(DumpLogTest, LiteralFormatsEndAndAreCutAsPrintedOnes) {
#define KS_TEN u"abcdefghij"
#define KS_HUNDRED KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN KS_TEN
    // 228 units of text before "%d": the line's format is cut between '%' and 'd'.
    static constexpr char16_t kSplit[] = KS_HUNDRED KS_HUNDRED KS_TEN KS_TEN u"abcdefgh%d";
    static constexpr char16_t kLong[] = KS_HUNDRED KS_HUNDRED KS_HUNDRED u"%d";
    static constexpr char16_t kEnded[] = u"ab\0%d";
#undef KS_HUNDRED
#undef KS_TEN
    const std::u16string head = Line(u"[----------]", u"");
    const auto cut = [](const std::u16string& line) { return line.substr(0, kLineKept) + kTruncationMark; };
    const test::LogScope scope(kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);

    Log(LogLevel::kTrace, kSplit, 1);
    log->Print(5, kSplit, 1);
    Log(LogLevel::kTrace, kLong, 1);
    log->Print(5, kLong, 1);
    Log(LogLevel::kTrace, kEnded, 1);
    log->Print(5, kEnded, 1);
    Log(LogLevel::kTrace, u"");
    log->Print(5, u"");
    const std::u16string expected[] = {
        cut(head + std::u16string(kSplit).substr(0, 228) + u"%"),
        cut(head + std::u16string(kLong).substr(0, 300)),
        head + u"ab",
        head,
    };

    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_EQ(lines.size(), 2 * std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(lines[2 * i], test::Utf8(expected[i])) << "Log, line " << i;
        EXPECT_EQ(lines[2 * i + 1], test::Utf8(expected[i])) << "Print, line " << i;
    }
}

TEST_F(DumpLogTest, ReportLineCountsErrorsAndWarnings) {
    const test::LogScope scope(kDumpConsole | kDumpFile, _file);
    DumpLog* log = scope.log();
    ASSERT_NE(log, nullptr);
    Log(LogLevel::kError, u"[ %25s ] error %d : %hs", u"Velion::Ask", 5, "denied");
    Log(LogLevel::kTrace, u"[ %25s ]", u"Cloud::Start");
    Log(LogLevel::kWarning, u"careful");
    Log(LogLevel::kError, u"again");
    const std::vector<std::string> lines = LinesAfterDestroy();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[ ERROR    ] [CLD][-SRV-] [               Velion::Ask ] error 5 : denied");
    EXPECT_EQ(lines[1], "[----------] [CLD][-SRV-] [              Cloud::Start ]");
    EXPECT_EQ(lines[4], "[----------] [CLD][-SRV-] report - 2 error(s), 1 warning(s)");
}

// With nothing printed before, the report line opens the file.
TEST_F(DumpLogTest, ReportLineOpensTheFile) {
    const test::LogScope scope(kDumpFile, _file);
    ASSERT_NE(scope.log(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(_file));
    EXPECT_EQ(LinesAfterDestroy(),
              (std::vector<std::string>{"[----------] [CLD][-SRV-] report - 0 error(s), 0 warning(s)"}));
}

// Without the emit rule there is no report line, and the open file is closed all the same
// (its buffered line reaches the disk).
TEST_F(DumpLogTest, NoReportLineWithoutTheRule) {
    for (const test::RuleOff how : {test::RuleOff::kModeZero, test::RuleOff::kLevelZero}) {
        SCOPED_TRACE(how == test::RuleOff::kModeZero ? "mode 0" : "level 0");
        test::LogScope scope(kDumpFile, _file);
        DumpLog* log = scope.log();
        ASSERT_NE(log, nullptr);
        log->Print(3, u"only line");
        ASSERT_NE(log->OpenFile(), nullptr);
        scope.Off(how);
        EXPECT_EQ(LinesAfterDestroy(), (std::vector<std::string>{"[ ERROR    ] [CLD][-SRV-] only line"}));
        EXPECT_EQ(DumpLog::Instance(DumpLog::kGet), nullptr);
        std::filesystem::remove(_file);
    }
}

}  // namespace
}  // namespace ks
