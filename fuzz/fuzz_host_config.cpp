// The host configuration store (ks::HostConfig): Set, Find and GetInt after a run of stores
// of arbitrary names and values, against a map of composed keys and two reference parses of
// the integers: a plain one written here, and for values of ASCII text a wide input string
// stream in the classic locale, which is how the store's integers are defined.
//
// Input: up to 16 stores, each a section name, a key name and a value (fuzz_input.h's unit
// encoding, each up to a 0 unit). Every text reaches the store in a heap block of exactly its
// units and the terminator, so a read past a terminator is AddressSanitizer's to report.
#include <cstdint>
#include <locale>
#include <map>
#include <sstream>
#include <string>

#include "config/host_config.h"
#include "fuzz_input.h"
#include "reference_text.h"

namespace {

// 0 without a digit or outside the 32-bit range.
int32_t ReferenceInt(const std::u16string& text) {
    return ks::fuzz::ReferenceDecimal(text, false);
}

// The definition itself, for ASCII text (beyond it the classic locale's idea of white space
// is the C library's, not the module's).
bool StreamInt(const std::u16string& text, int32_t& result) {
    std::wstring wide;
    for (const char16_t unit : text) {
        if (unit >= 0x80) {
            return false;
        }
        wide.push_back(static_cast<wchar_t>(unit));
    }
    std::wistringstream stream(wide);
    stream.imbue(std::locale::classic());
    int32_t value = 0;
    stream >> value;
    result = stream.fail() ? 0 : value;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ks::fuzz::FuzzInput in(data, size);
    ks::HostConfig store;
    std::map<std::u16string, std::u16string> model;
    for (int i = 0; i < 16 && !in.empty(); ++i) {
        const std::u16string section = in.Units(64, true);
        const std::u16string key = in.Units(64, true);
        const std::u16string value = in.Units(1100, true);
        const auto sectionBlock = ks::fuzz::ExactCopy(section.c_str(), section.size() + 1);
        const auto keyBlock = ks::fuzz::ExactCopy(key.c_str(), key.size() + 1);
        const auto valueBlock = ks::fuzz::ExactCopy(value.c_str(), value.size() + 1);
        store.Set(sectionBlock.get(), keyBlock.get(), valueBlock.get());
        model.insert_or_assign(section + u"." + key, value);
    }

    KS_FUZZ_CHECK(store.Entries().size() == model.size());
    for (const auto& [key, value] : model) {
        const auto keyBlock = ks::fuzz::ExactCopy(key.c_str(), key.size() + 1);
        const char16_t* found = store.Find(keyBlock.get());
        KS_FUZZ_CHECK(found != nullptr && value == found);

        const int32_t number = store.GetInt(keyBlock.get());
        KS_FUZZ_CHECK(number == ReferenceInt(value));
        int32_t streamed = 0;
        if (StreamInt(value, streamed)) {
            KS_FUZZ_CHECK(number == streamed);
        }

        // One unit short, or one more: a different key, found only if stored itself.
        const std::u16string shorter = key.substr(0, key.size() - 1);
        const std::u16string longer = key + u"x";
        for (const std::u16string& other : {shorter, longer}) {
            const auto otherBlock = ks::fuzz::ExactCopy(other.c_str(), other.size() + 1);
            if (model.find(other) == model.end()) {
                KS_FUZZ_CHECK(store.Find(otherBlock.get()) == nullptr);
                KS_FUZZ_CHECK(store.GetInt(otherBlock.get()) == 0);
            }
        }
    }
    return 0;
}
