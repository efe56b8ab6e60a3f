// The log file: the byte-order mark only at the start of a new or empty file, the exact bytes
// of each line, and deny-write sharing against this process and another one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;
namespace fs = std::filesystem;

const std::string kBom = "\xEF\xBB\xBF";

class PlatformLogFile : public ::testing::Test {
protected:
    std::u16string Path() const { return Native(_path); }
    std::string Line(const std::string& text) const { return text + kLineEnd; }

    ks::test::TempDir _dir;
    fs::path _path = _dir.path() / "cloud-srv.log";
};

TEST_F(PlatformLogFile, ByteOrderMarkOnlyOnANewOrEmptyFile) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the file's content before the open, none: no file
        std::string prefix;                 // what comes before the written lines
    };
    const std::vector<Case> cases = {
        {"new file", std::nullopt, kBom},
        {"empty file", std::string(), kBom},
        {"file with text", std::string("old\n"), "old\n"},
        {"file with a mark", kBom + "old\n", kBom + "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(_path);
        if (c.before) {
            ks::test::WriteFile(_path, *c.before);
        }
        LogFile* file = OpenLogFile(Path().c_str());
        ASSERT_NE(file, nullptr) << "code " << LastError();
        WriteLogLine(file, "one", 3);
        WriteLogLine(file, "two", 3);
        CloseLogFile(file);
        EXPECT_EQ(ks::test::ReadFile(_path), c.prefix + Line("one") + Line("two"));
    }
}

TEST_F(PlatformLogFile, ReopeningAppendsWithoutASecondMark) {
    for (const char* text : {"first", "second"}) {
        LogFile* file = OpenLogFile(Path().c_str());
        ASSERT_NE(file, nullptr);
        WriteLogLine(file, text, std::char_traits<char>::length(text));
        CloseLogFile(file);
    }
    EXPECT_EQ(ks::test::ReadFile(_path), kBom + Line("first") + Line("second"));
}

TEST_F(PlatformLogFile, WritesTheBytesExactly) {
    // UTF-8 with a character outside the Basic Multilingual Plane, an empty line, and bytes
    // that the runtime would treat as line ends in text mode.
    const std::vector<std::string> lines = {"[----------] caf\xC3\xA9 \xF0\x9F\x98\x80", "", "a\nb", "c\rd",
                                            std::string("e\0f", 3)};
    LogFile* file = OpenLogFile(Path().c_str());
    ASSERT_NE(file, nullptr);
    std::string expected = kBom;
    for (const std::string& line : lines) {
        WriteLogLine(file, line.data(), line.size());
        expected += Line(line);
    }
    CloseLogFile(file);
    EXPECT_EQ(ks::test::ReadFile(_path), expected);
}

TEST_F(PlatformLogFile, LinesWaitInTheBufferUntilClose) {
    LogFile* file = OpenLogFile(Path().c_str());
    ASSERT_NE(file, nullptr);
    WriteLogLine(file, "buffered", 8);
    std::ifstream reader(_path, std::ios::binary);  // others may read while it is open
    EXPECT_TRUE(reader.is_open());
    reader.close();
    EXPECT_EQ(ks::test::ReadFile(_path).find("buffered"), std::string::npos);
    CloseLogFile(file);
    EXPECT_EQ(ks::test::ReadFile(_path), kBom + Line("buffered"));
}

TEST_F(PlatformLogFile, SecondOpenInThisProcessIsRefused) {
    LogFile* first = OpenLogFile(Path().c_str());
    ASSERT_NE(first, nullptr);
    SetLastError(0);
    EXPECT_EQ(OpenLogFile(Path().c_str()), nullptr);
    EXPECT_EQ(LastError(), kErrorSharingViolation);
    WriteLogLine(first, "still mine", 10);
    CloseLogFile(first);
    LogFile* again = OpenLogFile(Path().c_str());
    EXPECT_NE(again, nullptr);
    CloseLogFile(again);
    EXPECT_EQ(ks::test::ReadFile(_path), kBom + Line("still mine"));
}

TEST_F(PlatformLogFile, OpenHeldByAnotherProcessIsRefused) {
    {
        ks::test::Child holder(test::ChildProgram(), {"hold-log", _path.string()});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.WaitForLine("opened")) << holder.output();
        SetLastError(0);
        EXPECT_EQ(OpenLogFile(Path().c_str()), nullptr);
        EXPECT_EQ(LastError(), kErrorSharingViolation);
    }
    // The holder is gone: the file opens again.
    LogFile* file = OpenLogFile(Path().c_str());
    EXPECT_NE(file, nullptr) << "code " << LastError();
    CloseLogFile(file);
}

TEST_F(PlatformLogFile, ParentFolderMissing) {
    SetLastError(0);
    EXPECT_EQ(OpenLogFile(Native(_dir.path() / "missing" / "x.log").c_str()), nullptr);
    EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(PlatformLogFile, RefusesALinkLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "links need privileges on Windows";
    }
    const fs::path target = _dir.path() / "elsewhere";
    ks::test::WriteFile(target, "keep");
    fs::create_symlink(target, _path);
    EXPECT_EQ(OpenLogFile(Path().c_str()), nullptr);
    EXPECT_EQ(ks::test::ReadFile(target), "keep");
}

}  // namespace
}  // namespace ks::platform
