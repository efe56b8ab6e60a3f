#include "log/format.h"

#include <climits>
#include <cstdint>

namespace ks {
namespace {

// Collects the formatted units, at most capacity of them; the first unit that does not fit
// marks the text as cut, and the caller stops there.
class Writer {
public:
    Writer(char16_t* buffer, std::size_t capacity) noexcept : _buffer(buffer), _capacity(capacity) {}

    bool Put(char16_t unit) noexcept {
        if (_length == _capacity) {
            _cut = true;
            return false;
        }
        _buffer[_length++] = unit;
        return true;
    }

    // Bounded by the room left, so a huge width or precision costs no more than the buffer.
    bool Repeat(char16_t unit, std::size_t count) noexcept {
        const std::size_t room = _capacity - _length;
        const bool fits = count <= room;
        for (std::size_t i = fits ? count : room; i > 0; --i) {
            _buffer[_length++] = unit;
        }
        if (!fits) {
            _cut = true;
        }
        return fits;
    }

    bool cut() const noexcept { return _cut; }
    std::size_t length() const noexcept { return _length; }

private:
    char16_t* _buffer;
    std::size_t _capacity;
    std::size_t _length = 0;
    bool _cut = false;
};

// A wrapper lets the helpers below take the argument list by reference.
struct Arguments {
    std::va_list list;
};

enum class Size { kNone, kShort, kLong, kLongLong, kInt32, kWide, kBad };

struct Field {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    bool widthFromArgument = false;
    bool precisionFromArgument = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::kNone;
    char16_t conversion = 0;
};

// Saturates instead of overflowing: any width beyond the buffer behaves the same.
const char16_t* ParseNumber(const char16_t* p, int& value) noexcept {
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        const int digit = *p - u'0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return p;
}

// Parses the conversion after a '%' without touching the arguments. Returns the position
// after it, or null when the format ends before the conversion letter.
const char16_t* ParseField(const char16_t* p, Field& field) noexcept {
    for (;; ++p) {
        if (*p == u'-') {
            field.left = true;
        } else if (*p == u'+') {
            field.plus = true;
        } else if (*p == u' ') {
            field.space = true;
        } else if (*p == u'0') {
            field.zero = true;
        } else if (*p == u'#') {
            field.alternate = true;
        } else {
            break;
        }
    }
    if (*p == u'*') {
        field.widthFromArgument = true;
        ++p;
    } else {
        p = ParseNumber(p, field.width);
    }
    if (*p == u'.') {
        ++p;
        if (*p == u'*') {
            field.precisionFromArgument = true;
            ++p;
        } else {
            field.precision = 0;
            p = ParseNumber(p, field.precision);
        }
    }
    switch (*p) {
        case u'h':
            field.size = Size::kShort;
            ++p;
            break;
        case u'l':
            ++p;
            field.size = Size::kLong;
            if (*p == u'l') {
                field.size = Size::kLongLong;
                ++p;
            }
            break;
        case u'w':
            field.size = Size::kWide;
            ++p;
            break;
        case u'I':
            // p[2] is read only when p[1] is not the terminator.
            if (p[1] == u'6' && p[2] == u'4') {
                field.size = Size::kLongLong;
                p += 3;
            } else if (p[1] == u'3' && p[2] == u'2') {
                field.size = Size::kInt32;
                p += 3;
            } else {
                field.size = Size::kBad;
                ++p;
            }
            break;
        default:
            break;
    }
    if (*p == 0) {
        return nullptr;
    }
    field.conversion = *p;
    return p + 1;
}

bool IsKnown(const Field& field) noexcept {
    switch (field.conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
            return field.size != Size::kWide && field.size != Size::kBad;
        case u'c':
        case u'C':
        case u's':
        case u'S':
            return field.size == Size::kNone || field.size == Size::kShort || field.size == Size::kLong ||
                   field.size == Size::kWide;
        case u'p':
        case u'%':
            return field.size == Size::kNone;
        default:
            return false;
    }
}

// Wide unless 'h' says narrow; the upper-case letters are narrow unless 'l' or 'w' says wide.
bool IsWideText(const Field& field) noexcept {
    if (field.conversion == u'c' || field.conversion == u's') {
        return field.size != Size::kShort;
    }
    return field.size == Size::kLong || field.size == Size::kWide;
}

// Decodes one code point of UTF-8 text at p, which is not at the terminator, and moves p past
// it. Each maximal ill-formed part gives one U+FFFD (the Windows converter's rule). A byte that
// cannot continue the sequence, the terminator included, is left for the next call.
char32_t DecodeUtf8(const unsigned char*& p) noexcept {
    const unsigned lead = *p++;
    if (lead < 0x80) {
        return lead;
    }
    int follow = 0;
    char32_t code = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0xFFFD;
    }
    for (; follow > 0; --follow) {
        const unsigned next = *p;
        if (next < low || next > high) {
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
        ++p;
        low = 0x80;
        high = 0xBF;
    }
    return code;
}

std::size_t UnitsOf(char32_t code) noexcept {
    return code >= 0x10000 ? 2 : 1;
}

bool PutCode(Writer& out, char32_t code) noexcept {
    if (code < 0x10000) {
        return out.Put(static_cast<char16_t>(code));
    }
    code -= 0x10000;
    return out.Put(static_cast<char16_t>(0xD800 + (code >> 10))) &&
           out.Put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

// Padding before a right-aligned field: zeros with the '0' flag (as the Windows formatter
// pads text too), spaces otherwise.
bool PadBefore(Writer& out, const Field& field, std::size_t length) noexcept {
    const std::size_t width = static_cast<std::size_t>(field.width);
    if (field.left || length >= width) {
        return true;
    }
    return out.Repeat(field.zero ? u'0' : u' ', width - length);
}

bool PadAfter(Writer& out, const Field& field, std::size_t length) noexcept {
    const std::size_t width = static_cast<std::size_t>(field.width);
    if (!field.left || length >= width) {
        return true;
    }
    return out.Repeat(u' ', width - length);
}

void WriteWideText(Writer& out, const Field& field, const char16_t* text) noexcept {
    if (text == nullptr) {
        text = u"(null)";
    }
    const std::size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(field.precision);
    std::size_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    if (!PadBefore(out, field, length)) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!out.Put(text[i])) {
            return;
        }
    }
    PadAfter(out, field, length);
}

// The units that the narrow text gives within the precision; a character whose two units
// would not both fit is left out whole.
std::size_t NarrowLength(const unsigned char* p, std::size_t limit) noexcept {
    std::size_t length = 0;
    while (*p != 0) {
        const std::size_t units = UnitsOf(DecodeUtf8(p));
        if (units > limit - length) {
            break;
        }
        length += units;
    }
    return length;
}

void WriteNarrowText(Writer& out, const Field& field, const char* text) noexcept {
    if (text == nullptr) {
        text = "(null)";
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(field.precision);
    const std::size_t length = NarrowLength(bytes, limit);
    if (!PadBefore(out, field, length)) {
        return;
    }
    for (std::size_t written = 0; written < length;) {
        const char32_t code = DecodeUtf8(bytes);
        written += UnitsOf(code);
        if (!PutCode(out, code)) {
            return;
        }
    }
    PadAfter(out, field, length);
}

void WriteUnit(Writer& out, const Field& field, char16_t unit) noexcept {
    if (PadBefore(out, field, 1) && out.Put(unit)) {
        PadAfter(out, field, 1);
    }
}

void WriteInteger(Writer& out, const Field& field, std::uint64_t magnitude, bool negative) noexcept {
    const bool hex = field.conversion == u'x' || field.conversion == u'X' || field.conversion == u'p';
    const bool upper = field.conversion == u'X' || field.conversion == u'p';
    const bool isSigned = field.conversion == u'd' || field.conversion == u'i';

    const bool zeroValue = magnitude == 0;
    char16_t digits[24];
    std::size_t count = 0;
    if (magnitude != 0 || field.precision != 0) {
        const unsigned base = hex ? 16 : 10;
        const char16_t* symbols = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
        do {
            digits[count++] = symbols[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    char16_t prefix[2];
    std::size_t prefixLength = 0;
    if (negative) {
        prefix[prefixLength++] = u'-';
    } else if (isSigned && field.plus) {
        prefix[prefixLength++] = u'+';
    } else if (isSigned && field.space) {
        prefix[prefixLength++] = u' ';
    } else if (hex && field.alternate && !zeroValue) {
        prefix[prefixLength++] = u'0';
        prefix[prefixLength++] = upper ? u'X' : u'x';
    }

    const std::size_t precision = field.precision < 0 ? 0 : static_cast<std::size_t>(field.precision);
    std::size_t zeros = precision > count ? precision - count : 0;
    std::size_t length = prefixLength + zeros + count;
    const std::size_t width = static_cast<std::size_t>(field.width);
    // A precision turns the '0' flag off for integers.
    if (field.zero && !field.left && field.precision < 0 && width > length) {
        zeros += width - length;
        length = width;
    }

    if (!field.left && width > length && !out.Repeat(u' ', width - length)) {
        return;
    }
    for (std::size_t i = 0; i < prefixLength; ++i) {
        if (!out.Put(prefix[i])) {
            return;
        }
    }
    if (!out.Repeat(u'0', zeros)) {
        return;
    }
    while (count > 0) {
        if (!out.Put(digits[--count])) {
            return;
        }
    }
    PadAfter(out, field, length);
}

void WriteSigned(Writer& out, const Field& field, Arguments& args) noexcept {
    std::int64_t value;
    if (field.size == Size::kLongLong) {
        value = va_arg(args.list, long long);
    } else if (field.size == Size::kShort) {
        value = static_cast<std::int16_t>(va_arg(args.list, int));
    } else {
        value = static_cast<std::int32_t>(va_arg(args.list, int));
    }
    // Negating in unsigned arithmetic keeps INT64_MIN correct.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    WriteInteger(out, field, magnitude, value < 0);
}

void WriteUnsigned(Writer& out, const Field& field, Arguments& args) noexcept {
    std::uint64_t value;
    if (field.size == Size::kLongLong) {
        value = va_arg(args.list, unsigned long long);
    } else if (field.size == Size::kShort) {
        value = static_cast<std::uint16_t>(va_arg(args.list, unsigned));
    } else {
        value = static_cast<std::uint32_t>(va_arg(args.list, unsigned));
    }
    WriteInteger(out, field, value, false);
}

void Convert(Writer& out, Field field, Arguments& args) noexcept {
    if (field.conversion == u'%') {
        out.Put(u'%');
        return;
    }
    if (field.widthFromArgument) {
        const int width = va_arg(args.list, int);
        if (width < 0) {
            field.left = true;
            field.width = width == INT_MIN ? INT_MAX : -width;
        } else {
            field.width = width;
        }
    }
    if (field.precisionFromArgument) {
        const int precision = va_arg(args.list, int);
        field.precision = precision < 0 ? -1 : precision;  // negative: as if none were given
    }
    switch (field.conversion) {
        case u'd':
        case u'i':
            WriteSigned(out, field, args);
            break;
        case u'u':
        case u'x':
        case u'X':
            WriteUnsigned(out, field, args);
            break;
        case u'p': {
            field.precision = field.precision < 16 ? 16 : field.precision;
            const auto address = reinterpret_cast<std::uintptr_t>(va_arg(args.list, const void*));
            WriteInteger(out, field, address, false);
            break;
        }
        case u'c':
        case u'C': {
            const int unit = va_arg(args.list, int);
            if (IsWideText(field)) {
                WriteUnit(out, field, static_cast<char16_t>(unit));
            } else {
                const auto byte = static_cast<unsigned char>(unit);
                WriteUnit(out, field, byte < 0x80 ? byte : u'\xFFFD');
            }
            break;
        }
        default:  // 's' and 'S'
            if (IsWideText(field)) {
                WriteWideText(out, field, va_arg(args.list, const char16_t*));
            } else {
                WriteNarrowText(out, field, va_arg(args.list, const char*));
            }
            break;
    }
}

}  // namespace

int FormatV(char16_t* buffer, std::size_t size, const char16_t* format, std::va_list list) noexcept {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    // The result is an int, so the text is bounded to what an int can count.
    Writer out(buffer, size - 1 < static_cast<std::size_t>(INT_MAX) ? size - 1 : INT_MAX);
    Arguments args;
    va_copy(args.list, list);
    const char16_t* p = format != nullptr ? format : u"";
    while (*p != 0 && !out.cut()) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        Field field;
        const char16_t* next = ParseField(p + 1, field);
        if (next == nullptr || !IsKnown(field)) {
            while (*p != 0 && out.Put(*p)) {
                ++p;
            }
            break;
        }
        Convert(out, field, args);
        p = next;
    }
    va_end(args.list);
    buffer[out.length()] = 0;
    return out.cut() ? -1 : static_cast<int>(out.length());
}

int Format(char16_t* buffer, std::size_t size, const char16_t* format, ...) noexcept {
    std::va_list list;
    va_start(list, format);
    const int result = FormatV(buffer, size, format, list);
    va_end(list);
    return result;
}

}  // namespace ks
