// INI fixtures shared by the configuration tests: byte encodings of UTF-16 text, files in a
// temporary folder, and the table of files with the store that loading each one gives.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/host_config.h"
#include "support/test_support.h"
#include "support/test_text.h"

namespace ks::test {

// Names the rows of a parameterised test after their `name` member.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// File bytes for UTF-16 text (Utf8 itself comes from support/test_text.h).
std::string Utf8WithBom(std::u16string_view text);
std::string Utf16LeWithBom(std::u16string_view text);
std::string Utf16BeWithBom(std::u16string_view text);

// An INI file in a temporary folder of its own, removed with it.
class IniFile {
public:
    explicit IniFile(const std::string& bytes);
    // The path as the module passes it.
    const char16_t* path() const { return _path.c_str(); }
    const std::filesystem::path& file() const { return _file; }
    // The folder of the file, for paths of other things beside it.
    const std::filesystem::path& folder() const { return _dir.path(); }

private:
    TempDir _dir;
    std::filesystem::path _file;
    std::u16string _path;
};

using Store = std::map<std::u16string, std::u16string, std::less<>>;

// What a store holds, in a form that tests compare and print.
Store Contents(const HostConfig& store);

struct IniCase {
    const char* name;  // letters, digits and underscores: part of the test's name
    std::string bytes;
    Store expected;  // what HostConfig::Load stores for the file
};

// gtest names a failing row by this.
inline void PrintTo(const IniCase& row, std::ostream* out) {
    *out << row.name;
}

// Files that show the reader's rules (sections, keys, blanks, quotes, comments, duplicates,
// encodings, NUL bytes, ill-formed text) with the store each gives. Every file reads the same
// with the Windows reader and with the Linux build's own: non-ASCII text always comes with a
// byte-order mark, since Windows reads a file without one in its ANSI code page.
const std::vector<IniCase>& IniCases();

}  // namespace ks::test
