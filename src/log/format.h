// The log's line formatter: wide-printf formatting over char16_t with the conventions the
// module's format strings are written in (those of the Windows wide printf family), the same
// code on every build, bounded into the caller's buffer.
//
// Conversions: %d %i (signed), %u %x %X (unsigned), %p (pointer, 16 upper-case hex digits),
// %c (one UTF-16 unit), %hc %C (one narrow byte), %s %ls %ws (wide text), %hs %S (narrow
// UTF-8 text, ill-formed bytes shown as U+FFFD), %% (a '%'). Flags '-' '+' ' ' '0' '#',
// widths and precisions as digits or '*'. Integers are 32 bits (also with 'l', as Windows'
// long), 16 with 'h', 64 with 'll' or 'I64'. Widths and precisions count UTF-16 units; a
// null text prints "(null)".
//
// Control characters of text and character arguments (C0, DEL, C1) are written escaped: \t \n
// \r, or \x and two hex digits; a width or a precision counts the escape, which it takes
// whole or not at all. A character argument of 0 is the terminator: the text ends there.
//
// Malformed formats never read an argument that was not passed: a conversion that is cut
// short by the end of the format is written out as it stands, and an unknown conversion
// (say %f or %n) ends the formatting of arguments there: the rest of the format, from that
// '%' on, is copied as plain text, since the arguments after it can no longer be matched to
// their conversions.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace ks {

// Formats into buffer, which holds size units including the terminator. Returns the number
// of units written without the terminator. When the text does not fit in size - 1 units,
// returns -1 and the buffer holds its first size - 1 units and the terminator (the contract
// of the bounded Windows formatter with truncation). With size 0 nothing is written and the
// result is -1. A null format formats as empty text.
int FormatV(char16_t* buffer, std::size_t size, const char16_t* format, std::va_list args) noexcept;
// As FormatV, with the format read as if it were cut after its first formatLimit units (where
// it is not terminated before them), and the arguments read from *args itself, which the
// caller may then only end (va_end).
int FormatV(char16_t* buffer, std::size_t size, const char16_t* format, std::size_t formatLimit,
            std::va_list* args) noexcept;
// As FormatV, with the format's length known: units units, none of them 0 (a null format
// only with 0 units).
int FormatUnitsV(char16_t* buffer, std::size_t size, const char16_t* format, std::size_t units,
                 std::va_list* args) noexcept;
int Format(char16_t* buffer, std::size_t size, const char16_t* format, ...) noexcept;

}  // namespace ks
