#include "config/host_config.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace ks {

constinit HostConfig* HostConfig::instance = nullptr;

HostConfig& HostConfig::Create() {
    if (instance == nullptr) {
        instance = new HostConfig();
    }
    return *instance;
}

void HostConfig::Destroy() noexcept {
    delete instance;
    instance = nullptr;
}

namespace {

// A small file costs one read per list; a list that was cut is read again at twice the size.
constexpr uint32_t kFirstListSize = 128;
// The size argument holds no doubling of this.
constexpr uint32_t kLargestListSize = 0x80000000u;
// The profile read cuts longer values to 1023 units.
constexpr uint32_t kValueSize = 1024;

// The list of section names (section null) or of the key names of section.
std::vector<std::u16string> ReadNames(const char16_t* section, const char16_t* path) {
    std::vector<char16_t> buffer;
    for (uint32_t size = kFirstListSize;; size *= 2) {
        buffer.assign(size, u'\0');
        const uint32_t count = platform::ProfileString(section, nullptr, nullptr, buffer.data(), size, path);
        if (count == 0) {
            return {};
        }
        const bool cut = count == size - 2;
        if (cut && size < kLargestListSize) {
            continue;
        }
        std::vector<std::u16string> names;
        std::size_t begin = 0;
        while (begin < size && buffer[begin] != u'\0') {
            const auto end = std::find(buffer.begin() + begin, buffer.end(), u'\0');
            names.emplace_back(buffer.begin() + begin, end);
            begin = end - buffer.begin() + 1;
        }
        if (cut && !names.empty()) {
            names.pop_back();  // no larger buffer to be had: the last name is not whole
        }
        return names;
    }
}

// An entry of the parts of a composed key and of a value, copied into the store's arena.
HostConfig::Entry Keep(std::pmr::memory_resource& memory, std::initializer_list<std::u16string_view> keyParts,
                       std::u16string_view value) {
    std::size_t keyLength = 0;
    for (const std::u16string_view part : keyParts) {
        keyLength += part.size();
    }
    if (keyLength > UINT32_MAX || value.size() > UINT32_MAX) {
        throw std::length_error("a configuration text of more than 2^32 units");
    }
    const std::size_t units = keyLength + 1 + value.size() + 1;
    auto* const text = static_cast<char16_t*>(memory.allocate(units * sizeof(char16_t), alignof(char16_t)));
    // The arena hands out its blocks in order: the entries that follow are written there, in
    // fresh memory not in the caches yet. A hint never faults, so the address may lie past the
    // end of the block.
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(text) + 512), 1);
    char16_t* end = text;
    for (const std::u16string_view part : keyParts) {
        end = std::copy(part.begin(), part.end(), end);
    }
    *end++ = u'\0';
    end = std::copy(value.begin(), value.end(), end);
    *end = u'\0';
    return HostConfig::Entry(text, static_cast<uint32_t>(keyLength), static_cast<uint32_t>(value.size()));
}

struct KeyBefore {
    bool operator()(const HostConfig::Entry& entry, std::u16string_view key) const noexcept {
        return entry.key() < key;
    }
};

// Sorts entries by key and keeps, of the entries of one key, the one appended last.
void Order(std::vector<HostConfig::Entry>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const HostConfig::Entry& a, const HostConfig::Entry& b) { return a.key() < b.key(); });
    auto kept = entries.begin();
    for (auto run = entries.begin(); run != entries.end();) {
        auto next = run + 1;
        while (next != entries.end() && next->key() == run->key()) {
            ++next;
        }
        *kept++ = *(next - 1);
        run = next;
    }
    entries.erase(kept, entries.end());
}

// Section names as the profile reader tells them apart, for a table of the names seen.
struct ProfileNameHash {
    std::size_t operator()(std::u16string_view name) const noexcept {
        uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the units as the reader compares them
        for (const char16_t unit : name) {
            hash = (hash ^ platform::ProfileNameUnit(unit)) * 0x100000001B3ull;
        }
        return static_cast<std::size_t>(hash ^ (hash >> 32));
    }
};

struct ProfileNameEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
                   return platform::ProfileNameUnit(x) == platform::ProfileNameUnit(y);
               });
    }
};

