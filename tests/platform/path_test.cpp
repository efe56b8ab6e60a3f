// The path helpers: one table per helper, written with '/' and run with the platform's own
// separator, plus the roots that only Windows has; and the paths that UTF-16 cannot carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform_test_util.h"
#include "test_text.h"

namespace ks::platform {
namespace {

using test::Native;
using test::Separated;

// A path buffer with guard units after its size, so that a write past the size shows.
struct Buffer {
    static constexpr char16_t kGuard = u'#';
    char16_t units[kMaxPath + 8];
    std::size_t size;

    Buffer(const std::u16string& text, std::size_t bufferSize) : size(bufferSize) {
        std::fill(std::begin(units), std::end(units), kGuard);
        std::memcpy(units, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    }
    std::u16string Text() const { return units; }
    bool GuardsIntact() const {
        return std::all_of(units + size, std::end(units), [](char16_t unit) { return unit == kGuard; });
    }
};

struct AddCase {
    std::u16string path;
    std::size_t size;
    bool result;
    std::u16string expected;
};

TEST(PathAddSeparator, Table) {
    const std::u16string long258(258, u'x');
    const std::u16string long259(259, u'x');
    const std::vector<AddCase> cases = {
        {u"a", kMaxPath, true, u"a/"},
        {u"/a/b", kMaxPath, true, u"/a/b/"},
        {u"a/", kMaxPath, true, u"a/"},
        {u"/", kMaxPath, true, u"/"},
        {u"", kMaxPath, true, u""},  // an empty path stays empty
        {u"ab", 4, true, u"ab/"},    // exactly fits with its terminator
        {u"ab", 3, false, u"ab"},
        {u"ab/", 4, true, u"ab/"},  // full, but nothing to add
        {long258, kMaxPath, true, long258 + u"/"},
        {long259, kMaxPath, false, long259},
    };
    for (const AddCase& c : cases) {
        Buffer buffer(Separated(c.path), c.size);
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + " size " + std::to_string(c.size));
        EXPECT_EQ(PathAddSeparator(buffer.units, buffer.size), c.result);
        EXPECT_EQ(buffer.Text(), Separated(c.expected));
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

struct AppendCase {
    std::u16string path;
    std::u16string name;
    std::size_t size;
    bool result;
    std::u16string expected;
};

TEST(PathAppend, Table) {
    const std::u16string long257(257, u'x');
    const std::u16string long258(258, u'x');
    const std::u16string long259(259, u'x');
    const std::vector<AppendCase> cases = {
        {u"a", u"b", kMaxPath, true, u"a/b"},
        {u"a/", u"b", kMaxPath, true, u"a/b"},
        {u"a", u"/b", kMaxPath, true, u"a/b"},  // the name's separator is not doubled
        {u"a/", u"//b", kMaxPath, true, u"a/b"},
        {u"", u"b", kMaxPath, true, u"b"},  // an empty folder gives just the name
        {u"", u"/b", kMaxPath, true, u"b"},
        {u"/", u"b", kMaxPath, true, u"/b"},
        {u"/a/b", u"c/d.so", kMaxPath, true, u"/a/b/c/d.so"},
        {u"a", u"", kMaxPath, true, u"a"},
        {u"ab", u"c", 5, true, u"ab/c"},  // exactly fits with its terminator
        {u"ab", u"c", 4, false, u"ab"},
        {long257, u"b", kMaxPath, true, long257 + u"/b"},
        {long258, u"b", kMaxPath, false, long258},
        {long259, u"b", kMaxPath, false, long259},  // a full path plus a name is refused
        {long258 + u"/", u"b", kMaxPath, false, long258 + u"/"},
    };
    for (const AppendCase& c : cases) {
        Buffer buffer(Separated(c.path), c.size);
        const std::u16string name = Separated(c.name);
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()) + " + " +
                     std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(PathAppend(buffer.units, buffer.size, name.c_str()), c.result);
        EXPECT_EQ(buffer.Text(), Separated(c.expected));
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST(PathHelpers, RefuseATextWithoutTerminatorWithinItsSize) {
    char16_t units[6] = {u'a', u'b', u'c', u'd', u'\0', u'#'};
    EXPECT_FALSE(PathAddSeparator(units, 4));
    EXPECT_FALSE(PathAppend(units, 4, u"e"));
    EXPECT_EQ(std::u16string(units), u"abcd");
    EXPECT_EQ(units[5], u'#');
}

TEST(PathHelpers, RefuseNullPointers) {
    char16_t units[kMaxPath] = u"a";
    EXPECT_FALSE(PathAddSeparator(nullptr, kMaxPath));
    EXPECT_FALSE(PathAppend(nullptr, kMaxPath, u"b"));
    EXPECT_FALSE(PathAppend(units, kMaxPath, nullptr));
    EXPECT_FALSE(PathRemoveFileSpec(nullptr));
    EXPECT_EQ(std::u16string(units), u"a");
}

struct RemoveCase {
    std::u16string path;
    bool result;
    std::u16string expected;
};

void CheckRemove(const std::vector<RemoveCase>& cases, bool separated) {
    for (const RemoveCase& c : cases) {
        const std::u16string path = separated ? Separated(c.path) : c.path;
        Buffer buffer(path, kMaxPath);
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(PathRemoveFileSpec(buffer.units), c.result);
        EXPECT_EQ(buffer.Text(), separated ? Separated(c.expected) : c.expected);
    }
}

TEST(PathRemoveFileSpec, Table) {
    CheckRemove(
        {
            {u"/a/b", true, u"/a"},
            {u"/a/b/", true, u"/a/b"},  // a trailing separator is the last component
            {u"/a", true, u"/"},        // the root stays
            {u"/", false, u"/"},
            {u"a/b", true, u"a"},
            {u"a", true, u""},
            {u"", false, u""},
            {u"/dir/kshost", true, u"/dir"},
        },
        true);
}

TEST(PathRemoveFileSpec, WindowsDriveRoots) {
    if (kPathSeparator != u'\\') {
        GTEST_SKIP() << "drive letters are a Windows notion";
    }
    CheckRemove(
        {
            {u"C:\\a\\b", true, u"C:\\a"},
            {u"C:\\a", true, u"C:\\"},
            {u"C:\\", false, u"C:\\"},
            {u"C:\\dir\\kshost.exe", true, u"C:\\dir"},
        },
        false);
}

// ---- paths that UTF-16 cannot carry (Linux, where a path is bytes) ---------------------------

// A surrogate out of its pair has no UTF-8: written as U+FFFD it would name the lookalike file
// that is there, so the path names no file at all.
TEST(PathBytes, SurrogateOutOfItsPairNamesNoFileLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows paths are UTF-16 text themselves";
    }
    ks::test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "a\xef\xbf\xbd");
    ks::test::WriteFile(dir.path() / "a\xef\xbf\xbd" / "inside", "x");
    const std::u16string folder = Native(dir.path()) + kPathSeparator;
    ASSERT_TRUE(PathFileExists((folder + u"a\uFFFD").c_str()));
    for (const std::u16string name : {u"a\xD800", u"a\xDC00", u"a\xDC00\xD800", u"a\xD800x"}) {
        const std::u16string path = folder + name;
        const std::u16string pattern = path + kPathSeparator + u"*";
        FindEntry entry;
        const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
            {"PathFileExists", [&] { return PathFileExists(path.c_str()); }},
            {"LoadModule",
             [&] { return LoadModule((path + kPathSeparator + u"inside").c_str()) != nullptr; }},
            {"FindFirst", [&] { return FindFirst(pattern.c_str(), &entry) != nullptr; }},
            {"CreateFolder", [&] { return CreateFolder((path + kPathSeparator + u"new").c_str()); }},
        };
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(what);
            SetLastError(0);
            EXPECT_FALSE(call());
            EXPECT_EQ(LastError(), kErrorNoUnicodeTranslation);
        }
    }
}

// An entry whose name is no UTF-8 is not listed: decoded, its name would lead to another entry.
TEST(PathBytes, EntryNamedByNoUtf8IsNotListedLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows names are UTF-16 text themselves";
    }
    ks::test::TempDir dir;
    for (const char* name :
         {"commonlibs_\xff_9", "commonlibs_a_9\xc3", "commonlibs_a_1", "commonlibs_\xc3\xa9_2"}) {
        std::filesystem::create_directory(dir.path() / name);
    }
    std::vector<std::u16string> listed;
    FindEntry entry;
    const std::u16string pattern = Native(dir.path()) + kPathSeparator + u"commonlibs_*";
    FindHandle handle = FindFirst(pattern.c_str(), &entry);
    ASSERT_NE(handle, nullptr);
    do {
        listed.push_back(entry.name);
    } while (FindNext(handle, &entry));
    FindClose(handle);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"commonlibs_a_1", u"commonlibs_\u00e9_2"}));
}

