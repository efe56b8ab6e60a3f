// The line formatter: conversions, flags, malformed formats and the bounded buffer.
#include "log/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ks {
namespace {

struct Result {
    int returned;
    std::u16string text;
};

template <class... Args>
Result FormatInto(std::size_t size, const char16_t* format, Args... args) {
    std::vector<char16_t> buffer(size + 1, u'#');  // one guard unit past the end
    const int returned = Format(buffer.data(), size, format, args...);
    EXPECT_EQ(buffer[size], u'#') << "wrote past the buffer";
    return {returned, size == 0 ? std::u16string() : std::u16string(buffer.data())};
}

struct Row {
    const char16_t* format;
    Result actual;
    std::u16string expected;
};

// The expected text, the format, then its arguments.
#define ROW(expected, format, ...)                                           \
    Row {                                                                    \
        format, FormatInto(512, format __VA_OPT__(, ) __VA_ARGS__), expected \
    }

void Check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.actual.text, row.expected) << "format: " << ::testing::PrintToString(row.format);
        EXPECT_EQ(row.actual.returned, static_cast<int>(row.expected.size()))
            << "format: " << ::testing::PrintToString(row.format);
    }
}

TEST(Format, Integers) {
    Check({
        ROW(u"42", u"%d", 42),
        ROW(u"-42", u"%i", -42),
        ROW(u"-2147483648 2147483647", u"%d %d", INT32_MIN, INT32_MAX),
        ROW(u"4294967295", u"%u", 0xFFFFFFFFu),
        // 'l' is 32 bits, as Windows' long: a -1 passed as int stays -1.
        ROW(u"-1 4294967295", u"%ld %lu", -1, -1),
        ROW(u"-3 7fffffff", u"%I32d %I32x", -3, INT32_MAX),
        ROW(u"-1 5", u"%hd %hu", 0xFFFF, 0x10005),
        ROW(u"-9223372036854775808 18446744073709551615", u"%lld %I64u", INT64_MIN, UINT64_MAX),
        ROW(u"ff FF ffffffffffffffff", u"%x %X %llx", 255, 255, ~0ull),
        ROW(u"0xff 0XFF 0", u"%#x %#X %#x", 255, 255, 0),
        ROW(u"05 ab 0000BEEF", u"%02x %02x %08X", 5, 0xab, 0xBEEF),
        ROW(u"0000000000001234", u"%p", reinterpret_cast<const void*>(0x1234)),
        ROW(u"12345 | 123", u"%4d |%4d", 12345, 123),
    });
}

// Decimal digits come two at a time and in 32 bits where the value fits there: every count of
// digits, either side of each power of ten, with zeros inside, and across the 32-bit limit.
TEST(Format, DecimalDigitsOfEveryLength) {
    std::vector<std::uint64_t> values = {
        0, 5, 1005, 100020003, 4294967295u, 4294967296u, 1000000000000000001u, UINT64_MAX};
    for (std::uint64_t power = 10; power <= 10000000000000000000u; power *= 10) {
        values.insert(values.end(), {power - 1, power, power + 1, power / 10 * 7 + 3});
        if (power > UINT64_MAX / 10) {
            break;
        }
    }
    for (const std::uint64_t value : values) {
        const std::string digits = std::to_string(value);
        EXPECT_EQ(FormatInto(64, u"%llu", static_cast<unsigned long long>(value)).text,
                  std::u16string(digits.begin(), digits.end()));
        if (value != 0 && value <= 2147483648u) {
            const std::string negative = "-" + digits;
            EXPECT_EQ(FormatInto(64, u"%d", static_cast<int>(0 - static_cast<std::uint32_t>(value))).text,
                      std::u16string(negative.begin(), negative.end()))
                << value;
        }
    }
}

