#include "module_file.h"

#include <fstream>
#include <iterator>

namespace kshost {

std::string UnreadableBecause(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return "no such file";
    }
    // On Linux a folder can be opened for reading, so the open below would not reject it.
    if (status.type() == std::filesystem::file_type::directory) {
        return "a folder, not a file";
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return "the file cannot be opened";
    }
    return {};
}

std::string VersionMark(std::string_view bytes, std::string_view mark) {
    for (std::size_t at = bytes.find(mark); at != std::string_view::npos; at = bytes.find(mark, at + 1)) {
        // Three numbers parted by two dots, then the NUL: anything else is some other text.
        std::size_t i = at + mark.size();
        int numbers = 0;
        for (; numbers < 3; ++numbers) {
            const std::size_t digits = i;
            while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
                ++i;
            }
            if (i == digits || i >= bytes.size() || bytes[i] != (numbers < 2 ? '.' : '\0')) {
                break;
            }
            ++i;
        }
        if (numbers == 3) {
            return std::string(bytes.substr(at + mark.size(), i - 1 - (at + mark.size())));
        }
    }
    return {};
}

std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kshost
