// The executable's path, the common application-data folder, the console and the debugger.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform_test_util.h"
#include "test_text.h"

namespace ks::platform {
namespace {

using test::Native;

TEST(ExecutablePath, IsThisProgram) {
    char16_t path[kMaxPath];
    const std::size_t length = ExecutablePath(path, kMaxPath);
    ASSERT_GT(length, 0u);
    // The length leaves out the terminator, so a result below the buffer size means the path is
    // whole. Both limits are asserted before path[length] is read.
    ASSERT_LT(length, kMaxPath);
    EXPECT_EQ(std::u16string(path, length), Native(ks::test::SelfPath()));
    EXPECT_EQ(path[length], u'\0');
}

TEST(ExecutablePath, CutShortIsTerminatedAndReported) {
    const std::u16string full = Native(ks::test::SelfPath());
    // The cut is certain only if the real path is longer than the size passed below.
    ASSERT_GT(full.size(), 10u);
    char16_t path[16];
    std::fill(std::begin(path), std::end(path), u'#');
    SetLastError(0);
    // With a size of 10, nine characters and a terminator are written, and the result equals the
    // size, which marks the cut. The array is longer than that size, so the '#' at index 10 shows
    // a write past the end.
    EXPECT_EQ(ExecutablePath(path, 10), 10u);
    EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(std::u16string(path), full.substr(0, 9));
    EXPECT_EQ(path[10], u'#');
}

TEST(CommonAppData, FromTheEnvironmentLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows asks the shell for the folder";
    }
    // At 301 characters this is an absolute path that is refused for its length alone.
    const std::string tooLong = "/" + std::string(300, 'x');
    struct Case {
        const char* value;  // null: unset
        std::size_t size;
        bool result;
        std::u16string expected;
    };
    // An empty value counts as unset and gives the default, while a relative one is refused and
    // not replaced by the default. In the last two rows the path has nine characters, so it needs
    // ten units with its terminator and fails with nine.
    const std::vector<Case> cases = {
        {nullptr, kMaxPath, true, u"/var/lib"},
        {"", kMaxPath, true, u"/var/lib"},
        {"/srv/data", kMaxPath, true, u"/srv/data"},
        {"/srv/data//", kMaxPath, true, u"/srv/data"},  // no trailing separator
        {"/", kMaxPath, true, u"/"},
        {"/d\xC3\xA9j\xC3\xA0", kMaxPath, true, u"/d\u00e9j\u00e0"},
        {"relative/data", kMaxPath, false, u"#"},
        {"./data", kMaxPath, false, u"#"},
        {tooLong.c_str(), kMaxPath, false, u"#"},
        {"/srv/data", 10, true, u"/srv/data"},  // exactly fits with its terminator
        {"/srv/data", 9, false, u"#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        ks::test::SetEnv("KS_COMMON_APPDATA", c.value);
        // The mark shows that a refused call leaves the buffer as it was. The array keeps its full
        // length even where c.size claims less.
        char16_t folder[kMaxPath] = u"#";
        EXPECT_EQ(CommonAppData(folder, c.size), c.result);
        EXPECT_EQ(std::u16string(folder), c.expected);
    }
    // The variable belongs to the whole process, so it is unset again for the tests that run
    // later.
    ks::test::SetEnv("KS_COMMON_APPDATA", nullptr);
}

TEST(CommonAppData, IsAnExistingFolderWindows) {
    if (!test::OnWindows()) {
        GTEST_SKIP() << "Linux reads the folder from the environment";
    }
    char16_t folder[kMaxPath];
    ASSERT_TRUE(CommonAppData(folder, kMaxPath));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(std::u16string(folder))));
    EXPECT_NE(std::u16string(folder).back(), kPathSeparator);
}

// The console gets the log's bytes as they are (no line end doubled), in order with the
// runtime's own output.
TEST(WriteConsoleText, ExactBytesInOrder) {
    // The child's output is captured rather than shown on a terminal, so its runtime may hold back
    // "before" in a buffer. The order comes out right only if that text is flushed ahead of the
    // direct write.
    const ks::test::ProcessResult result = ks::test::RunProcess(test::ChildProgram(), {"console"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string lineEnd = kLineEnd;
    // On Windows the runtime turns the child's "\n" into "\r\n", while the console text already
    // brings its own line end. Had that text passed through the same translation, it would end in
    // "\r\r\n". The surrogate pair arrives as one character of four bytes.
    EXPECT_EQ(result.output, "before" + lineEnd + "h\xC3\xA9llo \xF0\x9F\x98\x80 w\xC3\xB6rld" + lineEnd +
                                 "after" + lineEnd);
}

// What reached the debugger's sink in place of the system, one text per call.
std::vector<DebuggerText> debuggerCalls;
// Holds the same calls as UTF-8 copies made inside the sink, since a DebuggerText carries just a
// pointer to text that may be gone after the call.
std::vector<std::string> debuggerBytes;

// The unit differs by build: UTF-16 units on Windows, bytes elsewhere. Converting to UTF-8 here
// lets a test compare one expected text on both.
void RecordDebuggerText(DebuggerText text) {
    debuggerCalls.push_back(text);
#if defined(_WIN32)
    const auto* units = static_cast<const char16_t*>(text.units);
    debuggerBytes.push_back(ks::test::Utf8(std::u16string(units, text.length)));
#else
    debuggerBytes.emplace_back(static_cast<const char*>(text.units), text.length);
#endif
}

// The recorded calls are shared by the whole program, so they are emptied before the sink is set.
// TearDown also runs after a failed assertion and takes the sink away, so later tests do not
// record here.
class DebuggerOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        debuggerCalls.clear();
        debuggerBytes.clear();
        SetDebuggerSink(RecordDebuggerText);
    }
    void TearDown() override { SetDebuggerSink(nullptr); }
};

TEST_F(DebuggerOutputTest, PassesALineWhole) {
    DebuggerOutput(u"[----------] kscloud platform test \u20ac", nullptr);
    ASSERT_EQ(debuggerBytes.size(), 1u);
    EXPECT_EQ(debuggerBytes[0], "[----------] kscloud platform test \xE2\x82\xAC");
}

TEST_F(DebuggerOutputTest, NullSendsNothing) {
    DebuggerOutput(nullptr, nullptr);
    EXPECT_TRUE(debuggerCalls.empty());
}

TEST_F(DebuggerOutputTest, TakesLongAndBrokenText) {
    // Far beyond a log line, with unpaired surrogates: cut and replaced, never overrun.
    std::u16string line(3000, u'\u20ac');
    line[100] = 0xD800;
    line[1000] = 0xDC00;
    line[2999] = 0xDBFF;
    DebuggerOutput(line.c_str(), nullptr);
    ASSERT_EQ(debuggerCalls.size(), 1u);
#if defined(_WIN32)
    // OutputDebugStringW takes the line as it is.
    EXPECT_EQ(debuggerCalls[0].units, static_cast<const void*>(line.c_str()));
    EXPECT_EQ(debuggerCalls[0].length, line.size());
#else
    // syslog gets at most 1023 bytes, cut at a whole character, the lone surrogate as U+FFFD.
    const std::string& text = debuggerBytes[0];
    EXPECT_EQ(text.size(), 1023u / 3 * 3);
    std::string expected;
    for (std::size_t i = 0; i < text.size() / 3; ++i) {
        expected += i == 100 ? "\xEF\xBF\xBD" : "\xE2\x82\xAC";
    }
    EXPECT_EQ(text, expected);
#endif
}

}  // namespace
}  // namespace ks::platform
