// The folder-number reading of the common-libs search (ks::ParseFolderNumber, _wtoi's reading
// kept exact) and its name test (ks::IsCommonLibsName), each against a reference: a parse of
// the digits as a decimal string, and a plain wildcard matcher of "commonlibs_?*_?*".
//
// Input: the text, in fuzz_input.h's unit encoding, up to a 0 unit. It is handed over in a
// heap block of exactly its units and the terminator, so a read past the terminator is
// AddressSanitizer's to report.
#include <cstdint>
#include <string>

#include "client/common_libs.h"
#include "fuzz_input.h"
#include "reference_text.h"

namespace {

// The number the folder's name ends in, held at INT32_MIN or INT32_MAX beyond them.
int32_t ReferenceNumber(const std::u16string& text) {
    return ks::fuzz::ReferenceDecimal(text, true);
}

char16_t Lower(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}

// '?' one unit, '*' any run of units, other units themselves without regard to ASCII case.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern[0] == u'*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (Matches(pattern.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    if (name.empty() || (pattern[0] != u'?' && Lower(pattern[0]) != Lower(name[0]))) {
        return false;
    }
    return Matches(pattern.substr(1), name.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ks::fuzz::FuzzInput in(data, size);
    const std::u16string text = in.Units(512, true);
    const auto block = ks::fuzz::ExactCopy(text.c_str(), text.size() + 1);

    // Within the 32-bit range the number reads as the reference's; beyond it, it orders beyond
    // the reference's limit (which is all a 32-bit reading can say of it).
    const ks::FolderNumber number = ks::ParseFolderNumber(block.get());
    const int32_t reference = ReferenceNumber(text);
    if (reference == INT32_MAX || reference == INT32_MIN) {
        const std::u16string limit = reference == INT32_MAX ? u"2147483647" : u"-2147483648";
        const int order = ks::CompareFolderNumbers(number, ks::ParseFolderNumber(limit.c_str()));
        KS_FUZZ_CHECK(reference == INT32_MAX ? order >= 0 : order <= 0);
    } else {
        const std::string digits = std::to_string(reference);
        const std::u16string expected(digits.begin(), digits.end());
        KS_FUZZ_CHECK(ks::CompareFolderNumbers(number, ks::ParseFolderNumber(expected.c_str())) == 0);
        KS_FUZZ_CHECK((reference < 0) == number.negative);
    }
    KS_FUZZ_CHECK(ks::IsCommonLibsName(block.get()) == Matches(ks::kCommonLibsPattern, text));
    return 0;
}
