#include "config/host_config.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace ks {

constinit HostConfig* HostConfig::instance = nullptr;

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

// section + "." + key, in a string of its own, allocated once.
std::u16string ComposeKey(std::u16string_view section, std::u16string_view key) {
    std::u16string composed;
    composed.reserve(section.size() + 1 + key.size());
    composed.append(section);
    composed += u'.';
    composed.append(key);
    return composed;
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

    // Lookups answer every spelling of a section name from its first section, so a later
    // section spelled exactly like an earlier one lists the same keys with the same values and
    // writes the same pairs again: only the last of each spelling decides what the store holds.
    // Loading just that one keeps a file that repeats a header many times linear.
    std::unordered_map<std::u16string_view, std::size_t> lastOf;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        lastOf[sections[i]] = i;
    }
    // What Set does, with a hint: keys mostly come in order, so each is first tried right
    // after the one stored before it, which costs a comparison or two where a search of the
    // map would cost one for every level of the tree.
    auto after = _entries.end();  // the entry after the one stored last
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (lastOf[sections[i]] != i) {
            continue;
        }
        const char16_t* const section = sections[i].c_str();
        for (const std::u16string& key : ReadKeyNames(section, path)) {
            char16_t value[kValueSize];
            value[0] = u'\0';
            const uint32_t count =
                platform::ProfileString(section, key.c_str(), u"", value, kValueSize, path);
            if (count < kValueSize && value[count] == u'\0') {
                const std::size_t before = _entries.size();
                const auto stored =
                    _entries.emplace_hint(after, ComposeKey(sections[i], key), std::u16string_view(value));
                if (_entries.size() == before) {
                    stored->second = value;  // the key was there: the later value wins
                }
                // The last entry's successor is the end, had without a walk up the tree.
                after = stored == std::prev(_entries.end()) ? _entries.end() : std::next(stored);
            }
        }
    }
}

void HostConfig::Set(const char16_t* section, const char16_t* key, const char16_t* value) {
    if (section == nullptr || key == nullptr || value == nullptr) {
        return;
    }
    _entries.insert_or_assign(ComposeKey(section, key), value);
}

const char16_t* HostConfig::Find(const char16_t* key) const {
    if (key == nullptr) {
        return nullptr;
    }
    const auto found = _entries.find(std::u16string_view(key));
    return found == _entries.end() ? nullptr : found->second.c_str();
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
