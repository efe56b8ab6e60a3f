// UTF-16 <-> UTF-8: the rules of text.h and the system's converters of platform.h, over one
// table each way that includes characters outside the Basic Multilingual Plane and every kind
// of broken input. On Windows the system's converter is checked against the rules, so that
// under Wine the table says which rule Windows' converter follows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

// The system's converters, asked for the size first and then given exactly that room.
std::string SystemUtf8(const std::u16string& text) {
    const std::size_t needed = Utf16ToUtf8(text.data(), text.size(), nullptr, 0);
    std::string bytes(needed + 4, '#');
    const std::size_t written = Utf16ToUtf8(text.data(), text.size(), bytes.data(), needed);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(bytes.substr(needed), "####");  // nothing past the size given
    bytes.resize(written);
    return bytes;
}

std::u16string SystemUtf16(const std::string& bytes) {
    const std::size_t needed = Utf8ToUtf16(bytes.data(), bytes.size(), nullptr, 0);
    std::u16string text(needed + 4, u'#');
    const std::size_t written = Utf8ToUtf16(bytes.data(), bytes.size(), text.data(), needed);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(text.substr(needed), u"####");
    text.resize(written);
    return text;
}

std::string Encoded(const std::u16string& text) {
    std::string bytes(EncodeUtf8(text.data(), text.size(), nullptr, 0, nullptr), '\0');
    std::size_t consumed = 0;
    EXPECT_EQ(EncodeUtf8(text.data(), text.size(), bytes.data(), bytes.size(), &consumed), bytes.size());
    EXPECT_EQ(consumed, text.size());
    return bytes;
}

std::u16string Replacing(const std::string& bytes) {
    std::u16string text(DecodeUtf8(bytes.data(), bytes.size(), nullptr, 0), u'\0');
    EXPECT_EQ(DecodeUtf8(bytes.data(), bytes.size(), text.data(), text.size()), text.size());
    return text;
}

