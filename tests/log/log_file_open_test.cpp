// The log's rules for its file: the byte-order mark only at the start of a new or empty file,
// and a cut that takes back the end of the file, however much of it there is.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/log_file.h"
#include "log/log_test_util.h"
#include "test_support.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

const std::string kMark = test::kBom;

// Each test gets its own temporary folder, and lines are written through the platform layer, so a
// mark found in the file can only come from OpenLogFile or from content placed there beforehand.
class LogFileOpen : public ::testing::Test {
protected:
    std::u16string Path() const { return _path.u16string(); }
    static std::string Line(const std::string& text) { return text + platform::kLineEnd; }
    static void WriteLine(platform::LogFile* file, const std::string& text) {
        const std::string line = Line(text);
        EXPECT_EQ(platform::WriteLogFile(file, line.data(), line.size()), line.size())
            << "code " << platform::LastError();
    }

    // Must stay declared before _path: members are initialised in declaration order, and _path is
    // built from this folder.
    test::TempDir _dir;
    fs::path _path = _dir.path() / "cloud-srv.log";
};

TEST_F(LogFileOpen, ByteOrderMarkOnlyOnANewOrEmptyFile) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the file's content before the open, none: no file
        std::string prefix;                 // what comes before the written lines
    };
    const std::vector<Case> cases = {
        {"new file", std::nullopt, kMark},
        {"empty file", std::string(), kMark},
        {"file with text", std::string("old\n"), "old\n"},
        {"file with a mark", kMark + "old\n", kMark + "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path, so the file of the previous case has to go first; on the first
        // round there is nothing to remove, which is no error.
        fs::remove(_path);
        if (c.before) {
            test::WriteFile(_path, *c.before);
        }
        platform::LogFile* file = OpenLogFile(Path().c_str());
        ASSERT_NE(file, nullptr) << "code " << platform::LastError();
        WriteLine(file, "one");
        // A second line shows that the mark belongs to the open and is not repeated with each
        // write.
        WriteLine(file, "two");
        platform::CloseLogFile(file);
        EXPECT_EQ(test::ReadFile(_path), c.prefix + Line("one") + Line("two"));
    }
}

TEST_F(LogFileOpen, ReopeningAppendsWithoutASecondMark) {
    for (const char* text : {"first", "second"}) {
        platform::LogFile* file = OpenLogFile(Path().c_str());
        ASSERT_NE(file, nullptr);
        WriteLine(file, text);
        platform::CloseLogFile(file);
    }
    EXPECT_EQ(test::ReadFile(_path), kMark + Line("first") + Line("second"));
}

TEST_F(LogFileOpen, FailureKeepsTheCodeOfTheOpen) {
    platform::LogFile* first = OpenLogFile(Path().c_str());
    ASSERT_NE(first, nullptr);
    // The first handle stays open, and the code is cleared here, so the sharing violation read
    // below must come from the second open.
    platform::SetLastError(0);
    EXPECT_EQ(OpenLogFile(Path().c_str()), nullptr);
    EXPECT_EQ(platform::LastError(), platform::kErrorSharingViolation);
    platform::CloseLogFile(first);
    // The refused open added nothing: only the mark of the first one is there.
    EXPECT_EQ(test::ReadFile(_path), kMark);
}

TEST_F(LogFileOpen, CutsTakeBackTheEndOfTheFile) {
    platform::LogFile* file = OpenLogFile(Path().c_str());
    ASSERT_NE(file, nullptr);
    WriteLine(file, "first");
    WriteLine(file, "second");
    EXPECT_TRUE(CutLogFile(file, Line("second").size()));
    WriteLine(file, "third");
    // Read while the file is still open, so the cut and the writes must show without a close;
    // "third" directly follows "first", with no gap where "second" was.
    EXPECT_EQ(test::ReadFile(_path), kMark + Line("first") + Line("third"));
    // Far more than the mark and two five-letter lines hold: the cut stops at the start, takes the
    // mark too and still succeeds.
    EXPECT_TRUE(CutLogFile(file, 1000));
    EXPECT_EQ(test::ReadFile(_path), "");
    platform::CloseLogFile(file);
    platform::SetLastError(0);
    EXPECT_FALSE(CutLogFile(nullptr, 1));
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidParameter);
}

}  // namespace
}  // namespace ks
