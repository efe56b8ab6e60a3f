// The log's line formatter (ks::Format) on arbitrary formats.
//
// Input, by its first byte:
//   even: any format. Bytes: the size of a small output buffer (0 to 255 units); the format
//         (fuzz_input.h's unit encoding, up to a 0 unit, at most kMaxFormat units); 64 argument
//         offsets (two bytes each, little-endian) into the argument arena; the rest fills the
//         arena, repeated, as the text the arguments point to.
//   odd:  one conversion that the Windows conventions and the C library's snprintf agree on,
//         compared with snprintf. Bytes: flags (bits '-' '+' ' ' '0' '#'); width (0 none, 255
//         '*', else itself); precision (255 none, 254 '*', else modulo 64); size (modulo 6:
//         none h l ll I64 I32); conversion (modulo 8: d i u x X s hs c); the '*' width and
//         precision (one signed byte each); the value (eight bytes); the text (up to a 0 byte).
//
// Every argument is a pointer into the arena, which holds text terminated before its end, so
// whatever a conversion reads is defined: %s and %hs find terminated text, %p and %lld a
// pointer, %d %c and '*' the pointer's low 32 bits, which the arena makes a small number.
// Each argument read takes a unit of the format of its own: a '*', or the '%' that starts the
// conversion. So a format of kMaxFormat units names at most kMaxFormat of the 64 arguments
// passed, and the arguments from its count of '%' and '*' on are never to be read: they point
// at an inaccessible page, and taking one of them for text faults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "log/format.h"
#include "support.h"

namespace {

using ks::fuzz::ArgumentArena;
using ks::fuzz::FuzzInput;

constexpr std::size_t kArguments = 64;
constexpr std::size_t kMaxFormat = 48;
static_assert(kMaxFormat <= kArguments);

// Large enough for any text of the module's formats; longer texts are checked as cut ones.
constexpr std::size_t kBig = std::size_t{1} << 16;

using Arguments = const char* [kArguments];

#define KS_ARGS8(i) a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5], a[i + 6], a[i + 7]
int FormatAll(char16_t* buffer, std::size_t size, const char16_t* format, const Arguments& a) {
    return ks::Format(buffer, size, format, KS_ARGS8(0), KS_ARGS8(8), KS_ARGS8(16), KS_ARGS8(24),
                      KS_ARGS8(32), KS_ARGS8(40), KS_ARGS8(48), KS_ARGS8(56));
}
#undef KS_ARGS8

// The bounded-formatter contract, checked against the text the big buffer holds: a size that
// holds the text gets it whole with its length; a smaller one gets its first size - 1 units,
// the terminator and -1; size 0 gets -1 and nothing written. The buffer is exactly size units,
// so a write past it is AddressSanitizer's to report.
void CheckSize(std::size_t size, const char16_t* format, const Arguments& args, const char16_t* big,
               int bigResult) {
    std::unique_ptr<char16_t[]> buffer(new char16_t[size]);
    const int result = FormatAll(buffer.get(), size, format, args);
    if (size == 0) {
        KS_FUZZ_CHECK(result == -1);
        return;
    }
    if (bigResult >= 0 && static_cast<std::size_t>(bigResult) < size) {
        KS_FUZZ_CHECK(result == bigResult);
        KS_FUZZ_CHECK(std::memcmp(buffer.get(), big, (result + 1) * sizeof(char16_t)) == 0);
    } else {
        KS_FUZZ_CHECK(result == -1);
        KS_FUZZ_CHECK(std::memcmp(buffer.get(), big, (size - 1) * sizeof(char16_t)) == 0);
        KS_FUZZ_CHECK(buffer[size - 1] == 0);
    }
}

void AnyFormat(FuzzInput& in) {
    const std::size_t small = in.Byte();
    const std::u16string format = in.Units(kMaxFormat, true);

    const ArgumentArena arena = ks::fuzz::MapArgumentArena();
    const auto named = static_cast<std::size_t>(std::count(format.begin(), format.end(), u'%') +
                                                std::count(format.begin(), format.end(), u'*'));
    Arguments args;
    for (std::size_t i = 0; i < kArguments; ++i) {
        // Without input the integers read 0, 2, 4 and so on.
        const std::size_t offset = in.empty() ? ArgumentArena::kBelow + 2 * i : in.U16();
        // Even, for the alignment of wide text.
        args[i] = arena.base + (offset % ArgumentArena::kSize & ~std::size_t{1});
        if (i >= named) {
            args[i] = arena.inaccessible;
        }
    }
    const std::span<const uint8_t> pool = in.Rest();
    for (std::size_t i = 0; i < ArgumentArena::kSize; ++i) {
        arena.base[i] = pool.empty() ? 0 : static_cast<char>(pool[i % pool.size()]);
    }
    // The last unit ends every text, wide or narrow.
    arena.base[ArgumentArena::kSize - 2] = 0;
    arena.base[ArgumentArena::kSize - 1] = 0;

    static char16_t big[kBig];
    const int bigResult = FormatAll(big, kBig, format.c_str(), args);
    KS_FUZZ_CHECK(bigResult >= -1 && bigResult < static_cast<int>(kBig));
    KS_FUZZ_CHECK(big[bigResult >= 0 ? bigResult : kBig - 1] == 0);
    if (format.find(u'%') == std::u16string::npos) {
        KS_FUZZ_CHECK(bigResult == static_cast<int>(format.size()));
        KS_FUZZ_CHECK(format.compare(0, format.size(), big, format.size()) == 0);
    }
    // Control characters of the arguments are written escaped: a format that holds none gives
    // a text that holds none before its terminator, whatever the arguments (a %c of 0 ends it).
    const auto isControl = [](char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); };
    if (std::none_of(format.begin(), format.end(), isControl)) {
        for (const char16_t* unit = big; *unit != 0; ++unit) {
            KS_FUZZ_CHECK(!isControl(*unit));
        }
    }