// The profile reader's rule over the bytes in two pieces, cut after the first cut bytes: what
// the first piece leaves (a character it cuts) comes again with the second.
std::u16string ByLead(const std::string& bytes, std::size_t cut) {
    std::u16string text(bytes.size(), u'#');
    char16_t* out = text.data();
    const std::size_t used = DecodeUtf8ByLead(std::string_view(bytes).substr(0, cut), false, out);
    EXPECT_LE(used, cut);
    EXPECT_EQ(DecodeUtf8ByLead(std::string_view(bytes).substr(used), true, out), bytes.size() - used);
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

struct Utf16Case {
    const char* what;
    std::u16string text;
    std::string bytes;
    bool unpaired;  // a surrogate out of its pair
};

// Unpaired surrogates give U+FFFD each; measured the same from WideCharToMultiByte(CP_UTF8, 0)
// under Wine (with WC_ERR_INVALID_CHARS it refuses them with 1113 instead).
TEST(Utf16ToUtf8, Table) {
    const std::vector<Utf16Case> cases = {
        {"empty", u"", "", false},
        {"ascii", u"kscloud", "kscloud", false},
        {"two bytes", u"\u00e9", "\xC3\xA9", false},
        {"three bytes", u"\u20ac", "\xE2\x82\xAC", false},
        {"last of the plane", u"\uffff", "\xEF\xBF\xBF", false},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", false},
        {"highest point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", false},
        {"mixed", u"A\u00e4\u20ac\U0001F600Z", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80Z", false},
        {"lone high", std::u16string(1, 0xD800), "\xEF\xBF\xBD", true},
        {"lone low", std::u16string(1, 0xDC00), "\xEF\xBF\xBD", true},
        {"high then letter", std::u16string{0xD83D, u'A'},
         "\xEF\xBF\xBD"
         "A",
         true},
        {"low then high", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"high, high, low", std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80", true},
        {"embedded terminator", std::u16string(u"a\0b", 3), std::string("a\0b", 3), false},
        {"long ascii run, then more", std::u16string(37, u'x') + u"\u00e9" + std::u16string(17, u'y'),
         std::string(37, 'x') + "\xC3\xA9" + std::string(17, 'y'), false},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SystemUtf8(c.text), c.bytes);
        EXPECT_EQ(Encoded(c.text), c.bytes);
        EXPECT_EQ(Utf8(c.text), c.bytes);
        EXPECT_EQ(HasUnpairedSurrogate(c.text.data(), c.text.size()), c.unpaired);
    }
}

TEST(Utf16ToUtf8, RefusesABufferOneByteShort) {
    const std::u16string text = u"a\U0001F600";  // five bytes
    char bytes[8] = "#######";
    // Cleared first, so that the code read below can only come from the refused call.
    SetLastError(0);
    // Four bytes would hold the letter and three quarters of the emoji. The call must refuse as a
    // whole and return 0, not a cut character.
    EXPECT_EQ(Utf16ToUtf8(text.data(), text.size(), bytes, 4), 0u);
    EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(bytes[4], '#');
    EXPECT_EQ(Utf16ToUtf8(text.data(), text.size(), bytes, 5), 5u);
    EXPECT_EQ(std::string(bytes, 5), "a\xF0\x9F\x98\x80");
}

TEST(EncodeUtf8, StopsAtTheLastWholeCharacterThatFits) {
    const std::u16string text = u"ab\U0001F600c";
    char bytes[8] = "#######";
    std::size_t consumed = 0;
    EXPECT_EQ(EncodeUtf8(text.data(), text.size(), bytes, 5, &consumed), 2u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(bytes[2], '#');
}

struct Utf8Case {
    const char* what;
    std::string bytes;
    std::u16string replacing;  // one U+FFFD for each maximal ill-formed part
    std::u16string byLead;     // the profile reader's rule
};

// Each rule over the same bytes. The profile reader's column is, case for case, what
// MultiByteToWideChar(CP_UTF8, 0) gave under Wine (Windows itself was not measured). With
// MB_ERR_INVALID_CHARS, Wine refused with 1113 exactly the cases that the strict rule refuses
// here (all but the first six).
TEST(Utf8ToUtf16, Table) {
    const std::u16string r = u"\ufffd";
    const std::vector<Utf8Case> cases = {
        {"empty", "", u"", u""},
        {"ascii", "kscloud", u"kscloud", u"kscloud"},
        {"byte order mark", "\xEF\xBB\xBF", u"\ufeff", u"\ufeff"},
        {"mixed", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80Z", u"A\u00e4\u20ac\U0001F600Z",
         u"A\u00e4\u20ac\U0001F600Z"},
        {"highest point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
        {"U+FFFD itself", "\xEF\xBF\xBD", r, r},
        {"stray continuation", "a\x80z", u"a" + r + u"z", u"a" + r + u"z"},
        {"three stray continuations", "\x80\x80\x80", r + r + r, r + r + r},
        {"invalid byte", "a\xFFz", u"a" + r + u"z", u"a" + r + u"z"},
        {"overlong two bytes", "\xC0\x80", r + r, r + r},
        {"overlong two bytes, C1", "\xC1\xBF", r + r, r + r},
        {"cut two bytes", "\xC2", r, r},
        {"cut three bytes", "\xE2\x82", r, r},
        {"cut three bytes after one", "\xE2", r, r},
        {"cut four bytes", "\xF0\x9F\x98", r, r},
        {"cut then letter", "\xE2\x82z", r + u"z", r + u"z"},
        {"cut then lead", "\xE2\xC3\xA4", r + u"\u00e4", r + u"\u00e4"},
        {"good first trail, then letter", "\xE0\xA0z", r + u"z", r + u"z"},
        {"lead beyond U+10FFFF", "\xF5\x80\x80\x80", r + r + r + r, r + r + r + r},
        {"five-byte form", "\xF8\x88\x80\x80\x80", r + r + r + r + r, r + r + r + r + r},
        {"six-byte form", "\xFC\x84\x80\x80\x80\x80", r + r + r + r + r + r, r + r + r + r + r + r},
        // The rules part: a first trail byte out of the lead's range is taken with the lead,
        {"overlong three bytes", "\xE0\x80\x80", r + r + r, r + r},
        {"overlong three bytes, highest", "\xE0\x9F\xBF", r + r + r, r + r},
        {"encoded surrogate", "\xED\xA0\x80", r + r + r, r + r},
        {"encoded low surrogate", "\xED\xBF\xBF", r + r + r, r + r},
        {"overlong four bytes", "\xF0\x80\x80\x80", r + r + r + r, r + r + r},
        {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", r + r + r + r, r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, r + r + r},
        {"overlong three bytes, then letter", "\xE0\x80z", r + r + u"z", r + u"z"},
        // and a sequence that runs past the end takes every byte to the end.
        {"cut four bytes, then letter", "\xF0\x9Fz", r + u"z", r},
        {"cut overlong four bytes", "\xF0\x80\x80", r + r + r, r},
        {"cut beyond U+10FFFF, then letter", "\xF4\x90z", r + r + u"z", r},
        {"long ascii runs around a character",
         std::string(37, 'x') + "\xC3\xA9" + std::string(17, 'y') + "\xE0\x80\x80" + std::string(16, 'z'),
         std::u16string(37, u'x') + u"\u00e9" + std::u16string(17, u'y') + r + r + r +
             std::u16string(16, u'z'),
         std::u16string(37, u'x') + u"\u00e9" + std::u16string(17, u'y') + r + r + std::u16string(16, u'z')},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Replacing(c.bytes), c.replacing);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            EXPECT_EQ(ByLead(c.bytes, cut), c.byLead) << "cut after " << cut;
        }
        const bool wellFormed =
            c.replacing.find(u'\ufffd') == std::u16string::npos || c.bytes == "\xEF\xBF\xBD";
        EXPECT_EQ(IsWellFormedUtf8(c.bytes.data(), c.bytes.size()), wellFormed);
        EXPECT_EQ(Utf16IfWellFormed(c.bytes).has_value(), wellFormed);
        // The system's converter: on Linux the replacing rule; on Windows the Windows one.
        EXPECT_EQ(SystemUtf16(c.bytes), test::OnWindows() ? c.byLead : c.replacing);
        EXPECT_EQ(Utf16(c.bytes), SystemUtf16(c.bytes));
    }
}

TEST(Utf8ToUtf16, RefusesABufferOneUnitShort) {
    const std::string bytes = "a\xF0\x9F\x98\x80";  // three units
    // One unit more than the short call is given, so that text[2] can show an overrun and the last
    // call has room for all three units.
    char16_t text[4] = {u'#', u'#', u'#', u'#'};
    SetLastError(0);
    // Two units would hold the letter and a lone high surrogate; half a pair must not be returned
    // as success.
    EXPECT_EQ(Utf8ToUtf16(bytes.data(), bytes.size(), text, 2), 0u);
    EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(text[2], u'#');
    EXPECT_EQ(Utf8ToUtf16(bytes.data(), bytes.size(), text, 3), 3u);
    EXPECT_EQ(std::u16string(text, 3), u"a\U0001F600");
}

// The fast path of ASCII runs, at every length around its steps of sixteen and with the run
// broken at every place: the length it gives, the units it copies, and nothing written past
// the run or past max.
template <AsciiSet kSet, class From, class To>
void CheckAsciiRuns(From breaker) {
    for (std::size_t max = 0; max <= 40; ++max) {
        for (std::size_t broken = 0; broken <= max; ++broken) {
            std::vector<From> from(max + 1, static_cast<From>('a'));
            for (std::size_t i = 0; i < max; ++i) {
                from[i] = static_cast<From>('!' + i % 90);
            }
            from[max] = breaker;  // never read: it lies past max
            if (broken < max) {
                from[broken] = breaker;
            }
            std::vector<To> to(max + 1, static_cast<To>('#'));
            ASSERT_EQ(CopyAscii<kSet>(from.data(), max, to.data()), broken) << max << " " << broken;
            ASSERT_EQ((CopyAscii<kSet>(from.data(), max, static_cast<To*>(nullptr))), broken);
            for (std::size_t i = 0; i <= max; ++i) {
                ASSERT_EQ(to[i], i < broken ? static_cast<To>(from[i]) : static_cast<To>('#'))
                    << max << " " << i;
            }
        }
    }
}

TEST(CopyAscii, EveryLengthAndBreak) {
    CheckAsciiRuns<AsciiSet::kAll, char16_t, char>(u'\u00e9');
    CheckAsciiRuns<AsciiSet::kAll, char16_t, char>(
        static_cast<char16_t>(0xFF00));  // a unit that narrows to ASCII
    CheckAsciiRuns<AsciiSet::kAll, unsigned char, char16_t>(0x80);
    CheckAsciiRuns<AsciiSet::kAll, char, char>('\xC3');
    CheckAsciiRuns<AsciiSet::kPrintable, unsigned char, char16_t>('\n');
    CheckAsciiRuns<AsciiSet::kPrintable, unsigned char, char16_t>(0x7F);
    CheckAsciiRuns<AsciiSet::kPrintable, unsigned char, char16_t>(0xE2);
}

}  // namespace
}  // namespace ks::platform