// Plain text is copied several units a step: a conversion at any place in a run of text, and a
// run that ends the format at any length, come out whole and in place, also in a buffer that
// ends inside the run.
TEST(Format, PlainTextAroundConversionsAtEveryOffset) {
    for (std::size_t before = 0; before <= 9; ++before) {
        for (std::size_t after = 0; after <= 9; ++after) {
            const std::u16string head(before, u'a');
            const std::u16string tail(after, u'b');
            const std::u16string format = head + u"%d" + tail;
            EXPECT_EQ(FormatInto(64, format.c_str(), 7).text, head + u"7" + tail) << before << " " << after;
            const std::u16string plain = head + tail;
            EXPECT_EQ(FormatInto(64, plain.c_str()).text, plain) << before << " " << after;
            if (plain.size() > 1) {
                const Result cut = FormatInto(plain.size(), plain.c_str());
                EXPECT_EQ(cut.returned, -1);
                EXPECT_EQ(cut.text, plain.substr(0, plain.size() - 1));
            }
        }
    }
}

TEST(Format, FlagsWidthsAndPrecisions) {
    Check({
        ROW(u"+5 -5", u"%+d %+d", 5, -5),
        ROW(u" 5 -5", u"% d % d", 5, -5),
        ROW(u"+5", u"%+ d", 5),
        ROW(u"5 5", u"%+u % x", 5, 5),  // no sign for unsigned conversions
        ROW(u"   42|42   |", u"%5d|%-5d|", 42, 42),
        ROW(u"-0042 42   ", u"%05d %-05d", -42, 42),
        ROW(u"007    -007", u"%.3d %7.3d", 7, -7),
        ROW(u"     007", u"%08.3d", 7),  // a precision turns '0' off
        ROW(u"||     |", u"|%.0d|%5.0d|", 0, 0),
        ROW(u"0x00ff", u"%#06x", 255),
        ROW(u"   42|42   |", u"%*d|%*d|", 5, 42, -5, 42),
        ROW(u"007 7", u"%.*d %.*d", 3, 7, -1, 7),
        ROW(u"    ab", u"%*.*s", 6, 2, u"abcdef"),
        ROW(u"100%", u"100%%"),
        ROW(u"%", u"%-5%"),
    });
}

TEST(Format, Texts) {
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    Check({
        ROW(u"wide wide wide", u"%s %ls %ws", u"wide", u"wide", u"wide"),
        ROW(u"narrow narrow", u"%hs %S", "narrow", "narrow"),
        ROW(u"[      VelionDll::Load ]", u"[ %20s ]", u"VelionDll::Load"),
        ROW(u"ab    |ab|000ab", u"%-6s|%.2s|%05s", u"ab", u"abc", u"ab"),
        ROW(u"  nar|na", u"%5.3hs|%.2hs", "narrow", "narrow"),
        ROW(u"(null) (null) (nu", u"%s %hs %.3s", nullWide, nullNarrow, nullWide),
        // Widths count UTF-16 units: the pair is two.
        ROW(u" \U0001F600|\U0001F600|", u"%3s|%-2hs|", u"\U0001F600", "\xF0\x9F\x98\x80"),
        ROW(u"A b c \u00e9   x|y  |", u"%c %hc %C %lc %3c|%-3wc|", u'A', 'b', 'c', u'\u00e9', u'x', u'y'),
        ROW(u"\uFFFD", u"%hc", 0xE9),  // one byte of a longer UTF-8 sequence
    });
}

// Control characters of text and character arguments (C0, DEL, C1) are written escaped, so a
// text can never end the line; a precision or a width counts the escape, taken whole or not
// at all. The format's own text, and a backslash anywhere, stay as they are. A character of 0
// is the terminator: the text ends there.
TEST(Format, ControlCharactersOfArgumentsAreEscaped) {
    Check({
        ROW(u"a\\nb\\rc\\td\\x1b[2J\\x7f\\x01", u"%s", u"a\nb\rc\td\x1b[2J\x7f\x01"),
        ROW(u"a\\nb\\x85\\x9f\u00a0\u00e9", u"%hs", "a\nb\xC2\x85\xC2\x9F\xC2\xA0\xC3\xA9"),
        ROW(u"\\x85\\x9f\u2028", u"%s", u"\u0085\u009f\u2028"),
        ROW(u"0123456789abcdef\\n0123456789abcdef\\x1f", u"%hs",
            "0123456789abcdef\n0123456789abcdef\x1f"),  // past the sixteen bytes of a step
        ROW(u"C:\\dir\\ \\n", u"%s %hs", u"C:\\dir\\", "\\n"),
        ROW(u"ab|a\\n|a|a|a\\x01", u"%.2s|%.3s|%.2s|%.3hs|%.5hs", u"ab\n", u"a\nb", u"a\n", "a\x01", "a\x01"),
        ROW(u"  \\n|\\t  |   \\x1b|", u"%4s|%-4hs|%7hs|", u"\n", "\t", "\x1b"),
        ROW(u"\\n \\x1b x   \\r", u"%c %hc %c %4C", u'\n', 0x1b, u'x', '\r'),
        ROW(u"line\none", u"line\n%s", u"one"),
        ROW(u"ab  ", u"ab%3c|%s", 0, u"never read"),  // the terminator ends the text
    });
}

