#include "lookup_table.h"

namespace ksref {

bool LookupTable::Load(std::FILE* file) {
    std::string line;
    for (;;) {
        const int c = std::getc(file);
        if (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t tab = line.find('\t');
        if (!line.empty() && line.front() != '#' && tab != std::string::npos) {
            _entries.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
        line.clear();
        if (c == EOF) {
            return std::ferror(file) == 0;
        }
    }
}

const std::string* LookupTable::Find(std::string_view key) const {
    const auto found = _entries.find(key);
    return found == _entries.end() ? nullptr : &found->second;
}

}  // namespace ksref