    CheckSize(small, format.c_str(), args, big, bigResult);
    if (bigResult >= 0) {
        // The edge: the size that just holds the text and the one just short of it.
        CheckSize(static_cast<std::size_t>(bigResult) + 1, format.c_str(), args, big, bigResult);
        CheckSize(static_cast<std::size_t>(bigResult), format.c_str(), args, big, bigResult);
    }
}

// ---- one conversion against snprintf -----------------------------------------------------

struct Conversion {
    std::u16string windows;  // the format in the module's conventions
    std::string c;           // the same conversion for snprintf
    bool starWidth = false;
    bool starPrecision = false;
    int width = 0;  // the '*' arguments
    int precision = 0;
};

// Formats one value both ways and compares text and result. windowsValue and cValue are the
// same value as each side's conversion takes it.
template <class WindowsValue, class CValue>
void Compare(const Conversion& conversion, WindowsValue windowsValue, CValue cValue) {
    char16_t ours[1024];
    char theirs[1024];
    int ourResult;
    int theirResult;
    const char16_t* w = conversion.windows.c_str();
    const char* c = conversion.c.c_str();
    const int width = conversion.width;
    const int precision = conversion.precision;
    if (conversion.starWidth && conversion.starPrecision) {
        ourResult = ks::Format(ours, std::size(ours), w, width, precision, windowsValue);
        theirResult = std::snprintf(theirs, sizeof theirs, c, width, precision, cValue);
    } else if (conversion.starWidth) {
        ourResult = ks::Format(ours, std::size(ours), w, width, windowsValue);
        theirResult = std::snprintf(theirs, sizeof theirs, c, width, cValue);
    } else if (conversion.starPrecision) {
        ourResult = ks::Format(ours, std::size(ours), w, precision, windowsValue);
        theirResult = std::snprintf(theirs, sizeof theirs, c, precision, cValue);
    } else {
        ourResult = ks::Format(ours, std::size(ours), w, windowsValue);
        theirResult = std::snprintf(theirs, sizeof theirs, c, cValue);
    }
    KS_FUZZ_CHECK(theirResult >= 0 && static_cast<std::size_t>(theirResult) < sizeof theirs);
    if (ourResult != theirResult) {
        std::fprintf(stderr, "format \"%s\": %d units, snprintf %d: \"%s\"\n", c, ourResult, theirResult,
                     theirs);
    }
    KS_FUZZ_CHECK(ourResult == theirResult);
    for (int i = 0; i <= theirResult; ++i) {
        if (ours[i] != static_cast<unsigned char>(theirs[i])) {
            std::fprintf(stderr, "format \"%s\": unit %d differs from snprintf's \"%s\"\n", c, i, theirs);
        }
        KS_FUZZ_CHECK(ours[i] == static_cast<unsigned char>(theirs[i]));
    }
}

