// What the log tests share besides the log itself (switched on with log_scope.h): building
// expected lines, reading the log file back and running the helper program (texts are
// converted with test_text.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "log/dump_log.h"
#include "log_scope.h"
#include "test_support.h"
#include "test_text.h"

namespace ks::test {

inline constexpr char kBom[] = "\xEF\xBB\xBF";

// The line as the log writes it: tag, a space, the prefix, a space, the text.
std::u16string Line(const char16_t* tag, const std::u16string& text, const char16_t* prefix = kLogPrefix);

// The bytes of a log file or of the console holding these lines.
std::string Bytes(const std::vector<std::u16string>& lines);

// Splits bytes at the platform's line ends; fails the test on an unfinished last line.
std::vector<std::string> SplitLines(const std::string& bytes);

// The helper program beside the test executable (log_helper.cpp).
std::filesystem::path HelperPath();

// Runs program with its standard output a pipe that is never read: its reader has gone before
// the program starts (readerGone), or it stays and never reads, until a file at readerGoesWhen
// appears (Windows; empty: never). The program is killed after timeoutMs; what it wrote is not
// kept (unread_output_posix.cpp / unread_output_win32.cpp).
ProcessResult RunWithUnreadOutput(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool readerGone, int timeoutMs,
                                  const std::filesystem::path& readerGoesWhen = {});

}  // namespace ks::test
