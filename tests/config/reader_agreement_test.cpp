// The Linux build's reader against the Windows reader itself, call by call: the same file, the
// same arguments, the same result and the same buffer. Runs where the Windows reader is (the
// Windows build, under Wine); on Linux there is nothing to compare with.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config_support.h"
#include "ini_fixtures.h"
#include "platform/ini_reader.h"
#include "platform/platform.h"

namespace ks {
namespace {

using platform::IniDocument;

constexpr char16_t kUntouched = 0x7777;

class WindowsReaderAgreement : public testing::Test {
protected:
    void SetUp() override {
        if (!test::UsesWindowsProfileReader()) {
            GTEST_SKIP() << "compares with the Windows reader";
        }
    }

    // Both readers, one call; true when they agree.
    bool Same(const char16_t* section, const char16_t* key, const char16_t* defaultValue, uint32_t size) {
        std::vector<char16_t> ours(size + 2, kUntouched);
        std::vector<char16_t> theirs(size + 2, kUntouched);
        const uint32_t ourCount = _document.Read(section, key, defaultValue, ours.data(), size);
        const uint32_t theirCount =
            platform::ProfileString(section, key, defaultValue, theirs.data(), size, _file->path());
        // Only [0, size) counts: the Windows reader writes a second terminator past a buffer
        // of one unit when the section is missing; ours never writes past the size.
        ours.resize(size);
        theirs.resize(size);
        EXPECT_EQ(ourCount, theirCount) << Describe(section, key, defaultValue, size);
        EXPECT_EQ(ours, theirs) << Describe(section, key, defaultValue, size);
        ++_calls;
        return ourCount == theirCount && ours == theirs;
    }

    // The names of a list as the Windows reader gives them, after checking the list at every size.
    std::vector<std::u16string> CheckList(const char16_t* section) {
        std::vector<char16_t> full(1 << 16);
        const uint32_t count =
            platform::ProfileString(section, nullptr, nullptr, full.data(), 1 << 16, _file->path());
        for (uint32_t size = 0; size <= count + 3; ++size) {
            if (!Same(section, nullptr, nullptr, size)) {
                break;
            }
        }
        if (section != nullptr) {
            for (const char16_t* defaultValue : {u"dflt  ", u"\"q\"", u"   "}) {
                for (const uint32_t size : {1u, 2u, 3u, 5u, count + 2, 100u}) {
                    Same(section, nullptr, defaultValue, size);
                }
            }
        }
        std::vector<std::u16string> names;
        for (const char16_t* name = full.data(); *name != u'\0'; name += names.back().size() + 1) {
            names.emplace_back(name);
        }
        return names;
    }

    void CheckValue(const char16_t* section, const char16_t* key) {
        std::vector<char16_t> full(2048);
        const uint32_t length =
            platform::ProfileString(section, key, nullptr, full.data(), 2048, _file->path());
        for (const uint32_t size : {0u, 1u, 2u, 3u, length, length + 1, length + 2, length + 3, 1024u}) {
            Same(section, key, nullptr, size);
        }
        for (const char16_t* defaultValue : {u"dflt  ", u"\"d\""}) {
            Same(section, key, defaultValue, 100);
        }
    }