// KS_COMMON_APPDATA of bytes that are no UTF-8 is no folder rather than its lookalike.
TEST(PathBytes, CommonAppDataOfNoUtf8IsRefusedLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows asks the shell for the folder";
    }
    for (const char* value : {"/srv/\xff", "/srv/d\xc3", "/srv/\xed\xa0\x80"}) {
        ks::test::SetEnv("KS_COMMON_APPDATA", value);
        char16_t folder[kMaxPath] = u"#";
        SetLastError(0);
        EXPECT_FALSE(CommonAppData(folder, kMaxPath));
        EXPECT_EQ(LastError(), kErrorNoUnicodeTranslation);
        EXPECT_EQ(std::u16string(folder), u"#");
    }
    ks::test::SetEnv("KS_COMMON_APPDATA", "/srv/\xef\xbf\xbd");  // U+FFFD itself is text
    char16_t folder[kMaxPath] = u"#";
    EXPECT_TRUE(CommonAppData(folder, kMaxPath));
    EXPECT_EQ(std::u16string(folder), u"/srv/\uFFFD");
    ks::test::SetEnv("KS_COMMON_APPDATA", nullptr);
}

// The forms of a Windows path that leave the file system (pipes, devices, the object
// namespace) and those that only write a file path longhand.
TEST(InDeviceNamespace, Table) {
    struct Case {
        const char16_t* path;
        bool device;
    };
    const Case cases[] = {
        {u"\\\\.\\pipe\\cloud-srv.log", true},
        {u"//./pipe/cloud-srv.log", true},
        {u"\\\\?\\pipe\\cloud-srv.log", true},
        {u"\\\\.\\cloud-srv.log", true},
        {u"\\\\?\\GLOBALROOT\\Device\\Null\\cloud-srv.log", true},
        {u"\\\\.\\COM1\\cloud-srv.log", true},
        {u"\\??\\pipe\\cloud-srv.log", true},
        {u"\\\\?\\UNCX\\cloud-srv.log", true},
        {u"\\\\?\\C\\cloud-srv.log", true},
        {u"\\\\?\\C:", false},
        {u"\\\\?\\C:\\logs\\cloud-srv.log", false},
        {u"\\\\?\\c:/logs/cloud-srv.log", false},
        {u"\\\\.\\D:\\logs\\cloud-srv.log", false},
        {u"\\\\?\\UNC\\server\\share\\cloud-srv.log", false},
        {u"\\??\\C:\\logs\\cloud-srv.log", false},
        {u"\\\\server\\share\\cloud-srv.log", false},
        {u"C:\\logs\\cloud-srv.log", false},
        {u"\\\\.", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InDeviceNamespace(c.path), c.device) << ks::test::Utf8(c.path);
    }
    EXPECT_FALSE(InDeviceNamespace(nullptr));
}

}  // namespace
}  // namespace ks::platform
