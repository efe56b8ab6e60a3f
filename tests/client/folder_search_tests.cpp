// The common-libs folder search over real folders, and the two small readers it is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/common_libs.h"
#include "platform/platform.h"
#include "test_support.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

// Put into the result before a search, so that a failed search which cleared or partly wrote it
// would be noticed.
const std::u16string kUntouched = u"untouched";

// A string and not a single unit, so that it can stand anywhere in a chain of + with other
// strings.
std::u16string Sep() {
    return std::u16string(1, ks::platform::kPathSeparator);
}

// ---- the number after the last underscore ------------------------------------------------

struct NumberCase {
    const char16_t* text;
    // Text, because some expected values fit no built-in integer: 99999999999999999999 is above
    // the 64-bit limit of 18446744073709551615.
    const char* value;  // in plain decimal
};

void PrintTo(const NumberCase& c, std::ostream* out) {
    for (const char16_t* unit = c.text; *unit != 0; ++unit) {
        *out << (*unit >= 0x20 && *unit < 0x7F ? static_cast<char>(*unit) : '?');
    }
}

// No digits means zero, and the sign is then left out, so -000 is expected as 0. A negative flag
// left on such a zero would not show here; the order test covers it by comparing -0 with 0.
std::string Decimal(const ks::FolderNumber& number) {
    if (number.count == 0) {
        return "0";
    }
    return (number.negative ? "-" : "") + std::string(number.digits, number.digits + number.count);
}

class FolderNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(FolderNumber, ReadsLikeTheRuntimeConversionWithoutLimit) {
    EXPECT_EQ(Decimal(ks::ParseFolderNumber(GetParam().text)), GetParam().value);
}

// The rows fix the grammar: leading white space, at most one sign, then digits up to the first
// other unit. So - 3 and --3 give 0, 0x10 stops at the x and gives 0, and 5beta gives 5. Leading
// zeros are dropped, however many there are.
INSTANTIATE_TEST_SUITE_P(
    Texts, FolderNumber,
    testing::Values(NumberCase{u"12", "12"}, NumberCase{u"007", "7"}, NumberCase{u"", "0"},
                    NumberCase{u"beta", "0"}, NumberCase{u"5beta", "5"}, NumberCase{u"-4", "-4"},
                    NumberCase{u"+9", "9"}, NumberCase{u"  7", "7"}, NumberCase{u"\t\r\n 3", "3"},
                    NumberCase{u"- 3", "0"}, NumberCase{u"--3", "0"}, NumberCase{u"0x10", "0"},
                    NumberCase{u"-0", "0"}, NumberCase{u"-000", "0"}, NumberCase{u"2147483647", "2147483647"},
                    NumberCase{u"2147483648", "2147483648"}, NumberCase{u"-2147483649", "-2147483649"},
                    NumberCase{u"99999999999999999999", "99999999999999999999"},
                    NumberCase{u"-99999999999999999999", "-99999999999999999999"},
                    NumberCase{u"00000000000000000000000042", "42"},
                    NumberCase{u"4294967296x", "4294967296"}));

TEST(FolderNumberNull, IsZero) {
    EXPECT_EQ(Decimal(ks::ParseFolderNumber(nullptr)), "0");
}

