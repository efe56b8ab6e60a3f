// The Linux build's profile reader on its own (it is plain code, built into this test in both
// builds): what it does where the Windows reader cannot be compared with it, and its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ini_fixtures.h"
#include "platform/ini_reader.h"

namespace ks {
namespace {

using platform::IniDocument;
using namespace std::string_literals;

constexpr char16_t kCanary = 0x5A5A;

std::u16string ReadValue(const IniDocument& document, const char16_t* section, const char16_t* key,
                         uint32_t size = 2048) {
    std::vector<char16_t> buffer(size);
    const uint32_t count = document.Read(section, key, u"<none>", buffer.data(), size);
    return std::u16string(buffer.data(), count);
}

std::vector<std::u16string> Names(const IniDocument& document, const char16_t* section,
                                  uint32_t size = 1 << 16) {
    std::vector<char16_t> buffer(size);
    document.Read(section, nullptr, nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()));
    std::vector<std::u16string> names;
    for (const char16_t* name = buffer.data(); *name != u'\0'; name += names.back().size() + 1) {
        names.emplace_back(name);
    }
    return names;
}

// Windows reads a file without a byte-order mark in its ANSI code page; this reader reads it
// as UTF-8, the encoding Linux files are written in.
TEST(IniReaderText, FileWithoutMarkIsUtf8) {
    const IniDocument document = IniDocument::Parse(test::Utf8(u"[\u00C4rger]\nk=\u00E9\U0001F600\n"));
    EXPECT_EQ(Names(document, nullptr), std::vector<std::u16string>{u"\u00C4rger"});
    EXPECT_EQ(ReadValue(document, u"\u00C4rger", u"k"), u"\u00E9\U0001F600");
}

TEST(IniReaderText, OddLastByteOfUtf16IsReplaced) {
    const IniDocument little = IniDocument::Parse(test::Utf16LeWithBom(u"[O]\r\nk=v") + "A");
    EXPECT_EQ(ReadValue(little, u"O", u"k"), u"v\uFFFD");
    const IniDocument big = IniDocument::Parse(test::Utf16BeWithBom(u"[O]\r\nk=v") + "A");
    EXPECT_EQ(ReadValue(big, u"O", u"k"), u"v\uFFFD");
}

TEST(IniReaderText, UnpairedSurrogatesOfUtf16StayAsTheyAre) {
    const IniDocument document = IniDocument::Parse(test::Utf16LeWithBom(u"[\xDC00]\r\n\xD800=\xDBFF\r\n"));
    EXPECT_EQ(Names(document, u"\xDC00"), std::vector<std::u16string>{u"\xD800"});
    EXPECT_EQ(ReadValue(document, u"\xDC00", u"\xD800"), u"\xDBFF");
}

TEST(IniReaderText, MissingFileReadsAsEmpty) {
    const IniDocument none;
    char16_t buffer[8] = {kCanary, kCanary, kCanary, kCanary, kCanary, kCanary, kCanary, kCanary};
    EXPECT_EQ(none.Read(nullptr, nullptr, nullptr, buffer, 8), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(none.Read(u"s", nullptr, u"d", buffer, 8), 1u);
    EXPECT_EQ(std::u16string(buffer), u"d");
    EXPECT_EQ(none.Read(u"s", u"k", u"'q'", buffer, 8), 1u);
    EXPECT_EQ(std::u16string(buffer), u"q");
    EXPECT_EQ(none.Read(u"s", u"k", nullptr, nullptr, 8), 0u);
}

// What a document holds, as reads show it: each section listed, each key it lists and its value.
std::u16string Dump(const IniDocument& document) {
    std::u16string dump;
    for (const std::u16string& section : Names(document, nullptr)) {
        dump += u"[" + section + u"]\n";
        for (const std::u16string& key : Names(document, section.c_str())) {
            dump += key + u"=" + ReadValue(document, section.c_str(), key.c_str()) + u"\n";
        }
    }
    return dump;
}

// A file is read a piece at a time: wherever the pieces cut it, in a byte-order mark, a
// character, a line or a character cut by the end of the file, the document is the one that
// the whole file makes.
TEST(IniReaderText, PiecesReadAsTheWholeFile) {
    std::vector<std::string> files = {
        "\xEF\xBB\xBF[\xC3\x84rger]\nk=\xE2\x82\xAC\xF0\x9F\x98\x80\r\nl=v\n",
        "[s]\nk=\xE2\x28\xA1x\xF0\x90y\xC3\n\xED\xA0\x80=\xF4\x90\x80\x80\n",
        "[s]\nk=v\xF0\x9F\x98",  // cut by the end of the file
        "[s]\nk=v\xE2",
        test::Utf16LeWithBom(u"[O]\r\nk=v\u00E9") + "A",
        test::Utf16BeWithBom(u"[O]\r\nk=v") + "A",
        "\xFF",
        "\xFF\xFE",
        "\xEF\xBB",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF[s]\nk=v",
    };
    for (const test::IniCase& row : test::IniCases()) {
        files.push_back(row.bytes);
    }
    for (const std::string& bytes : files) {
        const std::u16string whole = Dump(IniDocument::Parse(bytes));
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            IniDocument::Builder builder(bytes.size() / 2);  // a file that grew after its size was taken
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                builder.Append(std::string_view(bytes).substr(at, piece));
            }
            EXPECT_EQ(Dump(builder.Finish()), whole)
                << "pieces of " << piece << " bytes of " << testing::PrintToString(bytes);
        }
    }
}

