// The process-wide store of the host's INI configuration, addressed by "section.key".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace ks {

// Keys are ordered and compared by the ordinal order of their UTF-16 units (std::u16string's
// own order), so lookups are exact and case-sensitive.
class HostConfig {
public:
    // A composed key and its value: the store's own copies, one after the other in its arena,
    // each followed by a terminator.
    class Entry {
    public:
        Entry(const char16_t* text, uint32_t keyLength, uint32_t valueLength) noexcept
            : _text(text), _keyLength(keyLength), _valueLength(valueLength) {}
        std::u16string_view key() const noexcept { return {_text, _keyLength}; }
        std::u16string_view value() const noexcept { return {_text + _keyLength + 1, _valueLength}; }
        // So that an entry reads as a pair: for (const auto& [key, value] : store.Entries()).
        template <std::size_t I>
        std::u16string_view get() const noexcept {
            static_assert(I < 2);
            if constexpr (I == 0) {
                return key();
            } else {
                return value();
            }
        }

    private:
        const char16_t* _text;
        uint32_t _keyLength;
        uint32_t _valueLength;
    };

    // The one store of the process: null until the plug-in's Init makes it. Create makes an
    // empty one only when there is none and gives the one there is; Destroy frees it with all
    // its entries (nothing when there is none).
    static HostConfig* Get() noexcept { return instance; }
    static HostConfig& Create();
    static void Destroy() noexcept;

    // Reads every key of every section of the file at path into the store (path may be null;
    // a missing file leaves the store unchanged). Values longer than 1023 units are cut to
    // 1023. Nothing is reported.
    void Load(const char16_t* path);
    // Stores value under section + "." + key, replacing any earlier value. Null arguments do
    // nothing.
    void Set(const char16_t* section, const char16_t* key, const char16_t* value);
    // The stored value's characters, or null. Valid until that entry changes or the store goes.
    const char16_t* Find(const char16_t* key) const;
    // The value read as a 32-bit decimal integer (leading white space, an optional sign, then
    // digits up to the first other character); 0 when missing, not a number or out of range.
    int32_t GetInt(const char16_t* key) const;
    // Every entry, in key order. Valid until the store changes.
    std::span<const Entry> Entries() const noexcept { return _entries; }

private:
    // The text of keys and values comes from this arena and goes with the store at once: a
    // host's file costs a few large allocations rather than two for every key. A value
    // replaced keeps its room until then (only loading replaces values).
    std::pmr::monotonic_buffer_resource _memory;
    // Ordered by key, each key once. A file's keys mostly come in order, so loading appends
    // them and sorts only when they did not; a lookup is a binary search. Set inserts in place.
    // Read through Entries(); only the store's own operations change them.
    std::vector<Entry> _entries;

    static HostConfig* instance;
};

// The section names of the file, in file order.
std::vector<std::u16string> ReadSectionNames(const char16_t* path);
// The key names of one section, in file order.
std::vector<std::u16string> ReadKeyNames(const char16_t* section, const char16_t* path);

}  // namespace ks

template <>
struct std::tuple_size<ks::HostConfig::Entry> : std::integral_constant<std::size_t, 2> {};
template <std::size_t I>
struct std::tuple_element<I, ks::HostConfig::Entry> {
    using type = std::u16string_view;
};
