// UTF-16 and UTF-8, the one home of their rules: no system call, built for both targets, so that
// each rule is tested on both and checked against the Windows converter under Wine. Reached
// through platform.h, whose Utf16ToUtf8 and Utf8ToUtf16 are the system's converters (these
// rules on Linux).
//
// Bytes that are no UTF-8 decode by one of three rules, each a function of its own:
// - replacing (DecodeUtf8, NextUtf8): each maximal ill-formed part becomes one U+FFFD, the
//   practice the Unicode standard recommends. Linux paths, the Linux converter and the log's
//   formatter use it.
// - the profile reader's (DecodeUtf8ByLead): the lead byte alone says how long the sequence
//   is. This is what MultiByteToWideChar(CP_UTF8, 0) gave under Wine, case for case (see the
//   table in tests/platform/text_test.cpp); Windows itself was not measured. It differs from
//   the replacing rule in two ways: a lead byte with a first continuation byte out of its range
//   (overlong forms, surrogates, points above U+10FFFF) gives one U+FFFD for the two bytes, and
//   a sequence that the end of the text cuts takes the bytes up to the end, whatever they are.
// - strict (IsWellFormedUtf8, Utf16IfWellFormed): bytes that are no UTF-8 are refused.
// Unpaired surrogates encode as U+FFFD, as WideCharToMultiByte(CP_UTF8, 0) does under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline std::size_t Length(const char16_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

// The length of a terminated text within size units, or size when no terminator is there.
inline std::size_t BoundedLength(const char16_t* text, std::size_t size) noexcept {
    std::size_t length = 0;
    while (length < size && text[length] != u'\0') {
        ++length;
    }
    return length;
}

inline bool IsHighSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether UTF-16 text holds a surrogate without its other half, which no UTF-8 text can name.
bool HasUnpairedSurrogate(const char16_t* text, std::size_t length) noexcept;

// Writes a code point as UTF-16 at out (a surrogate pair from U+10000 on) and returns the end
// of what it wrote.
inline char16_t* PutUtf16(char32_t point, char16_t* out) noexcept {
    if (point < 0x10000) {
        *out++ = static_cast<char16_t>(point);
    } else {
        point -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (point >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
    return out;
}

// ---- runs of ASCII ------------------------------------------------------------------------

// Which units a run of ASCII holds: all below 0x80, or only the printable ones (0x20 to 0x7E).
enum class AsciiSet { kAll, kPrintable };

// The run of ASCII units of set at the start of from, at most max of them, copied into to
// (when not null) as units of its own width. Returns the length of the run. The one fast path
// of every conversion here: sixteen units a step in vector registers, and the last fewer than
// sixteen as the sixteen that end at max when those are all in the set (the ones already
// copied are copied again as they were). Inline: the log's formatter widens every narrow text
// with it.
template <AsciiSet kSet, class From, class To>
std::size_t CopyAscii(const From* from, std::size_t max, To* to) noexcept {
    static_assert(sizeof(From) <= 2 && sizeof(To) <= 2);
    static_assert(sizeof(From) == 1 || kSet == AsciiSet::kAll, "printable runs are read from bytes");
    const auto inSet = [](From unit) noexcept {
        const auto value = static_cast<unsigned>(static_cast<std::make_unsigned_t<From>>(unit));
        return kSet == AsciiSet::kAll ? value < 0x80 : value >= 0x20 && value < 0x7F;
    };
    std::size_t count = 0;
#if defined(__SSE2__)
    // Copies the sixteen units at at when all of them are in the set; says whether they were.
    const auto block = [](const From* at, To* into) noexcept {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i second = first;
        bool all = false;
        if constexpr (sizeof(From) == 1) {
            if constexpr (kSet == AsciiSet::kAll) {
                all = _mm_movemask_epi8(first) == 0;
            } else {
                // Read as signed bytes, those above 0x7F are negative, so one comparison finds
                // them with the controls below 0x20; DEL is the one left.
                const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(first, _mm_set1_epi8(0x20)),
                                                 _mm_cmpeq_epi8(first, _mm_set1_epi8(0x7F)));
                all = _mm_movemask_epi8(odd) == 0;
            }
        } else {
            second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8));
            const __m128i above =
                _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(static_cast<short>(0xFF80)));
            all = _mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) == 0xFFFF;
        }
        if (!all || into == nullptr) {
            return all;
        }
        if constexpr (sizeof(From) == sizeof(To)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into), first);
            if constexpr (sizeof(From) == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(into + 8), second);
            }
        } else if constexpr (sizeof(From) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_unpacklo_epi8(first, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into + 8),
                             _mm_unpackhi_epi8(first, _mm_setzero_si128()));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_packus_epi16(first, second));
        }
        return true;
    };
    for (; max - count >= 16; count += 16) {
        if (!block(from + count, to != nullptr ? to + count : nullptr)) {
            break;
        }
    }
    if (max >= 16 && count < max && max - count < 16 &&
        block(from + (max - 16), to != nullptr ? to + (max - 16) : nullptr)) {
        return max;
    }