// Every read of every name of every fixture at every buffer size: nothing is written past
// the size, the result lies inside the buffer and points at a terminator.
void CheckEverySize(const IniDocument& document, const char16_t* section, const char16_t* key,
                    uint32_t largest) {
    for (uint32_t size = 0; size <= largest; ++size) {
        for (const char16_t* defaultValue : {static_cast<const char16_t*>(nullptr), u"\"dflt\"  ", u"'"}) {
            std::vector<char16_t> buffer(size + 8, kCanary);
            const uint32_t count = document.Read(section, key, defaultValue, buffer.data(), size);
            for (std::size_t i = size; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], kCanary) << "size " << size << ", unit " << i;
            }
            if (size == 0) {
                ASSERT_EQ(count, 0u);
                continue;
            }
            ASSERT_LT(count, size);
            ASSERT_EQ(buffer[count], u'\0') << "size " << size;
            if (key == nullptr && defaultValue == nullptr) {
                std::size_t name = 0;  // a list ends in an empty name inside the buffer
                while (name < size && buffer[name] != u'\0') {
                    name =
                        std::find(buffer.begin() + name, buffer.begin() + size, u'\0') - buffer.begin() + 1;
                }
                ASSERT_LT(name, size) << "size " << size;
            }
        }
    }
}

TEST(IniReaderBounds, NoReadWritesPastItsBuffer) {
    for (const test::IniCase& row : test::IniCases()) {
        SCOPED_TRACE(row.name);
        const IniDocument document = IniDocument::Parse(row.bytes);
        std::vector<std::u16string> sections = Names(document, nullptr);
        sections.insert(sections.end(), {u"", u"nosuch"});
        CheckEverySize(document, nullptr, nullptr, 80);
        for (const std::u16string& section : sections) {
            std::vector<std::u16string> keys = Names(document, section.c_str());
            keys.insert(keys.end(), {u"", u"nosuch", u";comment"});
            CheckEverySize(document, section.c_str(), nullptr, 80);
            for (const std::u16string& key : keys) {
                CheckEverySize(document, section.c_str(), key.c_str(), 24);
            }
        }
    }
}

// ---- bad input: bounded, no crash -------------------------------------------------------

std::string Noise(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

TEST(IniReaderBadInput, TenMegabytesOfNoiseInEveryEncoding) {
    const std::string noise = Noise(10 * 1024 * 1024, 7);
    for (const std::string& bytes : {noise, "\xEF\xBB\xBF" + noise, "\xFF\xFE" + noise, "\xFE\xFF" + noise}) {
        const IniDocument document = IniDocument::Parse(bytes);
        const std::vector<std::u16string> sections = Names(document, nullptr);
        for (const std::u16string& section : sections) {
            for (const std::u16string& key : Names(document, section.c_str())) {
                EXPECT_LE(ReadValue(document, section.c_str(), key.c_str(), 1024).size(), 1023u);
            }
        }
    }
}

TEST(IniReaderBadInput, HundredThousandSectionsAreEachFound) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes += "[Section" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
    }
    const IniDocument document = IniDocument::Parse(bytes);
    EXPECT_EQ(Names(document, nullptr, 1 << 21).size(), 100000u);
    for (int i = 0; i < 100000; i += 997) {
        const std::string section = "SECTION" + std::to_string(i);
        const std::u16string name(section.begin(), section.end());
        const std::string value = std::to_string(i);
        EXPECT_EQ(ReadValue(document, name.c_str(), u"KEY"), std::u16string(value.begin(), value.end()));
    }
}

TEST(IniReaderBadInput, MillionUnitValue) {
    const IniDocument document = IniDocument::Parse("[s]\nk=\"" + std::string(1000000, 'v') + "\"\n");
    EXPECT_EQ(ReadValue(document, u"s", u"k", 1024), std::u16string(1023, u'v'));
    EXPECT_EQ(ReadValue(document, u"s", u"k", 1000002), std::u16string(1000000, u'v'));
}

TEST(IniReaderBadInput, NamesOfNulBytes) {
    const IniDocument document = IniDocument::Parse("[\0\0\0]\n\0\0=\0\n[\0a]\n\0=\0"s);
    EXPECT_TRUE(Names(document, nullptr).empty());
    EXPECT_EQ(ReadValue(document, u"", u""), u"<none>");
}

}  // namespace
}  // namespace ks
