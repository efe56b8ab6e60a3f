/*
 * Splits text into lines and looks for one whole line in output that may still be growing. Lines
 * keeps an unfinished last line while HasLine passes over it, so polling never matches half a
 * line.
 */
#include "lines.h"

#include <sstream>

namespace kstools {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::string& output, const std::string& line) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            return false;  // an unfinished line does not count yet
        }
        std::size_t stop = end;
        // For "ok\r\n", end is 3 and stop becomes 2, leaving "ok".
        if (stop > start && output[stop - 1] == '\r') {
            --stop;
        }
        if (output.compare(start, stop - start, line) == 0 && stop - start == line.size()) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace kstools