TEST(FolderNumberOrder, ByValueWhateverTheDigits) {
    struct Pair {
        const char16_t* lower;
        const char16_t* higher;
    };
    // The pairs would come out wrong under simpler comparisons. As text, 10 sorts before 9. Cut to
    // 32 bits, 4294967296 becomes 0 and would fall below 2147483647. The twenty-digit pair differs
    // only in its last digit, which a conversion to double would lose.
    for (const Pair& p :
         {Pair{u"9", u"10"}, Pair{u"-10", u"-9"}, Pair{u"-1", u"0"}, Pair{u"0", u"1"},
          Pair{u"2147483647", u"2147483648"}, Pair{u"2147483647", u"4294967296"},
          Pair{u"-4294967296", u"-2147483648"}, Pair{u"99999999999999999998", u"99999999999999999999"},
          Pair{u"-99999999999999999999", u"-2147483647"}, Pair{u"123", u"124"}}) {
        const ks::FolderNumber lower = ks::ParseFolderNumber(p.lower);
        const ks::FolderNumber higher = ks::ParseFolderNumber(p.higher);
        EXPECT_LT(ks::CompareFolderNumbers(lower, higher), 0) << Decimal(lower) << " < " << Decimal(higher);
        // The swapped call shows that the order is consistent from both sides, as choosing a
        // maximum needs.
        EXPECT_GT(ks::CompareFolderNumbers(higher, lower), 0) << Decimal(higher) << " > " << Decimal(lower);
    }
    // Different spellings of one value must compare as equal, or the spelling would decide between
    // two folders before the tie rule for names is reached.
    for (const auto& [a, b] : {std::pair{u"7", u"007"}, std::pair{u"+7", u"7"}, std::pair{u"-0", u"0"},
                               std::pair{u"beta", u""}, std::pair{u"12x", u"12"}}) {
        EXPECT_EQ(ks::CompareFolderNumbers(ks::ParseFolderNumber(a), ks::ParseFolderNumber(b)), 0);
    }
}

// ---- the order of names in a Windows listing -------------------------------------------------

TEST(ListedNames, UpperCaseOrdinalThenTheUnitsThemselves) {
    struct Pair {
        const char16_t* first;
        const char16_t* second;
    };
    // In upper case B is 0x42 and the underscore 0x5F, so commonlibs_ab_10 comes before
    // commonlibs_a_10; in lower case b is 0x62 and the order would turn round. The units
    // themselves count only when the upper-case forms are equal, as with A_1 and a_1, where A
    // (0x41) precedes a (0x61). A name that is the beginning of another comes first.
    for (const Pair& p :
         {Pair{u"commonlibs_a_10", u"commonlibs_b_10"}, Pair{u"commonlibs_A_10", u"commonlibs_b_10"},
          Pair{u"commonlibs_a_10", u"commonlibs_B_10"},
          // '_' comes after the letters once they are in upper case
          Pair{u"commonlibs_ab_10", u"commonlibs_a_10"}, Pair{u"commonlibs_Z_1", u"commonlibs__1"},
          Pair{u"commonlibs_a_1", u"commonlibs_a_1x"}, Pair{u"commonlibs_A_1", u"commonlibs_a_1"},
          Pair{u"commonlibs_z_1", u"commonlibs_\u00e4_1"}}) {
        EXPECT_LT(ks::CompareListedNames(p.first, p.second), 0);
        EXPECT_GT(ks::CompareListedNames(p.second, p.first), 0);
    }
    EXPECT_EQ(ks::CompareListedNames(u"commonlibs_a_1", u"commonlibs_a_1"), 0);
}

// ---- the shape of a common-libs name -------------------------------------------------------

TEST(CommonLibsName, AcceptsWhatThePatternDescribes) {
    // After commonlibs and an underscore, in any case, come at least one unit, an underscore and
    // at least one more unit. Those units may be underscores too: the four at the end of
    // commonlibs____ are the fixed one, a unit, the separator and a unit.
    for (const char16_t* name :
         {u"commonlibs_a_b", u"commonlibs_a_1", u"commonlibs_aa_bb_cc", u"CommonLibs_X_Y", u"COMMONLIBS_x_9",
          u"commonlibs____", u"commonlibs_a_1.dll"}) {
        EXPECT_TRUE(ks::IsCommonLibsName(name)) << ks::test::Utf8(name);
    }
    // These fall just short of that: commonlibs___ has one unit too few, commonlibs_ab lacks the
    // second underscore, and commonlibs_a_ has nothing after it.
    for (const char16_t* name :
         {u"", u"commonlibs", u"commonlibs_", u"commonlibs_a", u"commonlibs_ab", u"commonlibs__b",
          u"commonlibs_a_", u"commonlibs___", u"xcommonlibs_a_1", u"commonlibz_a_1"}) {
        EXPECT_FALSE(ks::IsCommonLibsName(name)) << ks::test::Utf8(name);
    }
    EXPECT_FALSE(ks::IsCommonLibsName(nullptr));
}