void Add(Conversion& conversion, const char* text) {
    for (; *text != 0; ++text) {
        conversion.windows.push_back(static_cast<unsigned char>(*text));
    }
}

void OneConversion(FuzzInput& in) {
    uint8_t flags = in.Byte();
    const uint8_t widthByte = in.Byte();
    const uint8_t precisionByte = in.Byte();
    const uint8_t size = in.Byte() % 6;
    const uint8_t letter = in.Byte() % 8;
    Conversion conversion;
    conversion.width = static_cast<int8_t>(in.Byte());
    conversion.precision = static_cast<int8_t>(in.Byte());
    const uint64_t value = in.U64();
    std::string text = in.Text(32);
    for (char& ch : text) {  // printable ASCII, which both sides print alike
        ch = static_cast<char>(' ' + static_cast<unsigned char>(ch) % 95);
    }

    enum { kMinus = 1, kPlus = 2, kSpace = 4, kZero = 8, kAlternate = 16 };
    const bool isText = letter >= 5;
    const bool isHex = letter == 3 || letter == 4;
    if (isText) {
        flags &= kMinus | kPlus | kSpace;  // '0' and '#' mean nothing certain for text in C
    } else if (!isHex) {
        flags &= ~kAlternate;
    }
    std::string head = "%";
    static constexpr char kFlagLetters[] = "-+ 0#";  // in the order of the bits
    for (int bit = 0; bit < 5; ++bit) {
        if ((flags & 1 << bit) != 0) {
            head += kFlagLetters[bit];
        }
    }
    if (widthByte == 255) {
        conversion.starWidth = true;
        head += '*';
    } else if (widthByte != 0) {
        head += std::to_string(widthByte);
    }
    if (precisionByte == 254) {
        conversion.starPrecision = true;
        head += ".*";
    } else if (precisionByte != 255) {
        head += "." + std::to_string(precisionByte % 64);
    }
    Add(conversion, head.c_str());
    conversion.c = head;

    static const char* const kWindowsSize[] = {"", "h", "l", "ll", "I64", "I32"};
    static const char* const kCSize[] = {"", "h", "", "ll", "ll", ""};
    const bool wide64 = size == 3 || size == 4;
    if (!isText) {
        Add(conversion, kWindowsSize[size]);
        conversion.c += kCSize[size];
        static const char kLetters[] = "diuxX";
        const char letterText[2] = {kLetters[letter], 0};
        Add(conversion, letterText);
        conversion.c += letterText;
        const bool isSigned = letter < 2;
        if (wide64 && isSigned) {
            Compare(conversion, static_cast<long long>(value), static_cast<long long>(value));
        } else if (wide64) {
            Compare(conversion, static_cast<unsigned long long>(value),
                    static_cast<unsigned long long>(value));
        } else if (isSigned) {
            Compare(conversion, static_cast<int>(value), static_cast<int>(value));
        } else {
            Compare(conversion, static_cast<unsigned>(value), static_cast<unsigned>(value));
        }
        return;
    }
    if (letter == 5) {  // wide text
        Add(conversion, "s");
        conversion.c += 's';
        const std::u16string wide(text.begin(), text.end());
        Compare(conversion, wide.c_str(), text.c_str());
    } else if (letter == 6) {  // narrow text
        Add(conversion, "hs");
        conversion.c += 's';
        Compare(conversion, text.c_str(), text.c_str());
    } else {  // one wide unit
        Add(conversion, "c");
        conversion.c += 'c';
        const int unit = ' ' + static_cast<int>(value % 95);
        Compare(conversion, unit, unit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    if (in.Byte() % 2 == 0) {
        AnyFormat(in);
    } else {
        OneConversion(in);
    }
    return 0;
}
