#include "log/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

namespace ks {
namespace {

// A character that is written as an escape (see Escape): the C0 controls, DEL and the C1
// controls, any of which could end a line or steer a terminal.
bool IsControl(char32_t code) noexcept {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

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

    // As many of the units as fit. The runs of a format are short: they are copied here, four
    // units at a time, rather than through a call.
    bool Append(const char16_t* units, std::size_t count) noexcept {
        const bool fits = count <= room();
        const std::size_t taken = fits ? count : room();
        char16_t* const out = _buffer + _length;
        std::size_t i = 0;
        for (; taken - i >= 4; i += 4) {
            std::uint64_t four;
            std::memcpy(&four, units + i, sizeof four);
            std::memcpy(out + i, &four, sizeof four);
        }
        if (taken - i >= 2) {
            std::memcpy(out + i, units + i, 2 * sizeof(char16_t));
            i += 2;
        }
        if (i < taken) {
            out[i] = units[i];
        }
        _length += taken;
        if (!fits) {
            _cut = true;
        }
        return fits;
    }

    // The run of printable ASCII bytes at the start of bytes, which holds max bytes or more and
    // no NUL among its first max, taken as far as it fits and widened to units. Returns how
    // many were taken; the byte after them decides what follows.
    std::size_t AppendAscii(const unsigned char* bytes, std::size_t max) noexcept {
        const std::size_t count = platform::CopyAscii<platform::AsciiSet::kPrintable>(
            bytes, max < room() ? max : room(), _buffer + _length);
        _length += count;
        return count;
    }

    // The plain text from p up to the next '%' or end, copied as it is scanned, as far as it
    // fits. Returns where it stopped. Four units a step while none of them is a '%': a lane
    // that holds one becomes 0 here, and only a lane of 0 borrows from its top bit when 1 is
    // taken from each lane (a lane above it may too, which only ends the steps early).
    const char16_t* AppendText(const char16_t* p, const char16_t* end) noexcept {
        const auto left = static_cast<std::size_t>(end - p);
        const std::size_t limit = left < room() ? left : room();
        char16_t* const out = _buffer + _length;
        std::size_t count = 0;
        for (; limit - count >= 4; count += 4) {
            std::uint64_t four;
            std::memcpy(&four, p + count, sizeof four);
            const std::uint64_t marked = four ^ 0x0025002500250025u;
            if (((marked - 0x0001000100010001u) & ~marked & 0x8000800080008000u) != 0) {
                break;
            }
            std::memcpy(out + count, &four, sizeof four);
        }
        for (; count < limit && p[count] != u'%'; ++count) {
            out[count] = p[count];
        }
        _length += count;
        if (count == limit && limit < left && p[count] != u'%') {
            _cut = true;  // more text than room
        }
        return p + count;
    }

    // Room for count units, which the caller fills at once; null (and nothing taken) when they
    // do not all fit.
    char16_t* Take(std::size_t count) noexcept {
        if (count > room()) {
            return nullptr;
        }
        char16_t* const at = _buffer + _length;
        _length += count;
        return at;
    }

    void MarkCut() noexcept { _cut = true; }
    // A terminator was formatted: the text ends there.
    void MarkEnd() noexcept { _ended = true; }
    bool ended() const noexcept { return _ended; }
    std::size_t room() const noexcept { return _capacity - _length; }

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
    bool _ended = false;
};

// The caller's argument list, read in place: a copy of it would be read right after the caller
// wrote it, which stalls the processor on every line.
struct Arguments {
    std::va_list* list;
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
const char16_t* ParseNumber(const char16_t* p, const char16_t* end, int& value) noexcept {
    for (; p != end && *p >= u'0' && *p <= u'9'; ++p) {
        const int digit = *p - u'0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return p;
}

// The unit of the format at p, which ends at end: 0 there.
char16_t UnitAt(const char16_t* p, const char16_t* end) noexcept {
    return p == end ? u'\0' : *p;
}

// Parses the conversion after a '%' without touching the arguments. Returns the position
// after it, or null when the format ends (at end) before the conversion letter.
const char16_t* ParseField(const char16_t* p, const char16_t* end, Field& field) noexcept {
    for (; p != end; ++p) {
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
    if (UnitAt(p, end) == u'*') {
        field.widthFromArgument = true;
        ++p;
    } else {
        p = ParseNumber(p, end, field.width);
    }
    if (UnitAt(p, end) == u'.') {
        ++p;
        if (UnitAt(p, end) == u'*') {
            field.precisionFromArgument = true;
            ++p;
        } else {
            field.precision = 0;
            p = ParseNumber(p, end, field.precision);
        }
    }
    switch (UnitAt(p, end)) {
        case u'h':
            field.size = Size::kShort;
            ++p;
            break;
        case u'l':
            ++p;
            field.size = Size::kLong;
            if (UnitAt(p, end) == u'l') {
                field.size = Size::kLongLong;
                ++p;
            }
            break;
        case u'w':
            field.size = Size::kWide;
            ++p;
            break;
        case u'I':
            // p[2] is read only when p[1] is not the end.
            if (UnitAt(p + 1, end) == u'6' && UnitAt(p + 2, end) == u'4') {
                field.size = Size::kLongLong;
                p += 3;
            } else if (UnitAt(p + 1, end) == u'3' && UnitAt(p + 2, end) == u'2') {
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
    if (UnitAt(p, end) == 0) {
        return nullptr;
    }
    field.conversion = *p;
    return p + 1;
}

// The units of text before its terminator, at most limit. Unrolled: each unit is read only
// after the one before it was found not to end the text.
std::size_t BoundedLength(const char16_t* text, std::size_t limit) noexcept {
    std::size_t length = 0;
    for (; limit - length >= 4; length += 4) {
        if (text[length] == 0) {
            return length;
        }
        if (text[length + 1] == 0) {
            return length + 1;
        }
        if (text[length + 2] == 0) {
            return length + 2;
        }
        if (text[length + 3] == 0) {
            return length + 3;
        }
    }
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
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

std::size_t UnitsOf(char32_t code) noexcept {
    return code >= 0x10000 ? 2 : 1;
}

bool PutCode(Writer& out, char32_t code) noexcept {
    char16_t units[2];
    const char16_t* const end = platform::PutUtf16(code, units);
    return out.Put(units[0]) && (end == units + 1 || out.Put(units[1]));
}

// How a control character of a text argument is written, so that no argument can end the
// line or forge another: \t, \n, \r, or \x and two hex digits. Nothing else of the text
// changes (a backslash stays as it is, so that paths read as they are). Returns the units.
std::size_t EscapeOf(char32_t code, char16_t (&escape)[4]) noexcept {
    escape[0] = u'\\';
    switch (code) {
        case u'\t':
            escape[1] = u't';
            return 2;
        case u'\n':
            escape[1] = u'n';
            return 2;
        case u'\r':
            escape[1] = u'r';
            return 2;
        default:
            escape[1] = u'x';
            escape[2] = u"0123456789abcdef"[(code >> 4) & 0xF];
            escape[3] = u"0123456789abcdef"[code & 0xF];
            return 4;
    }
}

// The units a character of a text argument takes in the output.
std::size_t WrittenUnits(char32_t code) noexcept {
    char16_t escape[4];
    return IsControl(code) ? EscapeOf(code, escape) : UnitsOf(code);
}

bool PutCharacter(Writer& out, char32_t code) noexcept {
    if (!IsControl(code)) {
        return PutCode(out, code);
    }
    char16_t escape[4];
    return out.Append(escape, EscapeOf(code, escape));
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
    while (length < limit && text[length] != 0 && !IsControl(text[length])) {
        ++length;
    }
    if (length == limit || text[length] == 0) {  // no control character: copied as it is
        if (PadBefore(out, field, length) && out.Append(text, length)) {
            PadAfter(out, field, length);
        }
        return;
    }
    // Within the precision, an escape is taken whole or not at all.
    std::size_t count = length;
    for (; text[count] != 0; ++count) {
        const std::size_t units = WrittenUnits(text[count]);
        if (units > limit - length) {
            break;
        }
        length += units;
    }
    if (!PadBefore(out, field, length)) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!PutCharacter(out, text[i])) {
            return;
        }
    }
    PadAfter(out, field, length);
}

// The units that the narrow text gives within the precision; a character whose two units
// would not both fit is left out whole.
std::size_t NarrowLength(const unsigned char* p, std::size_t limit) noexcept {
    const unsigned char* const end = p + std::strlen(reinterpret_cast<const char*>(p));
    std::size_t length = 0;
    while (p != end) {
        const std::size_t units = WrittenUnits(platform::NextUtf8(p, end));
        if (units > limit - length) {
            break;
        }
        length += units;
    }
    return length;
}

// Writes the units of the narrow text within limit (as NarrowLength counts them), decoding
// each character once; runs of ASCII go across at once. length receives the units of the
// text within limit. False when the writer got full.
bool PutNarrow(Writer& out, const unsigned char* p, std::size_t limit, std::size_t& length) noexcept {
    const unsigned char* const end = p + std::strlen(reinterpret_cast<const char*>(p));
    length = 0;
    for (;;) {
        const auto left = static_cast<std::size_t>(end - p);
        const std::size_t ascii = out.AppendAscii(p, limit - length < left ? limit - length : left);
        p += ascii;
        length += ascii;
        if (p == end || length == limit) {
            return true;
        }
        if (*p >= 0x20 && *p < 0x7F) {  // the run stopped at the end of the room
            out.MarkCut();
            return false;
        }
        const char32_t code = platform::NextUtf8(p, end);
        const std::size_t units = WrittenUnits(code);
        if (units > limit - length) {
            return true;
        }
        length += units;
        if (!PutCharacter(out, code)) {
            return false;
        }
    }
}

void WriteNarrowText(Writer& out, const Field& field, const char* text) noexcept {
    if (text == nullptr) {
        text = "(null)";
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t limit = field.precision < 0 ? SIZE_MAX : static_cast<std::size_t>(field.precision);
    // Padding before the text needs its length first; otherwise one pass does.
    if (!field.left && field.width > 0) {
        limit = NarrowLength(bytes, limit);
        if (!PadBefore(out, field, limit)) {
            return;
        }
    }
    std::size_t length = 0;
    if (PutNarrow(out, bytes, limit, length)) {
        PadAfter(out, field, length);
    }
}

// A character argument: escaped as a text's would be, but for 0, the terminator, which ends the
// text there (after the padding before it).
void WriteUnit(Writer& out, const Field& field, char16_t unit) noexcept {
    if (unit == 0) {
        if (PadBefore(out, field, 1)) {
            out.MarkEnd();
        }
        return;
    }
    const std::size_t units = WrittenUnits(unit);
    if (PadBefore(out, field, units) && PutCharacter(out, unit)) {
        PadAfter(out, field, units);
    }
}

void WriteInteger(Writer& out, const Field& field, std::uint64_t magnitude, bool negative) noexcept {
    const bool hex = field.conversion == u'x' || field.conversion == u'X' || field.conversion == u'p';
    const bool upper = field.conversion == u'X' || field.conversion == u'p';
    const bool isSigned = field.conversion == u'd' || field.conversion == u'i';

    const bool zeroValue = magnitude == 0;
    // Filled from the end, so that the digits stand in their order.
    char16_t digits[24];
    std::size_t first = std::size(digits);
    if (hex) {
        const char16_t* symbols = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
        for (; magnitude != 0 || (first == std::size(digits) && field.precision != 0); magnitude >>= 4) {
            digits[--first] = symbols[magnitude & 0xF];
        }
    } else {
        // Each division waits for the one before it: two digits a step, from a table, and in 32
        // bits once the value fits there (divisions by constants, which become multiplications).
        static constexpr char16_t kPairs[] =
            u"00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            u"40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            u"8081828384858687888990919293949596979899";
        for (; magnitude > UINT32_MAX; magnitude /= 10) {
            digits[--first] = static_cast<char16_t>(u'0' + magnitude % 10);
        }
        auto value = static_cast<std::uint32_t>(magnitude);
        for (; value >= 100; value /= 100) {
            first -= 2;
            std::memcpy(digits + first, kPairs + 2 * (value % 100), 2 * sizeof(char16_t));
        }
        if (value >= 10) {
            first -= 2;
            std::memcpy(digits + first, kPairs + 2 * value, 2 * sizeof(char16_t));
        } else if (value != 0 || (first == std::size(digits) && field.precision != 0)) {
            digits[--first] = static_cast<char16_t>(u'0' + value);
        }
    }
    const std::size_t count = std::size(digits) - first;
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

    // A field that fits, as nearly all do, is written in place; otherwise part by part, as far
    // as each part fits.
    const std::size_t padding = width > length ? width - length : 0;
    if (char16_t* at = out.Take(length + padding)) {
        if (!field.left) {
            at = std::fill_n(at, padding, u' ');
        }
        at = std::copy_n(prefix, prefixLength, at);
        at = std::fill_n(at, zeros, u'0');
        at = std::copy_n(digits + first, count, at);
        if (field.left) {
            std::fill_n(at, padding, u' ');
        }
        return;
    }
    if (!field.left && !out.Repeat(u' ', padding)) {
        return;
    }
    if (out.Append(prefix, prefixLength) && out.Repeat(u'0', zeros) && out.Append(digits + first, count)) {
        PadAfter(out, field, length);
    }
}

void WriteSigned(Writer& out, const Field& field, Arguments& args) noexcept {
    std::int64_t value;
    if (field.size == Size::kLongLong) {
        value = va_arg(*args.list, long long);
    } else if (field.size == Size::kShort) {
        value = static_cast<std::int16_t>(va_arg(*args.list, int));
    } else {
        value = static_cast<std::int32_t>(va_arg(*args.list, int));
    }
    // Negating in unsigned arithmetic keeps INT64_MIN correct.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    WriteInteger(out, field, magnitude, value < 0);
}

void WriteUnsigned(Writer& out, const Field& field, Arguments& args) noexcept {
    std::uint64_t value;
    if (field.size == Size::kLongLong) {
        value = va_arg(*args.list, unsigned long long);
    } else if (field.size == Size::kShort) {
        value = static_cast<std::uint16_t>(va_arg(*args.list, unsigned));
    } else {
        value = static_cast<std::uint32_t>(va_arg(*args.list, unsigned));
    }
    WriteInteger(out, field, value, false);
}

// Takes the parsed field itself, not a copy: a copy of it would be read right after its parts
// were written one by one, which stalls the processor on every conversion. Completes it where
// the arguments give its width or its precision.
void Convert(Writer& out, Field& field, Arguments& args) noexcept {
    if (field.conversion == u'%') {
        out.Put(u'%');
        return;
    }
    if (field.widthFromArgument) {
        const int width = va_arg(*args.list, int);
        if (width < 0) {
            field.left = true;
            field.width = width == INT_MIN ? INT_MAX : -width;
        } else {
            field.width = width;
        }
    }
    if (field.precisionFromArgument) {
        const int precision = va_arg(*args.list, int);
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
            const auto address = reinterpret_cast<std::uintptr_t>(va_arg(*args.list, const void*));
            WriteInteger(out, field, address, false);
            break;
        }
        case u'c':
        case u'C': {
            const int unit = va_arg(*args.list, int);
            if (IsWideText(field)) {
                WriteUnit(out, field, static_cast<char16_t>(unit));
            } else {
                const auto byte = static_cast<unsigned char>(unit);
                WriteUnit(out, field, byte < 0x80 ? byte : 0xFFFD);
            }
            break;
        }
        default:  // 's' and 'S'
            if (IsWideText(field)) {
                WriteWideText(out, field, va_arg(*args.list, const char16_t*));
            } else {
                WriteNarrowText(out, field, va_arg(*args.list, const char*));
            }
            break;
    }
}

}  // namespace

int FormatV(char16_t* buffer, std::size_t size, const char16_t* format, std::va_list list) noexcept {
    std::va_list copy;
    va_copy(copy, list);
    const int result = FormatV(buffer, size, format, SIZE_MAX, &copy);
    va_end(copy);
    return result;
}

int FormatV(char16_t* buffer, std::size_t size, const char16_t* format, std::size_t formatLimit,
            std::va_list* list) noexcept {
    const char16_t* const p = format != nullptr ? format : u"";
    return FormatUnitsV(buffer, size, p, BoundedLength(p, formatLimit), list);
}

int FormatUnitsV(char16_t* buffer, std::size_t size, const char16_t* format, std::size_t units,
                 std::va_list* list) noexcept {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    // The result is an int, so the text is bounded to what an int can count.
    Writer out(buffer, size - 1 < static_cast<std::size_t>(INT_MAX) ? size - 1 : INT_MAX);
    Arguments args{list};
    const char16_t* p = format;
    // Where the format ends is known from here on, so that no read looks past it.
    const char16_t* const end = p + units;
    while (p != end && !out.cut() && !out.ended()) {
        if (*p != u'%') {
            p = out.AppendText(p, end);
            continue;
        }
        Field field;
        const char16_t* next = ParseField(p + 1, end, field);
        if (next == nullptr || !IsKnown(field)) {
            out.Append(p, static_cast<std::size_t>(end - p));
            break;
        }
        Convert(out, field, args);
        p = next;
    }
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
