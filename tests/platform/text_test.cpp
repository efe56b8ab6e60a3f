// UTF-16 <-> UTF-8 at the platform boundary, over a table that includes characters outside the
// Basic Multilingual Plane and every kind of broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_test_util.h"

namespace ks::platform {
namespace {

// Converts in two calls: a null buffer of size 0 asks for the length, then the real call gets
// exactly that length. The string is four bytes longer than the size passed, so the '#' tail shows
// a write past the end. Empty input gives a length of 0 and an empty result.
std::string ToUtf8(const std::u16string& text) {
    const std::size_t needed = Utf16ToUtf8(text.data(), text.size(), nullptr, 0);
    std::string bytes(needed + 4, '#');
    const std::size_t written = Utf16ToUtf8(text.data(), text.size(), bytes.data(), needed);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(bytes.substr(needed), "####");  // nothing past the size given
    bytes.resize(written);
    return bytes;
}

// The same two-call check the other way. Sizes here count char16_t units, not bytes: the four
// bytes F0 9F 98 80 need a length of 2, one surrogate pair.
std::u16string ToUtf16(const std::string& bytes) {
    const std::size_t needed = Utf8ToUtf16(bytes.data(), bytes.size(), nullptr, 0);
    std::u16string text(needed + 4, u'#');
    const std::size_t written = Utf8ToUtf16(bytes.data(), bytes.size(), text.data(), needed);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(text.substr(needed), u"####");
    text.resize(written);
    return text;
}

struct Utf16Case {
    const char* what;
    std::u16string text;
    std::string bytes;
};

TEST(Utf16ToUtf8, Table) {
    const std::vector<Utf16Case> cases = {
        {"empty", u"", ""},
        {"ascii", u"kscloud", "kscloud"},
        {"two bytes", u"\u00e9", "\xC3\xA9"},
        {"three bytes", u"\u20ac", "\xE2\x82\xAC"},
        {"last of the plane", u"\uffff", "\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"highest point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"mixed", u"A\u00e4\u20ac\U0001F600Z", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80Z"},
        {"lone high", std::u16string(1, 0xD800), "\xEF\xBF\xBD"},
        {"lone low", std::u16string(1, 0xDC00), "\xEF\xBF\xBD"},
        {"high then letter", std::u16string{0xD83D, u'A'},
         "\xEF\xBF\xBD"
         "A"},
        {"low then high", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high, high, low", std::u16string{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"embedded terminator", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToUtf8(c.text), c.bytes);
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

struct Utf8Case {
    const char* what;
    std::string bytes;
    std::u16string text;
};

TEST(Utf8ToUtf16, WellFormedTable) {
    // The byte order mark is kept as U+FEFF: the converter treats it as an ordinary character and
    // does not strip it.
    const std::vector<Utf8Case> cases = {
        {"empty", "", u""},
        {"ascii", "kscloud", u"kscloud"},
        {"byte order mark", "\xEF\xBB\xBF", u"\ufeff"},
        {"mixed", "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80Z", u"A\u00e4\u20ac\U0001F600Z"},
        {"highest point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToUtf16(c.bytes), c.text);
    }
}

// Each ill-formed sequence gives one U+FFFD and the byte that broke it starts over.
TEST(Utf8ToUtf16, IllFormedTable) {
    // C0 can start no valid sequence, so it is replaced alone and the 80 after it is a stray: two
    // replacements. In E2 C3 A4 the C3 breaks the first sequence, then begins a good one, which
    // gives U+FFFD and U+00E4.
    const std::vector<Utf8Case> cases = {
        {"stray continuation", "a\x80z", u"a\ufffdz"},       {"invalid byte", "a\xFFz", u"a\ufffdz"},
        {"overlong two bytes", "\xC0\x80", u"\ufffd\ufffd"}, {"cut three bytes", "\xE2\x82", u"\ufffd"},
        {"cut four bytes", "\xF0\x9F\x98", u"\ufffd"},       {"cut then letter", "\xE2\x82z", u"\ufffdz"},
        {"cut then lead", "\xE2\xC3\xA4", u"\ufffd\u00e4"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToUtf16(c.bytes), c.text);
    }
}

// Sequences that only a later byte shows to be ill-formed. Linux follows the Unicode
// standard's practice (the lead byte alone is replaced, then each stray byte); Windows's
// converter counts them its own way (Wine gives one U+FFFD fewer for each).
TEST(Utf8ToUtf16, IllFormedLeadsLinux) {
    if (test::OnWindows()) {
        GTEST_SKIP() << "the Windows converter counts replacements its own way";
    }
    // In each row the second byte is out of range for its lead: E0 needs A0 to BF, ED needs 80 to
    // 9F, F4 needs 80 to 8F. So every byte is replaced on its own, and F4 90 80 80 gives four
    // U+FFFD.
    const std::vector<Utf8Case> cases = {
        {"overlong three bytes", "\xE0\x80\x80", u"\ufffd\ufffd\ufffd"},
        {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToUtf16(c.bytes), c.text);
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

}  // namespace
}  // namespace ks::platform
