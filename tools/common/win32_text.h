// For the tools' and the test support's own Windows files (os_win32.cpp, support_win32.cpp):
// the conversions between the wide text of the Windows API and UTF-8, the platform layer's
// whole-text helpers for wchar_t. Implemented in os_win32.cpp; the Linux build has no use for
// them.
#pragma once

#include <string>
#include <string_view>

namespace kstools {

// A NUL-terminated wide text as UTF-8; empty for null.
std::string Utf8(const wchar_t* text);
// UTF-8 as wide text.
std::wstring Wide(std::string_view text);
// The file of a loaded module (an HMODULE; null for the program itself); empty when the system
// does not say.
std::wstring ModuleFileName(void* module);
// Adds one argument to a command line, quoted so that the runtime's command-line parser gives
// it back unchanged.
void AppendQuoted(std::wstring& line, const std::wstring& argument);

}  // namespace kstools
