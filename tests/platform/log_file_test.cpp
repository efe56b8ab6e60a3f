// The log file's system calls: the file opened as it is, the exact bytes of each line, its size
// and truncation, and deny-write sharing against this process and another one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform_test_util.h"
#include "test_text.h"

namespace ks::platform {
namespace {

using test::Native;
namespace fs = std::filesystem;

const std::string kBom = "\xEF\xBB\xBF";

class PlatformLogFile : public ::testing::Test {
protected:
    std::u16string Path() const { return Native(_path); }
    std::string Line(const std::string& text) const { return text + kLineEnd; }
    void WriteLine(LogFile* file, const std::string& text) const {
        const std::string line = Line(text);
        EXPECT_EQ(WriteLogFile(file, line.data(), line.size()), line.size()) << "code " << LastError();
    }

    ks::test::TempDir _dir;
    fs::path _path = _dir.path() / "cloud-srv.log";
};

// The byte-order mark is the log's: this layer opens a new, empty or written file as it is.
TEST_F(PlatformLogFile, OpensTheFileAsItIs) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the file's content before the open, none: no file
    };
    const std::vector<Case> cases = {
        {"new file", std::nullopt},
        {"empty file", std::string()},
        {"file with text", std::string("old\n")},
        {"file with a mark", kBom + "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(_path);
        if (c.before) {
            ks::test::WriteFile(_path, *c.before);
        }
        LogFile* file = OpenLogFile(Path().c_str());
        ASSERT_NE(file, nullptr) << "code " << LastError();
        std::uint64_t size = 1;
        EXPECT_TRUE(LogFileSize(file, &size)) << "code " << LastError();
        EXPECT_EQ(size, c.before.value_or("").size());
        WriteLine(file, "one");
        CloseLogFile(file);
        EXPECT_EQ(ks::test::ReadFile(_path), c.before.value_or("") + Line("one"));
    }
}

TEST_F(PlatformLogFile, WritesTheBytesExactly) {
    // UTF-8 with a character outside the Basic Multilingual Plane, an empty line, and bytes
    // that the runtime would treat as line ends in text mode.
    const std::vector<std::string> lines = {"[----------] caf\xC3\xA9 \xF0\x9F\x98\x80", "", "a\nb", "c\rd",
                                            std::string("e\0f", 3)};
    LogFile* file = OpenLogFile(Path().c_str());
    ASSERT_NE(file, nullptr);
    std::string expected;
    for (const std::string& line : lines) {
        WriteLine(file, line);
        expected += Line(line);
    }
    CloseLogFile(file);
    EXPECT_EQ(ks::test::ReadFile(_path), expected);
}

// Nothing waits in a buffer of this layer (the log keeps its own), and a truncation takes back
// the end of the file, the next write going to the new end.
TEST_F(PlatformLogFile, WritesReachTheFileAtOnceAndTruncationTakesThemBack) {
    LogFile* file = OpenLogFile(Path().c_str());
    ASSERT_NE(file, nullptr);
    WriteLine(file, "first");
    WriteLine(file, "second");
    std::ifstream reader(_path, std::ios::binary);  // others may read while it is open
    EXPECT_TRUE(reader.is_open());
    reader.close();
    EXPECT_EQ(ks::test::ReadFile(_path), Line("first") + Line("second"));
    std::uint64_t size = 0;
    EXPECT_TRUE(LogFileSize(file, &size));
    EXPECT_EQ(size, Line("first").size() + Line("second").size());
    EXPECT_TRUE(TruncateLogFile(file, Line("first").size()));
    WriteLine(file, "third");
    EXPECT_EQ(ks::test::ReadFile(_path), Line("first") + Line("third"));
    EXPECT_TRUE(TruncateLogFile(file, 0));
    EXPECT_TRUE(LogFileSize(file, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ks::test::ReadFile(_path), "");
    CloseLogFile(file);
}

TEST_F(PlatformLogFile, SizeAndTruncationOfNoFile) {
    std::uint64_t size = 0;
    SetLastError(0);
    EXPECT_FALSE(LogFileSize(nullptr, &size));
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    SetLastError(0);
    EXPECT_FALSE(TruncateLogFile(nullptr, 0));
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST_F(PlatformLogFile, SecondOpenInThisProcessIsRefused) {
    LogFile* first = OpenLogFile(Path().c_str());
    ASSERT_NE(first, nullptr);
    SetLastError(0);
    EXPECT_EQ(OpenLogFile(Path().c_str()), nullptr);
    EXPECT_EQ(LastError(), kErrorSharingViolation);
    WriteLine(first, "still mine");
    CloseLogFile(first);
    LogFile* again = OpenLogFile(Path().c_str());
    EXPECT_NE(again, nullptr);
    CloseLogFile(again);
    EXPECT_EQ(ks::test::ReadFile(_path), Line("still mine"));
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

// Nothing but a regular file is opened, and no link is followed to it: neither one in place of
// the file nor one in place of its folder (a link among the folders above is followed).
TEST_F(PlatformLogFile, RefusesLinksAndWhatIsNoFileLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "links need privileges on Windows, and its files have no FIFO or device node";
    }
    const fs::path target = _dir.path() / "elsewhere";
    fs::create_directory(target);
    ks::test::WriteFile(target / "cloud-srv.log", "keep");
    struct Case {
        const char* what;
        fs::path file;
    };
    fs::create_symlink(target / "cloud-srv.log", _path);
    fs::create_directory_symlink(target, _dir.path() / "linked");
    ASSERT_EQ(ks::test::RunProcess("/usr/bin/mkfifo", {(_dir.path() / "fifo").string()}).exitCode, 0);
    const std::vector<Case> cases = {
        {"a link in place of the file", _path},
        {"a link in place of the folder", _dir.path() / "linked" / "cloud-srv.log"},
        {"a FIFO nobody reads", _dir.path() / "fifo"},
        {"a device", "/dev/null"},
        {"a folder", target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        LogFile* file = OpenLogFile(Native(c.file).c_str());
        EXPECT_EQ(file, nullptr);
        EXPECT_NE(LastError(), 0u);
        CloseLogFile(file);
    }
    EXPECT_EQ(ks::test::ReadFile(target / "cloud-srv.log"), "keep");
    const fs::path above = _dir.path() / "above";
    fs::create_directory_symlink(_dir.path(), above);
    LogFile* file = OpenLogFile(Native(above / "target" / "new.log").c_str());
    EXPECT_EQ(file, nullptr) << "no such folder";
    file = OpenLogFile(Native(above / "elsewhere" / "new.log").c_str());
    EXPECT_NE(file, nullptr) << "a link above the folder is followed; code " << LastError();
    CloseLogFile(file);
}

// The folder as the opening of the file meets it, asked without making anything: the same
// answer however the path spells the folder, a link in its place refused on every spelling.
TEST_F(PlatformLogFile, CheckLogFolderAnswersForEverySpellingAndMakesNothing) {
    const fs::path real = _dir.path() / "real";
    fs::create_directory(real);
    ks::test::WriteFile(_dir.path() / "file", "");
    const bool links = !test::OnWindows();
    if (links) {
        fs::create_directory_symlink(real, _dir.path() / "linked");
    }
    const std::u16string separator(1, kPathSeparator);
    struct Case {
        const char* what;
        std::u16string folder;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"a folder", Native(real), 0},
        {"a folder missing", Native(_dir.path() / "missing"), kErrorPathNotFound},
        {"its parent missing", Native(_dir.path() / "gone" / "missing"), kErrorPathNotFound},
        {"a file in place of the folder", Native(_dir.path() / "file"), kErrorPathNotFound},
    };
    if (links) {
        cases.push_back(
            {"a link in place of the folder", Native(_dir.path() / "linked"), kErrorAccessDenied});
    }
    const std::size_t plain = cases.size();
    for (std::size_t i = 0; i < plain; ++i) {
        for (const std::u16string& ending : {separator + u".", separator + u"." + separator,
                                             separator + separator, separator + u"." + separator + u"."}) {
            cases.push_back({cases[i].what, cases[i].folder + ending, cases[i].code});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + ks::test::Utf8(c.folder));
        const std::u16string path = c.folder + separator + u"cloud-srv.log";
        SetLastError(0);
        EXPECT_EQ(CheckLogFolder(path.c_str()), c.code);
    }
    EXPECT_EQ(CheckLogFolder(u"cloud-srv.log"), 0u) << "a bare name has no folder";
    EXPECT_FALSE(fs::exists(_dir.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(real));
}

}  // namespace
}  // namespace ks::platform