TEST(Format, NarrowTextIsUtf8) {
    Check({
        ROW(u"A\u00e4\u00f6\u00fc\u20ac\U0001F600Z", u"%hs",
            "A\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80Z"),
        // Each maximal ill-formed part becomes one U+FFFD.
        ROW(u"\uFFFD", u"%hs", "\xFF"),
        ROW(u"a\uFFFD", u"%hs", "a\xC3"),
        ROW(u"\uFFFDx", u"%hs", "\xE2\x82x"),
        ROW(u"\uFFFD\uFFFD", u"%hs", "\xC0\xAF"),                      // overlong
        ROW(u"\uFFFD\uFFFD\uFFFD", u"%hs", "\xED\xA0\x80"),            // a surrogate
        ROW(u"\uFFFD\uFFFD\uFFFD\uFFFD", u"%hs", "\xF4\x90\x80\x80"),  // above U+10FFFF
        ROW(u"\uFFFDa\uFFFD", u"%hs",
            "\x80"
            "a"
            "\xBF"),  // stray continuations
        // A precision never splits a pair.
        ROW(u"||\U0001F600|a", u"|%.1hs|%.2hs|%.1hs", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "ab"),
    });
}

// None of these reads an argument: a cut conversion is written as it stands, and from an
// unknown one on the format is copied as text.
TEST(Format, MalformedFormatsAreCopiedAsText) {
    Check({
        ROW(u"%", u"%"),
        ROW(u"abc%", u"abc%"),
        ROW(u"%5", u"%5"),
        ROW(u"%-+ 0#", u"%-+ 0#"),
        ROW(u"%*", u"%*"),
        ROW(u"%.*", u"%.*"),
        ROW(u"%l", u"%l"),
        ROW(u"%ll", u"%ll"),
        ROW(u"%I6", u"%I6"),
        ROW(u"1 %f %d %s", u"%d %f %d %s", 1, 2, 3),
        ROW(u"1 %n %d", u"%d %n %d", 1, 2),
        ROW(u"%*q%d%%", u"%*q%d%%", 7, 8),
        ROW(u"%wd %hp %llc %I", u"%wd %hp %llc %I"),
        ROW(u"50%, %d", u"50%, %d", 1),
    });
}

TEST(Format, NullFormatIsEmpty) {
    const Result r = FormatInto(8, nullptr);
    EXPECT_EQ(r.returned, 0);
    EXPECT_EQ(r.text, u"");
}

