// The Linux profile (INI) reader, ks::platform::IniDocument, on arbitrary bytes, and the host
// configuration store loaded from the same bytes as a file, both against a model of the rules
// in ini_reader.h written as plainly as possible: lines, headers and keys in vectors, found by
// linear search.
//
// Input: the file's bytes, whole. Its last byte also picks the small buffer size of the
// checks of cut lists and values (1 to 64 units), and the size of the pieces in which the
// bytes are read a second time.
//
// The model is exact for texts without U+0000. Where U+0000 cuts names and values short, the
// checks are the ones that hold whatever the cut: every name and value read is a piece of the
// decoded file, and every result stays inside its buffer.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "fuzz_input.h"
#include "platform/ini_reader.h"
#include "reference_text.h"
#include "support.h"

namespace {

using ks::fuzz::Utf8Rule;
using ks::platform::IniDocument;

constexpr char16_t kDefault[] = u"<default>";

// ---- the model ----------------------------------------------------------------------------

std::u16string Decode(std::string_view bytes) {
    auto utf16 = [](std::string_view body, bool bigEndian) {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
            const auto a = static_cast<unsigned char>(body[i]);
            const auto b = static_cast<unsigned char>(body[i + 1]);
            text.push_back(static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a));
        }
        if (body.size() % 2 != 0) {
            text.push_back(0xFFFD);
        }
        return text;
    };
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return ks::fuzz::ReferenceUtf8ToUtf16(bytes.substr(3), Utf8Rule::kProfileReader);
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return utf16(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return utf16(bytes.substr(2), true);
    }
    return ks::fuzz::ReferenceUtf8ToUtf16(bytes, Utf8Rule::kProfileReader);
}

bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' ||
           unit == u'\r' || unit == 0x1A;
}

std::u16string Trim(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit | 0x20 : unit; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

struct Key {
    std::u16string name;
    std::u16string value;
    bool hasValue = false;
};

struct Section {
    std::u16string name;
    std::vector<Key> keys;
};

struct Model {
    std::vector<Section> sections;  // [0]: the unnamed section before the first header

    explicit Model(const std::u16string& text) {
        sections.emplace_back();
        bool lastNameless = false;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t stop = text.find_first_of(u"\r\n", start);
            if (stop == std::u16string::npos) {
                stop = text.size();
            }
            const std::u16string line = Trim(std::u16string_view(text).substr(start, stop - start));
            start = stop + 1;
            if (line.empty()) {
                continue;
            }
            const std::size_t close = line.rfind(u']');
            if (line[0] == u'[' && close != std::u16string::npos && close > 0) {
                sections.push_back(Section{Trim(std::u16string_view(line).substr(1, close - 1)), {}});
                lastNameless = false;
                continue;
            }
            Key key;
            const std::size_t equals = line.find(u'=');
            if (equals == std::u16string::npos) {
                key.name = line;
            } else {
                key.name = Trim(std::u16string_view(line).substr(0, equals));
                key.value = Trim(std::u16string_view(line).substr(equals + 1));
                key.hasValue = true;
            }
            if (key.name.empty() && lastNameless) {
                continue;
            }
            lastNameless = key.name.empty();
            sections.back().keys.push_back(key);
        }
    }

    const Section* Find(std::u16string_view name) const {
        for (const Section& section : sections) {
            if (SameName(section.name, name)) {
                return &section;
            }
        }
        return nullptr;
    }

    // A list as the reader writes it: each name and its terminator, then one more terminator.
    std::u16string SectionList() const {
        std::u16string list;
        for (std::size_t i = 1; i < sections.size(); ++i) {
            if (!sections[i].name.empty()) {
                list += sections[i].name;
                list += u'\0';
            }
        }
        return list + u'\0';
    }

    // Keys without "=" and comments are not listed; a nameless key is, and ends the list for
    // whoever reads it.
    std::u16string KeyList(std::u16string_view sectionName) const {
        std::u16string list;
        if (const Section* section = Find(sectionName)) {
            for (const Key& key : section->keys) {
                if (key.hasValue && !key.name.starts_with(u';')) {
                    list += key.name;
                    list += u'\0';
                }
            }
        }
        return list + u'\0';
    }

    // The text a read of one value finds (before quotes and cuts): the first key of the name in
    // the first section of the name, or the default when that key has no "=" or is missing.
    std::u16string Value(std::u16string_view sectionName, std::u16string_view keyName,
                         std::u16string_view fallback) const {
        if (const Section* section = Find(Trim(sectionName))) {
            for (const Key& key : section->keys) {
                if (SameName(key.name, Trim(keyName))) {
                    return std::u16string(key.hasValue ? std::u16string_view(key.value) : fallback);
                }
            }
        }
        return std::u16string(fallback);
    }
};

