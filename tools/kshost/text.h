// Text as kshost reads it from the command line (UTF-8) and shows answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kshost {

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD), and UTF-8 to UTF-16 (nothing when the
// bytes are not well-formed UTF-8).
using ks::platform::Utf16IfWellFormed;
using ks::platform::Utf8;

// Paths to and from the UTF-8 of the command line and of kshost's output.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// How an answer reads as text, if it does: UTF-8 with at most one terminating zero, or UTF-16LE
// ending in a two-byte zero, without control characters. Holds the text in UTF-8.
struct AnswerText {
    bool wide = false;
    std::string utf8;
};
std::optional<AnswerText> ReadAsText(std::string_view bytes);

}  // namespace kshost