// ---- the search over real folders ----------------------------------------------------------

struct Entry {
    const char* name;
    bool folder;
};

struct SearchCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other titles.
    const char* title;
    std::vector<Entry> entries;
    bool trailingSeparator;
    uint32_t code;
    // Read only when code is 0, so the rows that expect an error leave it null.
    const char* chosen;  // the expected folder's name, on success
};

// PrintToStringParamName makes the test names from this output, so printing anything besides the
// title would break them.
std::ostream& operator<<(std::ostream& out, const SearchCase& c) {
    return out << c.title;
}

class FolderSearch : public testing::Test {
protected:
    // Makes the entries in the order given, which the tie case relies on.
    void Lay(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            if (entry.folder) {
                fs::create_directory(_temp.path() / entry.name);
            } else {
                ks::test::WriteFile(_temp.path() / entry.name, "not a folder");
            }
        }
    }
    // The search must accept a base with or without the separator at its end; the flag lets a row
    // choose which form it passes.
    std::u16string Base(bool trailingSeparator) const {
        std::u16string base = _temp.path().u16string();
        if (trailingSeparator) {
            base += Sep();
        }
        return base;
    }

    // GoogleTest builds a new fixture object for each test, so the entries of one row are not seen
    // by the next.
    ks::test::TempDir _temp;
};

// FolderSearch already derives from testing::Test. TestWithParam would bring in a second copy of
// that base, so only the parameter interface is added.
class FolderSearchTable : public FolderSearch, public testing::WithParamInterface<SearchCase> {};

TEST_P(FolderSearchTable, ChoosesTheGreatestNumberedFolder) {
    const SearchCase& c = GetParam();
    Lay(c.entries);
    std::u16string result = kUntouched;
    const uint32_t code = ks::FindNewestCommonLibsFolder(Base(c.trailingSeparator).c_str(), result);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
        // The result is a full path that ends in a separator whichever form of the base went in,
        // so the expected text is built with Base(true) in both cases.
        EXPECT_EQ(result, Base(true) + ks::test::Utf16(c.chosen) + Sep());
    } else {
        EXPECT_EQ(result, kUntouched);
    }
}

// Numbers are compared by value and taken after the last underscore: 12 beats 7, and
// commonlibs_a_1_20 counts as 20 and beats 19. The error tells two situations apart:
// kErrorFileNotFound when no name matches, kErrorNotFound when names match but none is a folder.
// In the tie, commonlibs_0_10 would be listed first, since 0 sorts before the letters, but it is a
// file and must not win.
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
        SearchCase{"TwentyDigits",
                   {{"commonlibs_a_99999999999999999999", true}, {"commonlibs_b_2147483646", true}},
                   true,
                   0,
                   "commonlibs_a_99999999999999999999"},
        SearchCase{"TwentyNegativeDigits",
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
            "AnyCase", {{"CommonLibs_X_5", true}, {"commonlibs_y_4", true}}, true, 0, "CommonLibs_X_5"},
        // Made in reverse order, so that a file system that lists in the order of making, and one
        // that lists in an order of its own, both meet a first entry that is not the one chosen.
        SearchCase{"TieGoesToTheNameListedFirstWhateverTheEnumerationOrder",
                   {{"commonlibs_h_10", true},
                    {"commonlibs_G_10", true},
                    {"commonlibs_f_10", true},
                    {"commonlibs_e_10", true},
                    {"commonlibs_d_10", true},
                    {"commonlibs_C_10", true},
                    {"commonlibs_b_10", true},
                    {"commonlibs_a_10", true},
                    {"commonlibs_a_9", true},
                    {"commonlibs_0_10", false}},
                   true,
                   0,
                   "commonlibs_a_10"},
        SearchCase{"NumbersBeyondThirtyTwoBitsKeepTheirOrder",
                   {{"commonlibs_a_2147483647", true},
                    {"commonlibs_b_99999999999", true},
                    {"commonlibs_c_4294967296", true}},
                   true,
                   0,
                   "commonlibs_b_99999999999"}),
    testing::PrintToStringParamName());

