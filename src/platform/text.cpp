// The rules of text.h. The system's converters of platform.h are the one call out of this file,
// for the whole-text helpers at its end.
#include "platform/text.h"

#include "platform/platform.h"

namespace ks::platform {

namespace {

// Reads one code point at text[*index] (length units in all) and advances the index; an
// unpaired surrogate reads as U+FFFD.
char32_t NextCodePoint(const char16_t* text, std::size_t length, std::size_t* index) noexcept {
    const char16_t unit = text[(*index)++];
    if (IsHighSurrogate(unit) && *index < length && IsLowSurrogate(text[*index])) {
        const char16_t low = text[(*index)++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        return kReplacementCharacter;
    }
    return unit;
}

std::size_t Utf8Length(char32_t point) noexcept {
    return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
}

void PutUtf8(char32_t point, char* out) noexcept {
    switch (Utf8Length(point)) {
        case 1:
            out[0] = static_cast<char>(point);
            break;
        case 2:
            out[0] = static_cast<char>(0xC0 | (point >> 6));
            out[1] = static_cast<char>(0x80 | (point & 0x3F));
            break;
        case 3:
            out[0] = static_cast<char>(0xE0 | (point >> 12));
            out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (point & 0x3F));
            break;
        default:
            out[0] = static_cast<char>(0xF0 | (point >> 18));
            out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (point & 0x3F));
            break;
    }
}

}  // namespace

bool HasUnpairedSurrogate(const char16_t* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            return true;
        }
    }
    return false;
}

std::size_t EncodeUtf8(const char16_t* text, std::size_t length, char* out, std::size_t outSize,
                       std::size_t* consumed) noexcept {
    std::size_t written = 0;
    std::size_t index = 0;
    while (index < length) {
        // Runs of ASCII, one byte each, go across at once.
        std::size_t max = length - index;
        if (out != nullptr && outSize - written < max) {
            max = outSize - written;
        }
        const std::size_t ascii =
            CopyAscii<AsciiSet::kAll>(text + index, max, out != nullptr ? out + written : nullptr);
        index += ascii;
        written += ascii;
        if (index == length) {
            break;
        }
        std::size_t next = index;
        const char32_t point = NextCodePoint(text, length, &next);
        const std::size_t bytes = Utf8Length(point);
        if (out != nullptr) {
            if (outSize - written < bytes) {
                break;
            }
            PutUtf8(point, out + written);
        }
        written += bytes;
        index = next;
    }
    if (consumed != nullptr) {
        *consumed = index;
    }
    return written;
}

std::size_t DecodeUtf8(const char* text, std::size_t length, char16_t* out, std::size_t outSize) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    std::size_t written = 0;
    while (p != end) {
        const char32_t point = NextUtf8(p, end);
        const std::size_t units = point < 0x10000 ? 1 : 2;
        if (out != nullptr) {
            if (outSize - written < units) {
                break;
            }
            PutUtf16(point, out + written);
        }
        written += units;
    }
    return written;
}

bool IsWellFormedUtf8(const char* text, std::size_t length) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p != end) {
        const unsigned char* const start = p;
        if (NextUtf8(p, end) == kReplacementCharacter &&
            !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD)) {
            return false;
        }
    }
    return true;
}

std::size_t DecodeUtf8ByLead(std::string_view bytes, bool atEnd, char16_t*& out) noexcept {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* next = begin;
    const auto* const end = next + bytes.size();
    char16_t* put = out;
    while (next < end) {
        // Runs of ASCII are widened at once.
        const std::size_t ascii = CopyAscii<AsciiSet::kAll>(next, static_cast<std::size_t>(end - next), put);
        if (ascii != 0) {
            next += ascii;
            put += ascii;
            continue;
        }
        const unsigned lead = *next++;
        const std::size_t more = (lead >= 0xC2 && lead <= 0xDF)   ? 1
                                 : (lead >= 0xE0 && lead <= 0xEF) ? 2
                                 : (lead >= 0xF0 && lead <= 0xF4) ? 3
                                                                  : 0;
        if (more == 0) {
            *put++ = kReplacementCharacter;
            continue;
        }
        if (static_cast<std::size_t>(end - next) < more) {
            if (!atEnd) {
                --next;  // the rest of the sequence comes with the next piece
                break;
            }
            *put++ = kReplacementCharacter;  // the sequence runs past the end, and takes it
            next = end;
            break;
        }
        // The first continuation byte is checked for overlong forms, surrogates and values
        // above U+10FFFF; a byte that is no continuation ends the sequence and starts the next.
        char32_t point = lead & (0x7Fu >> (more + 1));
        bool valid = true;
        for (std::size_t i = 0; i < more && valid; ++i) {
            const unsigned bits = *next ^ 0x80u;
            if (bits >= 0x40) {
                valid = false;
                break;
            }
            point = (point << 6) | bits;
            ++next;
            if (i == 0 && more == 2) {
                valid = point >= 0x20 && !(point >= 0x360 && point < 0x380);
            } else if (i == 0 && more == 3) {
                valid = point >= 0x10 && point < 0x110;
            }
        }
        if (valid) {
            put = PutUtf16(point, put);
        } else {
            *put++ = kReplacementCharacter;  // one for the bytes taken so far
        }
    }
    out = put;
    return static_cast<std::size_t>(next - begin);
}

std::string Utf8(std::u16string_view text) {
    std::string bytes(Utf16ToUtf8(text.data(), text.size(), nullptr, 0), '\0');
    bytes.resize(Utf16ToUtf8(text.data(), text.size(), bytes.data(), bytes.size()));
    return bytes;
}

std::u16string Utf16(std::string_view bytes) {
    std::u16string text(Utf8ToUtf16(bytes.data(), bytes.size(), nullptr, 0), u'\0');
    text.resize(Utf8ToUtf16(bytes.data(), bytes.size(), text.data(), text.size()));
    return text;
}

std::optional<std::u16string> Utf16IfWellFormed(std::string_view bytes) {
    if (!IsWellFormedUtf8(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return Utf16(bytes);
}

}  // namespace ks::platform