// The bounded contract: at most size - 1 units and a terminator; -1 when the text is cut.
TEST(Format, BoundedBuffer) {
    struct Case {
        std::size_t size;
        Result actual;
        int returned;
        std::u16string text;
    };
    const std::u16string tenThousand(10000, u'x');
    const Case cases[] = {
        {8, FormatInto(8, u"0123456"), 7, u"0123456"},  // exactly size - 1 fits
        {8, FormatInto(8, u"01234567"), -1, u"0123456"},
        {8, FormatInto(8, u"%s", u"0123456789"), -1, u"0123456"},
        {8, FormatInto(8, u"%d%d", 1234, 5678), -1, u"1234567"},
        {8, FormatInto(8, u"abcd%3d", 1), 7, u"abcd  1"},
        {8, FormatInto(8, u"%20d", 1), -1, u"       "},
        {8, FormatInto(8, u"%-20d", 1), -1, u"1      "},
        {8, FormatInto(8, u"%.20d", 1), -1, u"0000000"},
        {8, FormatInto(8, u"%#.20x", 1), -1, u"0x00000"},
        {8, FormatInto(8, u"%hs", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"), -1,
         u"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"},
        {8, FormatInto(8, u"abcdefg%"), -1, u"abcdefg"},
        {1, FormatInto(1, u""), 0, u""},
        {1, FormatInto(1, u"a"), -1, u""},
        {0, FormatInto(0, u"a"), -1, u""},
        // Widths and precisions far beyond the buffer cost no more than the buffer.
        {16, FormatInto(16, u"%2147483647d", 1), -1, std::u16string(15, u' ')},
        {16, FormatInto(16, u"%.99999999999999d", 1), -1, std::u16string(15, u'0')},
        {16, FormatInto(16, u"%*d", INT_MIN, 5), -1, u"5" + std::u16string(14, u' ')},
        {256, FormatInto(256, u"%s", tenThousand.c_str()), -1, std::u16string(255, u'x')},
        {256, FormatInto(256, tenThousand.c_str()), -1, std::u16string(255, u'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual.returned, c.returned)
            << "size " << c.size << " " << ::testing::PrintToString(c.text);
        EXPECT_EQ(c.actual.text, c.text) << "size " << c.size;
    }
}

// With the format's length known, exactly those units are read: no terminator is looked for,
// and a conversion cut short by the length is written out as it stands.
TEST(Format, KnownLengthReadsThatManyUnits) {
    struct Case {
        const char16_t* format;
        std::size_t units;
        std::size_t size;
        int returned;
        std::u16string text;
    };
    static const char16_t kUnterminated[] = {u'a', u'%', u'd', u'b'};  // no terminator at all
    const Case cases[] = {
        {u"plain text", 10, 64, 10, u"plain text"},
        {u"plain text", 5, 64, 5, u"plain"},
        {u"<%d>", 4, 64, 4, u"<42>"},
        {u"<%d>", 2, 64, 2, u"<%"},
        {kUnterminated, 4, 64, 4, u"a42b"},
        {kUnterminated, 4, 3, -1, u"a4"},
        {u"0123456789", 10, 8, -1, u"0123456"},
        {nullptr, 0, 8, 0, u""},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.size + 1, u'#');
        const int returned = [&] {
            const auto call = [&](std::size_t size, ...) {
                std::va_list list;
                va_start(list, size);
                const int r = FormatUnitsV(buffer.data(), size, c.format, c.units, &list);
                va_end(list);
                return r;
            };
            return call(c.size, 42);
        }();
        EXPECT_EQ(returned, c.returned) << ::testing::PrintToString(c.text);
        EXPECT_EQ(std::u16string(buffer.data()), c.text);
        EXPECT_EQ(buffer[c.size], u'#') << "wrote past the buffer";
    }
}

// Bad input: random formats over a pool of arguments that every conversion can take (a
// pointer to text that reads as wide and as narrow text), into a small buffer that must
// always end terminated within its bounds.
TEST(Format, RandomFormatsStayInTheBuffer) {
    static const char16_t kText[] = u"ab";
    const std::u16string alphabet = u"%%%%-+ 0#*.19hlwI64dixXucCsSpn q\U0001F600";
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 30);
    for (int round = 0; round < 20000; ++round) {
        std::u16string format;
        for (std::size_t n = length(random); n > 0; --n) {
            format += alphabet[pick(random)];
        }
        char16_t buffer[33];
        buffer[32] = u'#';
        // At most 15 conversions of up to three arguments each.
        const int returned = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return Format(buffer, 32, format.c_str(), ((void)I, kText)...);
        }
        (std::make_index_sequence<48>{});
        ASSERT_EQ(buffer[32], u'#') << ::testing::PrintToString(format);
        const std::size_t written = std::char_traits<char16_t>::length(buffer);
        ASSERT_LE(written, 31u) << ::testing::PrintToString(format);
        // Either the whole text with its length, or a cut text filling the buffer.
        if (returned == -1) {
            ASSERT_EQ(written, 31u) << ::testing::PrintToString(format);
        } else {
            ASSERT_EQ(returned, static_cast<int>(written)) << ::testing::PrintToString(format);
        }
    }
}

}  // namespace
}  // namespace ks
