// Wide (UTF-16) host text to the narrow UTF-8 form the client library takes.
#pragma once

#include <string>

namespace ks {

// The whole NUL-terminated text in UTF-8; unpaired surrogates become U+FFFD. Empty when the
// text is empty or cannot be converted.
std::string ToUtf8(const char16_t* text);

}  // namespace ks
