// Folder enumeration by wildcard, folder creation and the file-exists test, on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform_test_util.h"

namespace ks::platform {
namespace {

using test::Native;
namespace fs = std::filesystem;

// A folder laid out with the names the common-libs search meets, and more.
class FindTest : public ::testing::Test {
protected:
    // Eight files and two folders. Three names are near misses for "commonlibs_?*_?*":
    // "commonlibs__b" has nothing between the underscores, "commonlibs_a_" has nothing after the
    // second one, and "commonlibs_ab" has no second one.
    void SetUp() override {
        for (const char* file :
             {"commonlibs_a_b", "commonlibs_aa_bb_cc", "commonlibs_a_b.dll", "CommonLibs_X_Y",
              "commonlibs__b", "commonlibs_a_", "commonlibs_ab", "notes.txt"}) {
            ks::test::WriteFile(_dir.path() / file, "x");
        }
        fs::create_directory(_dir.path() / "commonlibs_dir_1");
        fs::create_directory(_dir.path() / "sub");
    }

    // name -> directory flag of every entry the enumeration yields, "." and ".." left out;
    // the code of the failed start when it yields nothing.
    std::map<std::u16string, bool> List(const std::u16string& pattern, uint32_t* startCode = nullptr) {
        std::map<std::u16string, bool> found;
        FindEntry entry;
        // Cleared so that startCode can only receive a code set by this start.
        SetLastError(0);
        FindHandle handle = FindFirst((Native(_dir.path()) + kPathSeparator + pattern).c_str(), &entry);
        if (handle == nullptr) {
            if (startCode != nullptr) {
                *startCode = LastError();
            }
            return found;
        }
        // FindFirst has already filled entry with the first match, so the body runs once before
        // FindNext is asked for more.
        do {
            const std::u16string name = entry.name;
            // Checked before the insertion, because the map would silently merge a name that was
            // yielded twice.
            EXPECT_TRUE(found.find(name) == found.end()) << "yielded twice";
            if (name != u"." && name != u"..") {
                found[name] = entry.directory;
            }
        } while (FindNext(handle, &entry));
        // Tells a listing that reached its end from one that broke off with an error. It is read
        // before FindClose, which might change the code.
        EXPECT_EQ(LastError(), kErrorNoMoreFiles);
        FindClose(handle);
        return found;
    }

    ks::test::TempDir _dir;
};

// Runs each pattern twice: through the real enumeration, and through WildcardMatch against each
// name in the folder. A case therefore also fails when the two disagree about a name it does not
// list.
TEST_F(FindTest, WildcardTable) {
    struct Case {
        std::u16string pattern;
        std::map<std::u16string, bool> expected;
    };
    const std::vector<Case> cases = {
        {u"commonlibs_?*_?*",
         {{u"commonlibs_a_b", false},
          {u"commonlibs_aa_bb_cc", false},
          {u"commonlibs_a_b.dll", false},
          {u"CommonLibs_X_Y", false},
          {u"commonlibs_dir_1", true}}},
        {u"commonlibs_??", {{u"commonlibs_ab", false}, {u"commonlibs_a_", false}, {u"commonlibs__b", false}}},
        {u"commonlibs_a_?", {{u"commonlibs_a_b", false}}},  // one unit, never none
        {u"COMMONLIBS_AB", {{u"commonlibs_ab", false}}},    // letters match without case
        {u"*.dll", {{u"commonlibs_a_b.dll", false}}},
        {u"commonlibs_a_*",
         {{u"commonlibs_a_b", false}, {u"commonlibs_a_", false}, {u"commonlibs_a_b.dll", false}}},
        {u"*_*_*_*", {{u"commonlibs_aa_bb_cc", false}}},
        {u"s*", {{u"sub", true}}},
    };
    // The listing is the system's own matching on Windows: the shared matcher, which lists the
    // folders of the Linux build, must pick the same names out of the folder.
    const std::map<std::u16string, bool> all = List(u"*");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern.begin(), c.pattern.end()));
        EXPECT_EQ(List(c.pattern), c.expected);
        for (const auto& [name, directory] : all) {
            // expected.count(name) is 1 for a listed name and 0 otherwise, so the matcher must
            // also reject the rest: for "s*" it accepts "sub" and refuses the other nine.
            EXPECT_EQ(WildcardMatch(c.pattern.c_str(), name.c_str()), c.expected.count(name) == 1)
                << std::string(name.begin(), name.end());
        }
    }
}

TEST_F(FindTest, StarListsEverything) {
    const std::map<std::u16string, bool> all = List(u"*");
    // The eight files and two folders from SetUp; List has dropped "." and "..". A name added to
    // SetUp changes this number.
    EXPECT_EQ(all.size(), 10u);
    EXPECT_TRUE(all.at(u"sub"));
    EXPECT_FALSE(all.at(u"notes.txt"));
}

