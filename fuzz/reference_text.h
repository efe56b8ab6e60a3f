// Reference text conversions for the fuzz targets' models, written apart from the module's own
// converters (from the table of well-formed UTF-8 byte sequences) so that the two can be
// compared rather than agree by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ks::fuzz {

// How an ill-formed UTF-8 sequence turns into U+FFFD.
enum class Utf8Rule {
    // One U+FFFD per maximal subpart of an ill-formed sequence: the lead byte and the bytes
    // that could still have continued it; the byte that broke it starts the next character.
    // The log's formatter (%hs) and the platform's converter decode this way.
    kMaximalSubpart,
    // The profile reader's rule: the first byte after the lead is taken into the U+FFFD when it
    // is any continuation byte, even one that makes the sequence overlong, a surrogate or too
    // large; and a sequence whose lead asks for more bytes than the text has left takes the
    // rest of the text into one U+FFFD.
    kProfileReader,
};

inline std::u16string ReferenceUtf8ToUtf16(std::string_view text, Utf8Rule rule) {
    struct Lead {
        int trail;            // continuation bytes that follow; -1: no lead byte
        unsigned char first;  // the range of the first continuation byte
        unsigned char last;
    };
    auto leadOf = [](unsigned char byte) -> Lead {
        if (byte >= 0xC2 && byte <= 0xDF)
            return {1, 0x80, 0xBF};
        if (byte == 0xE0)
            return {2, 0xA0, 0xBF};
        if (byte == 0xED)
            return {2, 0x80, 0x9F};
        if (byte >= 0xE1 && byte <= 0xEF)
            return {2, 0x80, 0xBF};
        if (byte == 0xF0)
            return {3, 0x90, 0xBF};
        if (byte >= 0xF1 && byte <= 0xF3)
            return {3, 0x80, 0xBF};
        if (byte == 0xF4)
            return {3, 0x80, 0x8F};
        return {-1, 0, 0};
    };
    auto isContinuation = [](unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; };

    std::u16string out;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(byte);
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        if (lead.trail < 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (rule == Utf8Rule::kProfileReader && size - i - 1 < static_cast<std::size_t>(lead.trail)) {
            out.push_back(0xFFFD);
            break;
        }
        char32_t point = byte & (0x3F >> lead.trail);
        std::size_t next = i + 1;
        bool good = true;
        for (int k = 0; k < lead.trail; ++k, ++next) {
            if (next == size) {
                good = false;
                break;
            }
            const auto c = static_cast<unsigned char>(text[next]);
            const bool inRange = k == 0 ? c >= lead.first && c <= lead.last : isContinuation(c);
            if (!inRange) {
                if (rule == Utf8Rule::kProfileReader && k == 0 && isContinuation(c)) {
                    ++next;
                }
                good = false;
                break;
            }
            point = point << 6 | (c & 0x3F);
        }
        i = next;
        if (!good) {
            out.push_back(0xFFFD);
        } else if (point >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 | (point - 0x10000) >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (point & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(point));
        }
    }
    return out;
}

// UTF-16 to UTF-8, an unpaired surrogate as U+FFFD.
inline std::string ReferenceUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    auto put = [&out](char32_t point) {
        if (point < 0x80) {
            out.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            out.push_back(static_cast<char>(0xC0 | point >> 6));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | point >> 12));
            out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | point >> 18));
            out.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            put(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

// The decimal number at the start of text as the module's readers take it: ASCII white space,
// an optional sign, then the longest run of decimal digits (none gives 0). A number outside the
// 32-bit range gives the limit it passed when saturate holds (the folder-number reading), else
// 0 (the configuration's integers).
inline int32_t ReferenceDecimal(const std::u16string& text, bool saturate) {
    const auto blank = [](char16_t unit) {
        return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' ||
               unit == u'\r';
    };
    std::size_t i = 0;
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    std::string digits;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (!digits.empty() || text[i] != u'0') {  // leading zeros say nothing
            digits.push_back(static_cast<char>(text[i]));
        }
    }
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
        return saturate ? (negative ? INT32_MIN : INT32_MAX) : 0;
    }
    const int64_t magnitude = digits.empty() ? 0 : std::stoll(digits);
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace ks::fuzz
