// The common-libs folder search over real folders, and the two small readers it is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "client/common_libs.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kUntouched = u"untouched";

std::u16string Sep() {
    return std::u16string(1, ks::platform::kPathSeparator);
}

// ---- the number after the last underscore ------------------------------------------------

struct NumberCase {
    const char16_t* text;
    int32_t number;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    for (const char16_t* unit = c.text; *unit != 0; ++unit) {
        *out << (*unit >= 0x20 && *unit < 0x7F ? static_cast<char>(*unit) : '?');
    }
}

class FolderNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FolderNumber, ReadsLikeTheRuntimeConversionAndSaturates) {
    EXPECT_EQ(ks::ParseFolderNumber(GetParam().text), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FolderNumber,
    testing::Values(NumberCase{u"12", 12}, NumberCase{u"007", 7}, NumberCase{u"", 0}, NumberCase{u"beta", 0},
                    NumberCase{u"5beta", 5}, NumberCase{u"-4", -4}, NumberCase{u"+9", 9},
                    NumberCase{u"  7", 7}, NumberCase{u"\t\r\n 3", 3}, NumberCase{u"- 3", 0},
                    NumberCase{u"--3", 0}, NumberCase{u"0x10", 0}, NumberCase{u"2147483647", INT32_MAX},
                    NumberCase{u"2147483648", INT32_MAX}, NumberCase{u"-2147483648", INT32_MIN},
                    NumberCase{u"-2147483649", INT32_MIN}, NumberCase{u"99999999999999999999", INT32_MAX},
                    NumberCase{u"-99999999999999999999", INT32_MIN},
                    NumberCase{u"00000000000000000000000042", 42}, NumberCase{u"4294967296", INT32_MAX}));

TEST(FolderNumberNull, IsZero) {
    EXPECT_EQ(ks::ParseFolderNumber(nullptr), 0);
}

// ---- the shape of a common-libs name -------------------------------------------------------

TEST(CommonLibsName, AcceptsWhatThePatternDescribes) {
    for (const char16_t* name :
         {u"commonlibs_a_b", u"commonlibs_a_1", u"commonlibs_aa_bb_cc", u"CommonLibs_X_Y", u"COMMONLIBS_x_9",
          u"commonlibs____", u"commonlibs_a_1.dll"}) {
        EXPECT_TRUE(ks::IsCommonLibsName(name))
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    for (const char16_t* name :
         {u"", u"commonlibs", u"commonlibs_", u"commonlibs_a", u"commonlibs_ab", u"commonlibs__b",
          u"commonlibs_a_", u"commonlibs___", u"xcommonlibs_a_1", u"commonlibz_a_1"}) {
        EXPECT_FALSE(ks::IsCommonLibsName(name))
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    EXPECT_FALSE(ks::IsCommonLibsName(nullptr));
}

// ---- the search over real folders ----------------------------------------------------------

struct Entry {
    const char* name;
    bool folder;
};

struct SearchCase {
    const char* title;
    std::vector<Entry> entries;
    bool trailingSeparator;
    uint32_t code;
    const char* chosen;  // the expected folder's name, on success
};

std::ostream& operator<<(std::ostream& out, const SearchCase& c) {
    return out << c.title;
}

class FolderSearch : public testing::Test {
protected:
    void Lay(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            if (entry.folder) {
                fs::create_directory(_temp.path() / entry.name);
            } else {
                ks::test::WriteFile(_temp.path() / entry.name, "not a folder");
            }
        }
    }
    std::u16string Base(bool trailingSeparator) const {
        std::u16string base = _temp.path().u16string();
        if (trailingSeparator) {
            base += Sep();
        }
        return base;
    }

    ks::test::TempDir _temp;
};

class FolderSearchTable : public FolderSearch, public testing::WithParamInterface<SearchCase> {};

TEST_P(FolderSearchTable, ChoosesTheGreatestNumberedFolder) {
    const SearchCase& c = GetParam();
    Lay(c.entries);
    std::u16string result = kUntouched;
    const uint32_t code = ks::FindNewestCommonLibsFolder(Base(c.trailingSeparator).c_str(), result);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
        const std::u16string chosen(c.chosen, c.chosen + std::char_traits<char>::length(c.chosen));
        EXPECT_EQ(result, Base(true) + chosen + Sep());
    } else {
        EXPECT_EQ(result, kUntouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FolderSearchTable,
    testing::Values(
        SearchCase{"NumbersNotText",
                   {{"commonlibs_x_3", true}, {"commonlibs_y_12", true}, {"commonlibs_z_7", true}},
                   true,
                   0,
                   "commonlibs_y_12"},
        SearchCase{"NoTrailingSeparator",
                   {{"commonlibs_x_3", true}, {"commonlibs_y_12", true}, {"commonlibs_z_7", true}},
                   false,
                   0,
                   "commonlibs_y_12"},
        SearchCase{"AfterTheLastUnderscore",
                   {{"commonlibs_a_1_20", true}, {"commonlibs_b_19", true}},
                   true,
                   0,
                   "commonlibs_a_1_20"},
        SearchCase{"DigitsBeforeText",
                   {{"commonlibs_a_5beta", true}, {"commonlibs_b_4", true}},
                   true,
                   0,
                   "commonlibs_a_5beta"},
        SearchCase{"NoDigitsIsZeroAndBeatsNegative",
                   {{"commonlibs_a_beta", true}, {"commonlibs_a_-4", true}},
                   true,
                   0,
                   "commonlibs_a_beta"},
        SearchCase{"NegativeAloneStillCounts", {{"commonlibs_a_-4", true}}, true, 0, "commonlibs_a_-4"},
        SearchCase{"TwentyDigitsSaturate",
                   {{"commonlibs_a_99999999999999999999", true}, {"commonlibs_b_2147483646", true}},
                   true,
                   0,
                   "commonlibs_a_99999999999999999999"},
        SearchCase{"TwentyNegativeDigitsSaturate",
                   {{"commonlibs_a_-99999999999999999999", true}, {"commonlibs_b_-2147483647", true}},
                   true,
                   0,
                   "commonlibs_b_-2147483647"},
        SearchCase{"FileNamedLikeAFolder",
                   {{"commonlibs_a_99", false}, {"commonlibs_a_1", true}},
                   true,
                   0,
                   "commonlibs_a_1"},
        SearchCase{"OnlyFiles",
                   {{"commonlibs_a_99", false}, {"commonlibs_b_3", false}},
                   true,
                   ks::platform::kErrorNotFound,
                   nullptr},
        SearchCase{
            "NothingMatches",
            {{"other", true}, {"commonlibs_ab", true}, {"commonlibs_a_", true}, {"commonlibs__b", true}},
            true,
            ks::platform::kErrorFileNotFound,
            nullptr},
        SearchCase{"EmptyBaseFolder", {}, true, ks::platform::kErrorFileNotFound, nullptr},
        SearchCase{
            "AnyCase", {{"CommonLibs_X_5", true}, {"commonlibs_y_4", true}}, true, 0, "CommonLibs_X_5"}),
    [](const testing::TestParamInfo<SearchCase>& param) { return std::string(param.param.title); });

TEST_F(FolderSearch, TieGoesToTheFolderEnumeratedFirst) {
    Lay({{"commonlibs_a_7", true},
         {"commonlibs_b_7", true},
         {"commonlibs_c_3", true},
         {"commonlibs_d_7", false}});
    // The enumeration order is the platform's: ask the platform which of the two comes first.
    const std::u16string pattern = Base(true) + ks::kCommonLibsPattern;
    ks::platform::FindEntry entry{};
    ks::platform::FindHandle handle = ks::platform::FindFirst(pattern.c_str(), &entry);
    ASSERT_NE(handle, nullptr);
    std::u16string first;
    do {
        const std::u16string name(entry.name);
        if (entry.directory && name.size() > 2 && name.substr(name.size() - 2) == u"_7") {
            first = name;
            break;
        }
    } while (ks::platform::FindNext(handle, &entry));
    ks::platform::FindClose(handle);
    ASSERT_FALSE(first.empty());

    std::u16string result;
    ASSERT_EQ(ks::FindNewestCommonLibsFolder(Base(true).c_str(), result), 0u);
    EXPECT_EQ(result, Base(true) + first + Sep());
}

TEST_F(FolderSearch, MissingBaseFolderGivesThePlatformsCode) {
    std::u16string result = kUntouched;
    const std::u16string missing = Base(true) + u"missing" + Sep();
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(missing.c_str(), result), ks::platform::kErrorPathNotFound);
    EXPECT_EQ(result, kUntouched);
}

TEST(FolderSearchBadBase, EmptyOrNullIsRefusedWithoutEnumerating) {
    // The current folder holds a common-libs folder: an empty base must not find it.
    ks::test::TempDir temp;
    fs::create_directory(temp.path() / "commonlibs_a_1");
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    std::u16string result = kUntouched;
    const uint32_t empty = ks::FindNewestCommonLibsFolder(u"", result);
    const uint32_t null = ks::FindNewestCommonLibsFolder(nullptr, result);
    fs::current_path(before);
    EXPECT_EQ(empty, ks::platform::kErrorPathNotFound);
    EXPECT_EQ(null, ks::platform::kErrorPathNotFound);
    EXPECT_EQ(result, kUntouched);
}

TEST(FolderSearchBadBase, BaseTooLongForAPathBufferIsRefused) {
    for (const std::size_t length : {std::size_t{300}, ks::platform::kMaxPath - 16, ks::platform::kMaxPath}) {
        std::u16string base = Sep() + std::u16string(length - 1, u'b');
        std::u16string result = kUntouched;
        EXPECT_EQ(ks::FindNewestCommonLibsFolder(base.c_str(), result),
                  ks::platform::kErrorFilenameExcedRange)
            << length;
        EXPECT_EQ(result, kUntouched);
    }
    // One unit shorter and the pattern fits: the folder is looked for (and is missing).
    const std::u16string fits = Sep() + std::u16string(ks::platform::kMaxPath - 19, u'b');
    std::u16string result = kUntouched;
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(fits.c_str(), result), ks::platform::kErrorPathNotFound);
}

// A folder nested so deep that its path with a separator is length units; empty when the
// platform cannot make it.
fs::path DeepFolder(const fs::path& root, std::size_t length) {
    fs::path folder = root;
    while (folder.u16string().size() + 1 < length) {
        const std::size_t missing = length - folder.u16string().size() - 1;
        folder /= std::string(std::min<std::size_t>(missing, 60), 'd');
    }
    std::error_code error;
    fs::create_directories(folder, error);
    return error ? fs::path() : folder;
}

TEST(FolderSearchLongPaths, CandidateThatDoesNotFitAPathBufferIsSkipped) {
    ks::test::TempDir temp;
    // base + separator is 200 units, so the pattern fits but a 60-unit name does not.
    const fs::path base = DeepFolder(temp.path(), 200);
    ASSERT_FALSE(base.empty());
    const std::string longName = "commonlibs_" + std::string(45, 'x') + "_9";
    const std::string shortName = "commonlibs_a_1";
    std::error_code error;
    fs::create_directory(base / longName, error);
    if (error) {
        GTEST_SKIP() << "the platform cannot make a folder of " << (base / longName).u16string().size()
                     << " units";
    }
    std::u16string result = kUntouched;
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(base.u16string().c_str(), result), ks::platform::kErrorNotFound);
    EXPECT_EQ(result, kUntouched);

    fs::create_directory(base / shortName);
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(base.u16string().c_str(), result), 0u);
    EXPECT_EQ(result, base.u16string() + Sep() + fs::path(shortName).u16string() + Sep());
    EXPECT_LT(result.size(), ks::platform::kMaxPath);
}

}  // namespace
