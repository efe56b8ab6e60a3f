// HostConfig: composed keys, the 1023-unit cut of values, lists that outgrow the first buffer,
// and files that are missing or not files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/host_config.h"
#include "config_support.h"
#include "ini_fixtures.h"

namespace ks {
namespace {

using test::IniFile;
using test::Store;

Store Loaded(const std::string& bytes) {
    const IniFile file(bytes);
    HostConfig store;
    store.Load(file.path());
    return test::Contents(store);
}

TEST(HostConfigKeys, ComposedKeysAreExactAndCaseSensitive) {
    const IniFile file("[Dump]\r\nMode=2\r\n");
    HostConfig store;
    store.Load(file.path());
    ASSERT_NE(store.Find(u"Dump.Mode"), nullptr);
    EXPECT_EQ(std::u16string(store.Find(u"Dump.Mode")), u"2");
    EXPECT_EQ(store.GetInt(u"Dump.Mode"), 2);
    EXPECT_EQ(store.Find(u"dump.mode"), nullptr);
    EXPECT_EQ(store.GetInt(u"dump.mode"), 0);
    EXPECT_EQ(store.Find(u"Dump.Mode "), nullptr);
    EXPECT_EQ(store.Find(u"Dump"), nullptr);
}

TEST(HostConfigKeys, EmptyValueIsStoredAsEmptyText) {
    const IniFile file("[dump]\r\ndir=\r\nmode=   \r\n");
    HostConfig store;
    store.Load(file.path());
    for (const char16_t* key : {u"dump.dir", u"dump.mode"}) {
        const char16_t* value = store.Find(key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value[0], u'\0');
        EXPECT_EQ(store.GetInt(key), 0);
    }
}

TEST(HostConfigKeys, SetReplacesAndNullArgumentsDoNothing) {
    HostConfig store;
    store.Set(u"a", u"b", u"1");
    store.Set(u"a", u"b", u"2");
    store.Set(nullptr, u"b", u"3");
    store.Set(u"a", nullptr, u"3");
    store.Set(u"a", u"b", nullptr);
    EXPECT_EQ(test::Contents(store), (Store{{u"a.b", u"2"}}));
    EXPECT_EQ(store.Find(nullptr), nullptr);
    EXPECT_EQ(store.GetInt(nullptr), 0);
}

TEST(HostConfigKeys, FoundTextStaysValidWhileOtherEntriesAreAdded) {
    HostConfig store;
    store.Set(u"dump", u"dir", u"C:\\logs");
    const char16_t* dir = store.Find(u"dump.dir");
    for (int i = 0; i < 1000; ++i) {
        const std::string key = "key" + std::to_string(i);
        store.Set(u"dump", std::u16string(key.begin(), key.end()).c_str(), u"v");
    }
    EXPECT_EQ(dir, store.Find(u"dump.dir"));
    EXPECT_EQ(std::u16string(dir), u"C:\\logs");
}

// Values are read into 1024 units: anything longer is kept as its first 1023.
struct LongValue {
    const char* name;
    std::string value;  // as written in the file
    std::u16string stored;
};

std::u16string Units(std::size_t count, char16_t unit) {
    return std::u16string(count, unit);
}

class HostConfigLongValues : public testing::TestWithParam<LongValue> {};

TEST_P(HostConfigLongValues, AreCutTo1023Units) {
    const LongValue& row = GetParam();
    const Store store = Loaded("[s]\r\nk=" + row.value + "\r\nafter=1\r\n");
    EXPECT_EQ(store.size(), 2u);
    ASSERT_TRUE(store.count(u"s.k"));
    EXPECT_EQ(store.at(u"s.k").size(), row.stored.size());
    EXPECT_EQ(store.at(u"s.k"), row.stored);
    EXPECT_EQ(store.at(u"s.after"), u"1");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HostConfigLongValues,
    testing::Values(LongValue{"Fits1023", std::string(1023, 'a'), Units(1023, u'a')},
                    LongValue{"Cut1024", std::string(1024, 'a'), Units(1023, u'a')},
                    LongValue{"Cut1500", std::string(1500, 'a') + "tail", Units(1023, u'a')},
                    LongValue{"CutMillion", std::string(1000000, 'a'), Units(1023, u'a')},
                    LongValue{"QuotedFits1021", "\"" + std::string(1021, 'q') + "\"", Units(1021, u'q')},
                    LongValue{"QuotedFits1022", "\"" + std::string(1022, 'q') + "\"", Units(1022, u'q')},
                    // The Windows reader: a quoted value of exactly 1023 units loses one more.
                    LongValue{"Quoted1023LosesOne", "\"" + std::string(1023, 'q') + "\"", Units(1022, u'q')},
                    LongValue{"QuotedCut1500", "\"" + std::string(1500, 'q') + "\"", Units(1023, u'q')}),
    test::RowName());

// Section and key lists whose length (names with their terminators) lies around the first
// buffer of 128 units and its doublings, where a list is cut or just fits.
class HostConfigLongLists : public testing::TestWithParam<std::size_t> {};

// Names of 9 units and one of the rest, so that the list is exactly length units long.
std::vector<std::string> NamesFilling(std::size_t length) {
    std::vector<std::string> names;
    std::size_t left = length;
    for (int i = 0; left > 0; ++i) {
        const std::size_t size = left >= 20 ? 9 : left - 1;
        std::string name = "n" + std::to_string(i);
        name.resize(size, '_');
        names.push_back(name);
        left -= size + 1;
    }
    return names;
}

TEST_P(HostConfigLongLists, EverySectionIsLoaded) {
    const std::vector<std::string> names = NamesFilling(GetParam());
    std::string bytes;
    Store expected;
    for (const std::string& name : names) {
        bytes += "[" + name + "]\r\nk=" + name + "\r\n";
        expected[std::u16string(name.begin(), name.end()) + u".k"] = std::u16string(name.begin(), name.end());
    }
    EXPECT_EQ(Loaded(bytes), expected);
}

TEST_P(HostConfigLongLists, EveryKeyIsLoaded) {
    const std::vector<std::string> names = NamesFilling(GetParam());
    std::string bytes = "[s]\r\n";
    Store expected;
    for (const std::string& name : names) {
        bytes += name + "=" + name + "\r\n";
        expected[u"s." + std::u16string(name.begin(), name.end())] = std::u16string(name.begin(), name.end());
    }
    EXPECT_EQ(Loaded(bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(Units, HostConfigLongLists,
                         testing::Values(120, 125, 126, 127, 128, 129, 130, 253, 254, 255, 256, 257, 2000,
                                         5000));

TEST(HostConfigLists, NamesComeInFileOrderWithEverySpelling) {
    const IniFile file("[b]\r\nz=1\r\ny=2\r\nZ=3\r\n[a]\r\n[B]\r\nq=1\r\n[b]\r\n");
    EXPECT_EQ(ReadSectionNames(file.path()), (std::vector<std::u16string>{u"b", u"a", u"B", u"b"}));
    EXPECT_EQ(ReadKeyNames(u"b", file.path()), (std::vector<std::u16string>{u"z", u"y", u"Z"}));
    EXPECT_EQ(ReadKeyNames(u"B", file.path()), (std::vector<std::u16string>{u"z", u"y", u"Z"}));
    EXPECT_TRUE(ReadKeyNames(u"a", file.path()).empty());
    EXPECT_TRUE(ReadKeyNames(u"missing", file.path()).empty());
    EXPECT_TRUE(ReadKeyNames(nullptr, file.path()).empty());
    EXPECT_TRUE(ReadSectionNames(nullptr).empty());
}

// Every spelling of a name that differs from the first only in letter case: the reader
// answers each of them from the first section, which would be stored again under every one.
// Each name is read once, under its first spelling, whatever the number of headers.
TEST(HostConfigLists, SpellingsOfOneSectionNameAreReadOnce) {
    const std::string name = "casevariant";  // 2^11 spellings
    constexpr int kKeys = 64;
    std::string bytes = "[" + name + "]\r\n";
    for (int key = 0; key < kKeys; ++key) {
        bytes += "k" + std::to_string(key) + "=" + std::to_string(key) + "\r\n";
    }
    for (unsigned spelling = 1; spelling < (1u << name.size()); ++spelling) {
        std::string header = name;
        for (std::size_t letter = 0; letter < name.size(); ++letter) {
            if ((spelling >> letter & 1) != 0) {
                header[letter] = static_cast<char>(header[letter] - 'a' + 'A');
            }
        }
        bytes += "[" + header + "]\r\nhidden=1\r\n";
    }
    bytes += "[Other]\r\nk0=other\r\n[" + name + "]\r\n";
    const IniFile file(bytes);
    ASSERT_EQ(ReadSectionNames(file.path()).size(), (1u << name.size()) + 2);

    HostConfig store;
    store.Load(file.path());
    EXPECT_EQ(store.Entries().size(), kKeys + 1u);
    EXPECT_EQ(store.GetInt(u"casevariant.k63"), 63);
    EXPECT_EQ(std::u16string(store.Find(u"Other.k0")), u"other");
    EXPECT_EQ(store.Find(u"CASEVARIANT.k0"), nullptr);
    EXPECT_EQ(store.Find(u"casevariant.hidden"), nullptr);
}

TEST(HostConfigFiles, NothingAtThePathLeavesTheStoreAsItWas) {
    const test::TempDir dir;
    const std::u16string missing = (dir.path() / "kshost.ini").u16string();
    const std::u16string missingFolder = (dir.path() / "Kestrune" / "kshost.ini").u16string();
    const std::u16string folder = dir.path().u16string();  // a folder where the file should be
    for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"", missing.c_str(),
                                 missingFolder.c_str(), folder.c_str()}) {
        HostConfig store;
        store.Load(path);
        EXPECT_TRUE(store.Entries().empty());
        EXPECT_EQ(store.Find(u"dump.mode"), nullptr);
        EXPECT_EQ(store.GetInt(u"dump.mode"), 0);

        store.Set(u"dump", u"mode", u"4");
        store.Load(path);
        EXPECT_EQ(test::Contents(store), (Store{{u"dump.mode", u"4"}}));
    }
}

TEST(HostConfigFiles, EachLoadReadsTheFileAsItIsThen) {
    const IniFile file("[dump]\r\nmode=1\r\n");
    HostConfig first;
    first.Load(file.path());
    EXPECT_EQ(first.GetInt(u"dump.mode"), 1);

    test::WriteFile(file.file(), "[dump]\r\nmode=2\r\nenabled=1\r\n");
    HostConfig second;
    second.Load(file.path());
    EXPECT_EQ(test::Contents(second), (Store{{u"dump.enabled", u"1"}, {u"dump.mode", u"2"}}));
    EXPECT_EQ(first.GetInt(u"dump.mode"), 1);
}

// Nothing in this process has made a store: there is none until Create, one until Destroy.
TEST(HostConfigProcessStore, OneStoreFromCreateUntilDestroy) {
    EXPECT_EQ(HostConfig::Get(), nullptr);
    HostConfig::Destroy();  // none to free
    EXPECT_EQ(HostConfig::Get(), nullptr);

    HostConfig& made = HostConfig::Create();
    EXPECT_EQ(HostConfig::Get(), &made);
    EXPECT_TRUE(made.Entries().empty());
    made.Set(u"dump", u"mode", u"4");
    HostConfig& again = HostConfig::Create();  // neither replaced nor emptied
    EXPECT_EQ(&again, &made);
    EXPECT_EQ(test::Contents(again), (Store{{u"dump.mode", u"4"}}));

    HostConfig::Destroy();
    EXPECT_EQ(HostConfig::Get(), nullptr);
    EXPECT_TRUE(HostConfig::Create().Entries().empty()) << "a new store, not the one destroyed";
    HostConfig::Destroy();
    EXPECT_EQ(HostConfig::Get(), nullptr);
}

// ---- bad input --------------------------------------------------------------------------

TEST(HostConfigBadInput, BinaryGarbageLoadsWithoutHarm) {
    std::string bytes(1 << 20, '\0');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<char>(state >> 23);
    }
    // Some structure inside the noise, so that sections and keys are found in it.
    for (std::size_t at = 1000; at + 40 < bytes.size(); at += 4099) {
        bytes.replace(at, 12, "\n[s]\nk=v\r\n=");
    }
    HostConfig store;
    const IniFile file(bytes);
    store.Load(file.path());
    for (const HostConfig::Entry& entry : store.Entries()) {
        EXPECT_LE(entry.value().size(), 1023u);
    }
}

TEST(HostConfigBadInput, NulBytesOnlyStoreNothing) {
    EXPECT_TRUE(Loaded(std::string(1 << 16, '\0')).empty());
    EXPECT_TRUE(Loaded("\xFF\xFE" + std::string(1 << 16, '\0')).empty());
}

TEST(HostConfigBadInput, LinesWithoutEqualsSignStoreNothing) {
    std::string bytes = "[s]\n";
    for (int i = 0; i < 100000; ++i) {
        bytes += "no equals sign here " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(Loaded(bytes).empty());
}

// The Windows reader looks names up one by one through the file (minutes for these under
// Wine); the bounds below are those of the Linux build's reader.
class LinuxReaderLoad : public testing::Test {
protected:
    void SetUp() override {
        if (test::UsesWindowsProfileReader()) {
            GTEST_SKIP() << "a bound of the Linux build's reader";
        }
    }
};

TEST_F(LinuxReaderLoad, HundredThousandSections) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes += "[section" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
    }
    HostConfig store;
    const IniFile file(bytes);
    store.Load(file.path());
    ASSERT_EQ(store.Entries().size(), 100000u);
    EXPECT_EQ(store.GetInt(u"section0.key"), 0);
    EXPECT_EQ(store.GetInt(u"section99999.key"), 99999);
}

TEST_F(LinuxReaderLoad, TenMegabytesOfKeys) {
    std::string bytes = "[s]\n";
    for (int i = 0; bytes.size() < 10 * 1024 * 1024; ++i) {
        bytes += "key" + std::to_string(i) + "=" + std::string(40, 'v') + "\n";
    }
    HostConfig store;
    const IniFile file(bytes);
    store.Load(file.path());
    EXPECT_GT(store.Entries().size(), 200000u);
    EXPECT_EQ(std::u16string(store.Find(u"s.key0")), std::u16string(40, u'v'));
}

// A section repeated many times after a long one: each spelling is loaded once.
TEST_F(LinuxReaderLoad, RepeatedHeaderOfALongSection) {
    std::string bytes = "[s]\n";
    for (int i = 0; i < 50000; ++i) {
        bytes += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 200000; ++i) {
        bytes += "[s]\n";
    }
    HostConfig store;
    const IniFile file(bytes);
    store.Load(file.path());
    EXPECT_EQ(store.Entries().size(), 50000u);
    EXPECT_EQ(store.GetInt(u"s.k49999"), 49999);
}

}  // namespace
}  // namespace ks
