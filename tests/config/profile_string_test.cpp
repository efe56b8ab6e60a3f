// platform::ProfileString call by call, small buffers included, with the results the Windows
// reader gives; and ProfileScope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_support.h"
#include "ini_fixtures.h"
#include "platform/platform.h"

namespace ks {
namespace {

using test::IniFile;

constexpr char16_t kUntouched = 0x7777;

const char kProfile[] =
    "[Sec1]\r\nkey1=value1\r\nkey2=v2\r\nnoeq\r\nquoted=\"dq\"\r\n"
    "[Sec2]\r\na=1\r\n"
    "[sec1]\r\nkey1=x\r\n"
    "[ Spaced ]\r\ns=1\r\n"
    "[Uni]\r\nu=1\r\n";

struct Call {
    const char16_t* section;
    const char16_t* key;
    const char16_t* defaultValue;
    uint32_t size;
    uint32_t count;          // the result
    std::u16string written;  // buffer[0, written.size()); the rest of the buffer is untouched
};

void PrintTo(const Call& call, std::ostream* out) {
    auto text = [](const char16_t* s) {
        return s ? testing::PrintToString(std::u16string(s)) : std::string("null");
    };
    *out << "(" << text(call.section) << ", " << text(call.key) << ", " << text(call.defaultValue) << ", "
         << call.size << ")";
}

class ProfileStringCalls : public testing::TestWithParam<Call> {};

TEST_P(ProfileStringCalls, GiveWhatTheWindowsReaderGives) {
    const Call& call = GetParam();
    const IniFile file(kProfile);
    std::vector<char16_t> buffer(call.size + 4, kUntouched);
    const uint32_t count = platform::ProfileString(call.section, call.key, call.defaultValue, buffer.data(),
                                                   call.size, file.path());
    EXPECT_EQ(count, call.count);
    std::u16string expected = call.written;
    expected.resize(call.size, kUntouched);
    EXPECT_EQ(std::u16string(buffer.data(), call.size), expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Reads, ProfileStringCalls,
    testing::Values(
        // the list of sections: cut lists end in two terminators and give size - 2
        Call{nullptr, nullptr, nullptr, 100, 26, u"Sec1\0Sec2\0sec1\0Spaced\0Uni\0\0"s},
        Call{nullptr, nullptr, nullptr, 26, 24, u"Sec1\0Sec2\0sec1\0Spaced\0Un\0\0"s},
        Call{nullptr, nullptr, nullptr, 27, 25, u"Sec1\0Sec2\0sec1\0Spaced\0Uni\0\0"s},  // fits, yet "cut"
        Call{nullptr, nullptr, nullptr, 28, 26, u"Sec1\0Sec2\0sec1\0Spaced\0Uni\0\0"s},
        Call{nullptr, nullptr, nullptr, 8, 6, u"Sec1\0S\0\0"s},
        Call{nullptr, nullptr, nullptr, 5, 3, u"Sec\0\0"s}, Call{nullptr, nullptr, nullptr, 2, 0, u"\0\0"s},
        Call{nullptr, nullptr, nullptr, 1, 0, u"\0"s}, Call{nullptr, nullptr, nullptr, 0, 0, u""},
        Call{nullptr, u"key1", u"dflt", 100, 26, u"Sec1\0Sec2\0sec1\0Spaced\0Uni\0\0"s},
        // the list of keys of the first section of a name, without lines lacking "="
        Call{u"Sec1", nullptr, nullptr, 100, 17, u"key1\0key2\0quoted\0\0"s},
        Call{u"SEC1", nullptr, u"dflt", 100, 17, u"key1\0key2\0quoted\0\0"s},
        Call{u"sec1", nullptr, nullptr, 100, 17, u"key1\0key2\0quoted\0\0"s},
        Call{u"Spaced", nullptr, nullptr, 100, 2, u"s\0\0"s},
        Call{u"Sec1", nullptr, nullptr, 10, 8, u"key1\0key\0\0"s},
        Call{u"Sec1", nullptr, nullptr, 6, 4, u"key1\0\0"s}, Call{u"Sec1", nullptr, nullptr, 3, 1, u"k\0\0"s},
        Call{u"Sec1", nullptr, nullptr, 2, 0, u"\0"s},  // one terminator only
        Call{u"Sec1", nullptr, nullptr, 1, 0, u"\0"s}, Call{u"Sec1", nullptr, nullptr, 0, 0, u""},
        // a list of no section gives the default; a list is looked up without trimming
        Call{u"nosuch", nullptr, u"dflt", 100, 4, u"dflt\0"s},
        Call{u"nosuch", nullptr, nullptr, 10, 0, u"\0\0"s},
        Call{u" Sec1 ", nullptr, nullptr, 10, 0, u"\0\0"s},
        // values: cut to size - 1; names trimmed and compared without regard to ASCII case
        Call{u"Sec1", u"key1", nullptr, 100, 6, u"value1\0"s},
        Call{u"Sec1", u"key1", nullptr, 7, 6, u"value1\0"s},
        Call{u"Sec1", u"key1", nullptr, 6, 5, u"value\0"s}, Call{u"Sec1", u"key1", nullptr, 2, 1, u"v\0"s},
        Call{u"Sec1", u"key1", nullptr, 1, 0, u"\0"s}, Call{u"Sec1", u"key1", nullptr, 0, 0, u""},
        Call{u" \tsec1 ", u" KEY1\t", nullptr, 100, 6, u"value1\0"s},
        Call{u"Sec2", u"A", nullptr, 100, 1, u"1\0"s}, Call{u"Spaced", u"s", nullptr, 100, 1, u"1\0"s},
        // quotes come off values and defaults; a quoted text that just fits loses one more unit
        Call{u"Sec1", u"quoted", nullptr, 100, 2, u"dq\0\0"s},
        Call{u"Sec1", u"quoted", nullptr, 4, 2, u"dq\0\0"s},
        Call{u"Sec1", u"quoted", nullptr, 3, 1, u"d\0\0"s}, Call{u"Sec1", u"quoted", nullptr, 2, 1, u"d\0"s},
        Call{u"Sec1", u"nosuch", u"\"dq\"", 100, 2, u"dq\0\0"s},
        Call{u"Sec1", u"nosuch", u"\"dq\"", 3, 1, u"d\0\0"s},
        // defaults: trailing spaces go, the first unit stays
        Call{u"Sec1", u"noeq", u"dflt", 100, 4, u"dflt\0"s},
        Call{u"Sec1", u"nosuch", u"dflt   ", 100, 4, u"dflt\0"s},
        Call{u"Sec1", u"nosuch", u"  d", 100, 3, u"  d\0"s},
        Call{u"Sec1", u"nosuch", u"   ", 100, 1, u" \0"s},
        Call{u"Sec1", u"nosuch", u"d\t", 100, 2, u"d\t\0"s},
        Call{u"Sec1", u"nosuch", u"abcdef", 4, 3, u"abc\0"s},
        Call{u"Sec1", u"nosuch", nullptr, 100, 0, u"\0"s},
        Call{u"nosuch", u"key1", u"dflt", 100, 4, u"dflt\0"s}));

// ---- files that cannot be read: the default, and the error code of Windows --------------

struct Unreadable {
    const char* name;
    std::filesystem::path (*path)(const std::filesystem::path& folder);
    uint32_t error;
    bool readAsEmpty;  // Windows takes a missing file for an empty one
};

class ProfileStringUnreadable : public testing::TestWithParam<Unreadable> {};

TEST_P(ProfileStringUnreadable, GivesTheDefaultAndSetsTheError) {
    const Unreadable& row = GetParam();
    const test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    const std::u16string path = row.path(dir.path()).u16string();
    char16_t buffer[16];
    auto read = [&](const char16_t* section, const char16_t* key, const char16_t* defaultValue) {
        platform::SetLastError(0);
        const uint32_t count = platform::ProfileString(section, key, defaultValue, buffer, 16, path.c_str());
        return std::make_pair(count, std::u16string(buffer, count));
    };
    using Result = std::pair<uint32_t, std::u16string>;

    EXPECT_EQ(read(u"s", u"k", u"dflt  "), (Result{4, u"dflt"}));
    EXPECT_EQ(platform::LastError(), row.error);
    EXPECT_EQ(read(u"s", u"k", nullptr), (Result{0, u""}));
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(platform::LastError(), row.error);

    // The default of a value keeps its quotes when the file cannot be read at all.
    const Result quotedDefault = row.readAsEmpty ? Result{1, u"v"} : Result{3, u"\"v\""};
    EXPECT_EQ(read(u"s", u"k", u"\"v\""), quotedDefault);
    EXPECT_EQ(platform::LastError(), row.error);
    EXPECT_EQ(read(u"s", nullptr, u"\"q\""), (Result{1, u"q"}));
    EXPECT_NE(platform::LastError(), 0u);  // Windows gives 2 or the error of the open

    // The list of sections of a file that cannot be read is not written at all.
    buffer[0] = u'x';
    EXPECT_EQ(read(nullptr, nullptr, u"dflt").first, 0u);
    EXPECT_EQ(buffer[0], row.readAsEmpty ? u'\0' : u'x');
    EXPECT_NE(platform::LastError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProfileStringUnreadable,
    testing::Values(Unreadable{"MissingFile", [](const std::filesystem::path& d) { return d / "kshost.ini"; },
                               platform::kErrorFileNotFound, true},
                    Unreadable{"MissingFolder",
                               [](const std::filesystem::path& d) { return d / "none" / "kshost.ini"; },
                               platform::kErrorPathNotFound, false},
                    Unreadable{"Folder", [](const std::filesystem::path& d) { return d / "folder"; },
                               platform::kErrorAccessDenied, false}),
    test::RowName());

// ---- ProfileScope -----------------------------------------------------------------------

std::u16string Value(const char16_t* path, const char16_t* key) {
    char16_t buffer[64];
    platform::ProfileString(u"s", key, u"none", buffer, 64, path);
    return buffer;
}

TEST(ProfileScope, ReadsInAScopeGiveWhatReadsOutsideGive) {
    const IniFile file(kProfile);
    const IniFile other("[s]\r\nk=other\r\n");
    const test::TempDir dir;
    const std::u16string missing = (dir.path() / "kshost.ini").u16string();
    for (const char16_t* path : {file.path(), other.path(), missing.c_str()}) {
        std::vector<std::u16string> outside;
        std::vector<std::u16string> inside;
        std::vector<uint32_t> errors;
        auto readAll = [&](std::vector<std::u16string>& into) {
            for (const char16_t* section :
                 {static_cast<const char16_t*>(nullptr), u"Sec1", u"s", u"nosuch"}) {
                char16_t buffer[256];
                platform::SetLastError(0);
                const uint32_t count = platform::ProfileString(section, nullptr, u"d", buffer, 256, path);
                into.emplace_back(buffer, count + 1);
                errors.push_back(platform::LastError());
            }
            into.push_back(Value(path, u"k"));
        };
        readAll(outside);
        {
            const platform::ProfileScope scope(path);
            readAll(inside);
        }
        EXPECT_EQ(inside, outside);
        EXPECT_EQ(std::vector<uint32_t>(errors.begin(), errors.begin() + 4),
                  std::vector<uint32_t>(errors.begin() + 4, errors.end()));
    }
}

TEST(ProfileScope, NullPathHoldsNothing) {
    const platform::ProfileScope scope(nullptr);
    const IniFile file("[s]\r\nk=v\r\n");
    EXPECT_EQ(Value(file.path(), u"k"), u"v");
}

// The Windows reader checks its cached file for changes; the Linux one keeps what the scope
// parsed, which is what makes one load cost one parse.
TEST(LinuxProfileScope, KeepsTheFileItParsedUntilItEnds) {
    if (test::UsesWindowsProfileReader()) {
        GTEST_SKIP() << "the Linux build's scope";
    }
    const IniFile outer("[s]\r\nk=outer 1\r\n");
    const IniFile inner("[s]\r\nk=inner 1\r\n");
    {
        const platform::ProfileScope outerScope(outer.path());
        test::WriteFile(outer.file(), "[s]\r\nk=outer 2\r\n");
        EXPECT_EQ(Value(outer.path(), u"k"), u"outer 1");
        {
            const platform::ProfileScope innerScope(inner.path());
            test::WriteFile(inner.file(), "[s]\r\nk=inner 2\r\n");
            EXPECT_EQ(Value(inner.path(), u"k"), u"inner 1");
            EXPECT_EQ(Value(outer.path(), u"k"), u"outer 1");
        }
        EXPECT_EQ(Value(inner.path(), u"k"), u"inner 2");
        EXPECT_EQ(Value(outer.path(), u"k"), u"outer 1");
    }
    EXPECT_EQ(Value(outer.path(), u"k"), u"outer 2");
}

}  // namespace
}  // namespace ks