// A value copied into size units: enclosing quotes dropped; the quoted text keeps its closing
// quote through the cut to size - 1 units and then loses its last unit whenever it (without
// the opening quote) is no longer than size, as the Windows reader does.
std::u16string CopiedValue(std::u16string value, uint32_t size) {
    const bool quoted =
        value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0];
    if (quoted) {
        value.erase(0, 1);
    }
    std::u16string copied = value.substr(0, std::min<std::size_t>(value.size(), size - 1));
    if (quoted && value.size() <= size && !copied.empty()) {
        copied.pop_back();
    }
    return copied;
}

// ---- the checks ---------------------------------------------------------------------------

// One read into an exactly sized block (AddressSanitizer reports a write past it).
struct Read {
    std::unique_ptr<char16_t[]> buffer;
    uint32_t result;

    Read(const IniDocument& document, const char16_t* section, const char16_t* key, const char16_t* fallback,
         uint32_t size)
        : buffer(new char16_t[size]) {
        std::fill_n(buffer.get(), size, u'\x7F');
        result = document.Read(section, key, fallback, buffer.get(), size);
        KS_FUZZ_CHECK(result < size);
    }
    std::u16string_view Units(std::size_t count) const { return std::u16string_view(buffer.get(), count); }
};

// A list read whole and cut: whole, it is the model's list with the count of its units before
// the last terminator; cut, it is the list's first size - 2 units, a terminator, and size - 2.
void CheckList(const IniDocument& document, const char16_t* section, const std::u16string& list,
               uint32_t small) {
    // A list starting with a terminator (no names, or a nameless first key) reads as the
    // default, here none: an empty text.
    const bool empty = list[0] == u'\0';
    const Read whole(document, section, nullptr, nullptr, static_cast<uint32_t>(list.size() + 1));
    if (empty) {
        KS_FUZZ_CHECK(whole.result == 0 && whole.buffer[0] == u'\0');
        return;
    }
    KS_FUZZ_CHECK(whole.result == list.size() - 1);
    KS_FUZZ_CHECK(whole.Units(list.size()) == list);

    const Read cut(document, section, nullptr, nullptr, small);
    if (small == 1) {
        KS_FUZZ_CHECK(cut.result == 0 && cut.buffer[0] == u'\0');
    } else if (list.size() - 1 <= small - 2) {
        KS_FUZZ_CHECK(cut.result == list.size() - 1);
        KS_FUZZ_CHECK(cut.Units(list.size()) == list);
    } else {
        KS_FUZZ_CHECK(cut.result == small - 2);
        KS_FUZZ_CHECK(cut.Units(small - 2) == std::u16string_view(list).substr(0, small - 2));
        KS_FUZZ_CHECK(cut.buffer[small - 2] == u'\0');
    }
}

void CheckValue(const IniDocument& document, const std::u16string& section, const std::u16string& key,
                const Model& model, uint32_t small) {
    const std::u16string value = model.Value(section, key, kDefault);
    for (const uint32_t size : {static_cast<uint32_t>(value.size() + 2), small}) {
        const Read read(document, section.c_str(), key.c_str(), kDefault, size);
        const std::u16string expected = CopiedValue(value, size);
        KS_FUZZ_CHECK(read.result == expected.size());
        KS_FUZZ_CHECK(read.Units(expected.size() + 1) ==
                      std::u16string_view(expected.c_str(), expected.size() + 1));
    }
}

void CheckExactly(const IniDocument& document, const Model& model, uint32_t small) {
    CheckList(document, nullptr, model.SectionList(), small);
    for (const Section& section : model.sections) {
        CheckList(document, section.name.c_str(), model.KeyList(section.name), small);
        for (const Key& key : section.keys) {
            CheckValue(document, section.name, key.name, model, small);
        }
        CheckValue(document, section.name, u"\x01no such key", model, small);
    }
    CheckList(document, u"\x01no such section", u"\0", small);
    CheckValue(document, u"\x01no such section", u"key", model, small);
}

