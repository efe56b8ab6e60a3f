// Reading the output of a program line by line.
#pragma once

#include <string>
#include <vector>

namespace kstools {

// The lines of text, each without its "\n" or "\r\n"; an unfinished last line counts.
std::vector<std::string> Lines(const std::string& text);

// True when output holds line as a whole, finished line (ended by "\n" or "\r\n").
bool HasLine(const std::string& output, const std::string& line);

}  // namespace kstools