#endif
    for (; count < max && inSet(from[count]); ++count) {
        if (to != nullptr) {
            to[count] = static_cast<To>(from[count]);
        }
    }
    return count;
}

// ---- UTF-16 to UTF-8 ------------------------------------------------------------------------

// Encodes as many whole code points of text as fit in outSize bytes (all of them when out is
// null), unpaired surrogates as U+FFFD. Returns the bytes they take; *consumed (when not null)
// receives the units they came from.
std::size_t EncodeUtf8(const char16_t* text, std::size_t length, char* out, std::size_t outSize,
                       std::size_t* consumed) noexcept;

// ---- UTF-8 to UTF-16: the replacing rule --------------------------------------------------

// Decodes the code point of UTF-8 at p, which is before end, and moves p past it. Each maximal
// ill-formed part reads as one U+FFFD: it consumes the longest beginning of a valid sequence
// there (at least one byte), so that the byte which broke it starts the next code point.
// Inline: the log's formatter decodes every narrow text with it.
inline char32_t NextUtf8(const unsigned char*& p, const unsigned char* end) noexcept {
    const unsigned lead = *p++;
    if (lead < 0x80) {
        return lead;
    }
    int trail = 0;
    char32_t point = 0;
    unsigned low = 0x80;   // the range of the first trail byte, which rules out overlong forms,
    unsigned high = 0xBF;  // surrogates and points above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kReplacementCharacter;
    }
    for (; trail > 0; --trail) {
        if (p == end || *p < low || *p > high) {
            return kReplacementCharacter;
        }
        point = (point << 6) | (*p++ & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return point;
}

// Decodes as many whole code points of text as fit in outSize units (all when out is null)
// and returns the units they take, by the replacing rule.
std::size_t DecodeUtf8(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept;

// ---- UTF-8 to UTF-16: the strict rule -----------------------------------------------------

// Whether bytes are UTF-8 throughout, so that they come back as themselves from UTF-16. A
// path that is not names a file that no UTF-16 text can name: decoded, it would come back as
// the bytes of some other path.
bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept;

// ---- UTF-8 to UTF-16: the profile reader's rule -------------------------------------------

// Decodes bytes, which may be one piece of a longer text, into room for a unit for each byte
// (no sequence gives more), advances out past what it wrote and returns the bytes it used. A
// character cut by the end of bytes is left for the next piece unless atEnd says that no more
// will come; then it gives one U+FFFD for the bytes to the end.
std::size_t DecodeUtf8ByLead(std::string_view bytes, bool atEnd, char16_t*& out) noexcept;

// ---- whole texts, for the code that holds them in strings -----------------------------------

// The system's converters (Utf16ToUtf8 and Utf8ToUtf16 of platform.h) over whole texts.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view bytes);
// UTF-8 as UTF-16; nothing when the bytes are no UTF-8.
std::optional<std::u16string> Utf16IfWellFormed(std::string_view bytes);

}  // namespace ks::platform