bool IsPieceOf(const std::u16string& text, std::u16string_view piece) {
    return text.find(piece) != std::u16string::npos;
}

// The names of a list, up to its first empty name.
std::vector<std::u16string> Names(const Read& list) {
    std::vector<std::u16string> names;
    for (const char16_t* p = list.buffer.get(); *p != u'\0'; p += names.back().size() + 1) {
        names.emplace_back(p);
    }
    return names;
}

void CheckPieces(const IniDocument& document, const std::u16string& text) {
    const uint32_t size = static_cast<uint32_t>(text.size() + 2);
    const Read sections(document, nullptr, nullptr, nullptr, size);
    for (const std::u16string& section : Names(sections)) {
        KS_FUZZ_CHECK(IsPieceOf(text, section));
        const Read keys(document, section.c_str(), nullptr, nullptr, size);
        for (const std::u16string& key : Names(keys)) {
            KS_FUZZ_CHECK(IsPieceOf(text, key));
            const Read value(document, section.c_str(), key.c_str(), kDefault, size);
            KS_FUZZ_CHECK(value.buffer[value.result] == u'\0');
            KS_FUZZ_CHECK(IsPieceOf(text, value.Units(value.result)) ||
                          std::u16string_view(kDefault).starts_with(value.Units(value.result)));
        }
    }
}

// The store loaded from the bytes as a file holds, for each listed section in file order that
// is spelled as the first section of its name, and each key it lists, the value read with a
// 1024-unit buffer, the last write of a composed key winning.
void CheckStore(std::string_view bytes, const Model* model) {
    static const std::filesystem::path file = ks::fuzz::TempFilePath("-host.ini");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ks::HostConfig store;
    store.Load(file.u16string().c_str());
    std::filesystem::remove(file);
    if (model == nullptr) {
        for (const ks::HostConfig::Entry& entry : store.Entries()) {
            KS_FUZZ_CHECK(entry.key().find(u'.') != std::u16string::npos);
            KS_FUZZ_CHECK(entry.value().size() <= 1023);
        }
        return;
    }
    std::map<std::u16string, std::u16string> expected;
    for (const Section& listed : model->sections) {
        if (&listed == &model->sections[0] || listed.name.empty()) {
            continue;
        }
        const auto first = std::find_if(model->sections.begin() + 1, model->sections.end(),
                                        [&](const Section& s) { return SameName(s.name, listed.name); });
        if (first->name != listed.name) {
            continue;  // another spelling of a name read before
        }
        const std::u16string list = model->KeyList(listed.name);
        for (std::size_t begin = 0; list[begin] != u'\0';) {
            const std::u16string key(list.c_str() + begin);
            begin += key.size() + 1;
            const std::u16string value = model->Value(listed.name, key, u"");
            expected.insert_or_assign(listed.name + u"." + key, CopiedValue(value, 1024));
        }
    }
    KS_FUZZ_CHECK(store.Entries().size() == expected.size());
    KS_FUZZ_CHECK(std::equal(store.Entries().begin(), store.Entries().end(), expected.begin(),
                             [](const ks::HostConfig::Entry& stored, const auto& wanted) {
                                 return stored.key() == wanted.first && stored.value() == wanted.second;
                             }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const uint32_t small = size == 0 ? 1 : 1 + data[size - 1] % 64;

    const IniDocument document = IniDocument::Parse(bytes);
    KS_FUZZ_CHECK(document.Read(nullptr, nullptr, nullptr, nullptr, 8) == 0);
    // The same bytes as a file read a few at a time, whose size was taken before it grew.
    IniDocument::Builder builder(size / 2);
    for (std::size_t at = 0; at < size; at += small) {
        builder.Append(bytes.substr(at, small));
    }
    const IniDocument pieces = builder.Finish();

    const std::u16string text = Decode(bytes);
    if (text.find(u'\0') == std::u16string::npos) {
        const Model model(text);
        CheckExactly(document, model, small);
        CheckExactly(pieces, model, small);
        CheckStore(bytes, &model);
    } else {
        CheckPieces(document, text);
        CheckPieces(pieces, text);
        CheckStore(bytes, nullptr);
    }
    return 0;
}