    // Every list at every size, every key of every section, each also spelled otherwise.
    void CheckFile(const std::string& bytes) {
        _file = std::make_unique<test::IniFile>(bytes);
        _document = IniDocument::Parse(bytes);
        std::vector<std::u16string> sections = CheckList(nullptr);
        sections.insert(sections.end(), {u"", u"nosuch"});
        for (const std::u16string& section : sections) {
            for (const std::u16string& spelling : Spellings(section)) {
                std::vector<std::u16string> keys = CheckList(spelling.c_str());
                keys.insert(keys.end(), {u"", u"nosuch", u";comment", u"noeq", u"[nobracket"});
                for (const std::u16string& key : keys) {
                    for (const std::u16string& keySpelling : Spellings(key)) {
                        CheckValue(spelling.c_str(), keySpelling.c_str());
                    }
                }
            }
        }
        EXPECT_GT(_calls, 0);
    }

private:
    static std::vector<std::u16string> Spellings(const std::u16string& name) {
        std::u16string upper = name;
        std::u16string lower = name;
        std::transform(name.begin(), name.end(), upper.begin(),
                       [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
        std::transform(name.begin(), name.end(), lower.begin(),
                       [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; });
        return {name, upper, lower, u" \t" + name + u"\x1A "};
    }

    static std::string Describe(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                uint32_t size) {
        auto text = [](const char16_t* s) {
            return s ? testing::PrintToString(std::u16string(s)) : std::string("null");
        };
        return "read(" + text(section) + ", " + text(key) + ", " + text(defaultValue) + ", " +
               std::to_string(size) + ")";
    }

    std::unique_ptr<test::IniFile> _file;
    IniDocument _document;
    int _calls = 0;
};

class WindowsReaderAgreementOnTable : public WindowsReaderAgreement,
                                      public testing::WithParamInterface<test::IniCase> {};

TEST_P(WindowsReaderAgreementOnTable, EveryCallAgrees) {
    CheckFile(GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, WindowsReaderAgreementOnTable, testing::ValuesIn(test::IniCases()),
                         test::RowName());

// Lines made at random from the pieces the rules care about, as UTF-8 with a byte-order mark
// and as UTF-16: brackets, "=", ";", quotes, blanks, NUL, and bytes that do and do not form
// UTF-8 sequences.
std::string RandomProfile(uint32_t seed, bool utf16) {
    using namespace std::string_view_literals;
    static constexpr std::string_view kPieces[] = {
        "a"sv,        "B"sv,        "k"sv,        "Sec"sv,          "sec"sv,
        " "sv,        "\t"sv,       "\v"sv,       "\x1A"sv,         "="sv,
        "=="sv,       "["sv,        "]"sv,        "[]"sv,           ";"sv,
        "#"sv,        "\""sv,       "'"sv,        "\"\""sv,         "''"sv,
        "\0"sv,       "\xC3\xA4"sv, "\xC3\x84"sv, "\xE2\x82\xAC"sv, "\xF0\x9F\x98\x80"sv,
        "\xE2\x82"sv, "\xF0\x9F"sv, "\xC0\xAF"sv, "\xED\xA0\x80"sv, "\xF4\x90\x80\x80"sv,
        "\x80"sv,     "\xBF"sv,     "\xFF"sv,     "\xFE"sv,         "\xE0\x80"sv,
        "\xF8"sv};
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::string text;
    for (int line = 0; line < 40; ++line) {
        const uint32_t kind = next() % 5;
        std::string piece;
        const int count = static_cast<int>(next() % 6);
        for (int i = 0; i < count; ++i) {
            piece += kPieces[next() % std::size(kPieces)];
        }
        switch (kind) {
            case 0:
                text += "[" + piece + "]";
                break;
            case 1:
            case 2:
                text += piece + "=" + piece;
                break;
            case 3:
                text += ";" + piece;
                break;
            default:
                text += piece;
                break;
        }
        text += (next() % 3 == 0) ? "\r\n" : (next() % 2 ? "\n" : "\r");
    }
    if (!utf16) {
        return "\xEF\xBB\xBF" + text;
    }
    // The same bytes widened unit by unit: every UTF-16 unit below 0x100, so NUL and all.
    std::u16string units(text.begin(), text.end());
    for (char16_t& unit : units) {
        unit &= 0xFF;
    }
    return test::Utf16LeWithBom(units);
}

class WindowsReaderAgreementOnRandomFiles : public WindowsReaderAgreement,
                                            public testing::WithParamInterface<uint32_t> {};

TEST_P(WindowsReaderAgreementOnRandomFiles, Utf8EveryCallAgrees) {
    CheckFile(RandomProfile(GetParam(), false));
}

TEST_P(WindowsReaderAgreementOnRandomFiles, Utf16EveryCallAgrees) {
    CheckFile(RandomProfile(GetParam(), true));
}

INSTANTIATE_TEST_SUITE_P(Seeds, WindowsReaderAgreementOnRandomFiles, testing::Range(1u, 9u));

}  // namespace
}  // namespace ks
