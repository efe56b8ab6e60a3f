#include "log/log_test_util.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace ks::test {

std::u16string Line(const char16_t* tag, const std::u16string& text, const char16_t* prefix) {
    return std::u16string(tag) + u" " + prefix + u" " + text;
}

std::string Bytes(const std::vector<std::u16string>& lines) {
    std::string bytes;
    for (const std::u16string& line : lines) {
        bytes += Utf8(line) + platform::kLineEnd;
    }
    return bytes;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
    const std::string end = platform::kLineEnd;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t stop = bytes.find(end, start);
        if (stop == std::string::npos) {
            ADD_FAILURE() << "unfinished line: " << bytes.substr(start);
            break;
        }
        lines.push_back(bytes.substr(start, stop - start));
        // With "\n" as the end, "a\n\nb\n" moves start through 0, 2, 3 and 5 and gives "a", "" and
        // "b": an empty line is kept.
        start = stop + end.size();
    }
    return lines;
}

std::filesystem::path HelperPath() {
    return SelfPath().parent_path() / KS_LOG_HELPER;
}

}  // namespace ks::test