TEST_F(FindTest, StartFailureCodes) {
    struct Case {
        const char* what;
        std::u16string pattern;
        uint32_t code;
    };
    // A folder that exists but has no match gives the file code, and a missing folder gives the
    // path code. The empty folder is searched with "*_*" because a plain "*" could match "." and
    // "..", which contain no underscore.
    std::vector<Case> cases = {
        {"nothing matches", Native(_dir.path() / "nothing_*"), kErrorFileNotFound},
        {"empty folder", Native(_dir.path() / "sub" / "*_*"), kErrorFileNotFound},
        {"folder missing", Native(_dir.path() / "missing" / "*"), kErrorPathNotFound},
    };
    if (!test::OnWindows()) {
        // Wine answers 123 here; what Windows answers is not measured.
        cases.push_back({"folder is a file", Native(_dir.path() / "notes.txt" / "*"), kErrorPathNotFound});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FindEntry entry;
        SetLastError(0);
        EXPECT_EQ(FindFirst(c.pattern.c_str(), &entry), nullptr);
        EXPECT_EQ(LastError(), c.code);
    }
}

TEST_F(FindTest, DirectoryFlagFollowsLinksLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "links need privileges on Windows";
    }
    fs::create_directory_symlink(_dir.path() / "sub", _dir.path() / "link_to_dir");
    fs::create_symlink(_dir.path() / "notes.txt", _dir.path() / "link_to_file");
    // The flag describes the link's target: the link to "sub" counts as a folder, the one to
    // "notes.txt" does not.
    EXPECT_EQ(List(u"link_*"),
              (std::map<std::u16string, bool>{{u"link_to_dir", true}, {u"link_to_file", false}}));
}

TEST_F(FindTest, NonAsciiNames) {
    const std::u16string name = u"commonlibs_\u00e9t\u00e9_\U0001F600";
    ks::test::WriteFile(_dir.path() / fs::path(name), "x");
    // '?' takes one unit: half of the surrogate pair, so the pair needs two.
    EXPECT_EQ(List(u"commonlibs_?t?_??"), (std::map<std::u16string, bool>{{name, false}}));
    // The single '?' at the end takes D83D and leaves DE00 over, so the name does not match and
    // the listing stays empty.
    EXPECT_EQ(List(u"commonlibs_?t?_?").size(), 0u);
}

TEST(CreateFolder, Codes) {
    ks::test::TempDir dir;
    ks::test::WriteFile(dir.path() / "file", "x");
    struct Case {
        const char* what;
        fs::path path;
        bool result;
        uint32_t code;
    };
    // The order matters: "exists" expects the folder that "new" has just made. A file of the same
    // name gives the same code as a folder, and a file in place of the parent counts as a missing
    // path.
    const std::vector<Case> cases = {
        {"new", dir.path() / "new", true, 0},
        {"exists", dir.path() / "new", false, kErrorAlreadyExists},
        {"a file is there", dir.path() / "file", false, kErrorAlreadyExists},
        {"parent missing", dir.path() / "missing" / "new", false, kErrorPathNotFound},
        {"parent is a file", dir.path() / "file" / "new", false, kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CreateFolder(Native(c.path).c_str()), c.result);
        // For "new" the expected code is 0, the value set before the call, so a successful
        // creation must leave it alone.
        EXPECT_EQ(LastError(), c.code);
    }
    EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
}

TEST(SetLogFolderAccess, LeavesTheFolderAsItIsLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "Windows sets an access list";
    }
    ks::test::TempDir dir;
    // Gives the folder known permissions first, so that the comparison at the end shows a change
    // made by the call.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_TRUE(SetLogFolderAccess(Native(dir.path()).c_str()));
    EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms::owner_all);
}

// Checks only that the call succeeds on a real folder and fails with some code on a missing one;
// the access list itself is not read back.
TEST(SetLogFolderAccess, AppliesOrFailsWindows) {
    if (!test::OnWindows()) {
        GTEST_SKIP() << "Linux sets no access list";
    }
    ks::test::TempDir dir;
    EXPECT_TRUE(SetLogFolderAccess(Native(dir.path()).c_str())) << "code " << LastError();
    SetLastError(0);
    EXPECT_FALSE(SetLogFolderAccess(Native(dir.path() / "missing").c_str()));
    EXPECT_NE(LastError(), 0u);
}

TEST(PathFileExists, FilesAndFolders) {
    ks::test::TempDir dir;
    ks::test::WriteFile(dir.path() / "file", "x");
    EXPECT_TRUE(PathFileExists(Native(dir.path() / "file").c_str()));
    // A folder counts as existing too, despite the function's name.
    EXPECT_TRUE(PathFileExists(Native(dir.path()).c_str()));
    EXPECT_FALSE(PathFileExists(Native(dir.path() / "missing").c_str()));
}

}  // namespace
}  // namespace ks::platform
