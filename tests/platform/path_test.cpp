// The path helpers: one table per helper, written with '/' and run with the platform's own
// separator, plus the roots that only Windows has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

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

}  // namespace
}  // namespace ks::platform