// A base that does not exist gives another code than one that exists and is empty, which the table
// expects as kErrorFileNotFound.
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
    // The current folder belongs to the whole process, so it is put back before the results are
    // compared and before the temporary folder goes out of scope; Windows will not remove a folder
    // that is some process's current one.
    const fs::path before = fs::current_path();
    fs::current_path(temp.path());
    std::u16string result = kUntouched;
    // With nothing in front of it a search pattern is relative, so without the refusal this call
    // could find the folder made above and succeed.
    const uint32_t empty = ks::FindNewestCommonLibsFolder(u"", result);
    const uint32_t null = ks::FindNewestCommonLibsFolder(nullptr, result);
    fs::current_path(before);
    EXPECT_EQ(empty, ks::platform::kErrorPathNotFound);
    EXPECT_EQ(null, ks::platform::kErrorPathNotFound);
    EXPECT_EQ(result, kUntouched);
}

TEST(FolderSearchBadBase, BaseTooLongForAPathBufferIsRefused) {
    // The length includes the leading separator, and the base has none at its end. The lengths
    // near kMaxPath show that room is needed for the pattern as well as for the base.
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
    // The answer is now that of a missing folder and no longer that of a name too long, which
    // shows that the base got past the length check.
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(fits.c_str(), result), ks::platform::kErrorPathNotFound);
}

// A folder nested so deep that its path with a separator is length units; empty when the
// platform cannot make it.
fs::path DeepFolder(const fs::path& root, std::size_t length) {
    fs::path folder = root;
    // A root that is already long enough is kept as it is, so the length is a target and not a
    // limit.
    while (folder.u16string().size() + 1 < length) {
        const std::size_t missing = length - folder.u16string().size() - 1;
        // Names are capped at 60 units, so a long path is made of several nested folders and no
        // single name nears the usual limit of 255.
        folder /= std::string(std::min<std::size_t>(missing, 60), 'd');
    }
    std::error_code error;
    fs::create_directories(folder, error);
    // The error code form does not throw; an empty path tells the caller that the folder could not
    // be made.
    return error ? fs::path() : folder;
}

TEST(FolderSearchLongPaths, CandidateThatDoesNotFitAPathBufferIsSkipped) {
    ks::test::TempDir temp;
    // base + separator is 200 units, so the pattern fits but a 60-unit name does not.
    const fs::path base = DeepFolder(temp.path(), 200);
    ASSERT_FALSE(base.empty());
    // The name is 11 + 45 + 2 = 58 units long and carries the number 9 against the short name's 1.
    // By number it would win, so only its length can keep it from being chosen.
    const std::string longName = "commonlibs_" + std::string(45, 'x') + "_9";
    const std::string shortName = "commonlibs_a_1";
    std::error_code error;
    fs::create_directory(base / longName, error);
    // A platform that refuses such a path leaves nothing to test, so this counts as skipped and
    // not as failed.
    if (error) {
        GTEST_SKIP() << "the platform cannot make a folder of " << (base / longName).u16string().size()
                     << " units";
    }
    std::u16string result = kUntouched;
    // The name matches but cannot be used, so the code is the one for matches without a usable
    // folder, as when there are only files.
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(base.u16string().c_str(), result), ks::platform::kErrorNotFound);
    EXPECT_EQ(result, kUntouched);

    // The long folder is still there, so this also shows that one unusable candidate does not end
    // the search.
    fs::create_directory(base / shortName);
    EXPECT_EQ(ks::FindNewestCommonLibsFolder(base.u16string().c_str(), result), 0u);
    EXPECT_EQ(result, base.u16string() + Sep() + fs::path(shortName).u16string() + Sep());
    // Strictly less, so that the path and its terminating null fit a buffer of kMaxPath units.
    EXPECT_LT(result.size(), ks::platform::kMaxPath);
}

}  // namespace
