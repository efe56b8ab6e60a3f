// The table of the "lookup" service: read once from the file beside the library.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace ksref {

// The table file's name; it ships beside the library.
inline constexpr const char kLookupTableFile[] = "ksvc-lookup.tsv";

class LookupTable {
public:
    // Reads "key<TAB>answer" lines. Blank lines, lines starting with '#' and lines without a TAB
    // are skipped; a CR before the line end is dropped; the first line of a key wins. False when
    // the file cannot be read.
    bool Load(std::FILE* file);

    // The answer for key, or null when the key is not in the table.
    const std::string* Find(std::string_view key) const;

    std::size_t size() const { return _entries.size(); }

private:
    std::map<std::string, std::string, std::less<>> _entries;
};

}  // namespace ksref