// The sections that loading reads, of the file's list of section names. The profile reader
// answers every spelling of a name from the first section of that name, so each later
// spelling would list the same keys with the same values under a composed key of its own: a
// small file of headers that differ only in letter case would fill the store with every
// spelling times the section. A name is therefore read once, under the spelling it first has
// in the file. That spelling's own repeats write the same pairs again, and only the last of
// them can change what the store holds (over a pair of another section with the same composed
// key), so that one is read.
std::vector<bool> SectionsToRead(const std::vector<std::u16string>& sections) {
    struct Spelling {
        std::size_t first;  // where the name is first spelled
        std::size_t last;   // the last section spelled exactly so
    };
    std::unordered_map<std::u16string_view, Spelling, ProfileNameHash, ProfileNameEqual> names;
    names.reserve(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto [found, added] = names.try_emplace(sections[i], Spelling{i, i});
        if (!added && sections[i] == sections[found->second.first]) {
            found->second.last = i;
        }
    }
    std::vector<bool> read(sections.size(), false);
    for (const auto& [name, spelling] : names) {
        read[spelling.last] = true;
    }
    return read;
}

bool IsStreamSpace(char16_t unit) {
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

bool IsDigit(char16_t unit) {
    return unit >= u'0' && unit <= u'9';
}

// Reads a 32-bit number as a wide input stream in the classic locale does: white space,
// an optional sign, decimal digits up to the first other unit. No digit, or a number out of
// range, gives 0.
int32_t ReadInt32(const char16_t* text) {
    while (IsStreamSpace(*text)) {
        ++text;
    }
    const bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+') {
        ++text;
    }
    if (!IsDigit(*text)) {
        return 0;
    }
    constexpr int64_t kMagnitudeOfMin = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; IsDigit(*text); ++text) {
        magnitude = std::min(magnitude * 10 + (*text - u'0'), kMagnitudeOfMin + 1);
    }
    if (negative) {
        return magnitude <= kMagnitudeOfMin ? static_cast<int32_t>(-magnitude) : 0;
    }
    return magnitude < kMagnitudeOfMin ? static_cast<int32_t>(magnitude) : 0;
}

}  // namespace

void HostConfig::Load(const char16_t* path) {
    if (path == nullptr || path[0] == u'\0' || !platform::PathFileExists(path)) {
        return;
    }
    const platform::ProfileScope parsedOnce(path);
    const std::vector<std::u16string> sections = ReadSectionNames(path);
    const std::vector<bool> read = SectionsToRead(sections);

    // What Set does for each key, in two steps: the keys are appended as they come, and put
    // in order afterwards only when they did not come in order already.
    bool ordered = true;  // each key appended came after the one before it
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!read[i]) {
            continue;
        }
        const char16_t* const section = sections[i].c_str();
        for (const std::u16string& key : ReadKeyNames(section, path)) {
            char16_t value[kValueSize];
            value[0] = u'\0';
            const uint32_t count =
                platform::ProfileString(section, key.c_str(), u"", value, kValueSize, path);
            if (count < kValueSize && value[count] == u'\0') {
                const Entry entry = Keep(_memory, {sections[i], u".", key}, value);
                ordered = ordered && (_entries.empty() || _entries.back().key() < entry.key());
                _entries.push_back(entry);
            }
        }
    }
    if (!ordered) {
        Order(_entries);
    }
}

void HostConfig::Set(const char16_t* section, const char16_t* key, const char16_t* value) {
    if (section == nullptr || key == nullptr || value == nullptr) {
        return;
    }
    const Entry entry = Keep(_memory, {section, u".", key}, value);
    const auto at = std::lower_bound(_entries.begin(), _entries.end(), entry.key(), KeyBefore{});
    if (at != _entries.end() && at->key() == entry.key()) {
        *at = entry;
    } else {
        _entries.insert(at, entry);
    }
}

const char16_t* HostConfig::Find(const char16_t* key) const {
    if (key == nullptr) {
        return nullptr;
    }
    const std::u16string_view wanted(key);
    const auto found = std::lower_bound(_entries.begin(), _entries.end(), wanted, KeyBefore{});
    return found == _entries.end() || found->key() != wanted ? nullptr : found->value().data();
}

int32_t HostConfig::GetInt(const char16_t* key) const {
    const char16_t* const value = Find(key);
    return value == nullptr ? 0 : ReadInt32(value);
}

std::vector<std::u16string> ReadSectionNames(const char16_t* path) {
    if (path == nullptr) {
        return {};
    }
    return ReadNames(nullptr, path);
}

std::vector<std::u16string> ReadKeyNames(const char16_t* section, const char16_t* path) {
    if (section == nullptr || path == nullptr) {
        return {};
    }
    return ReadNames(section, path);
}

}  // namespace ks
