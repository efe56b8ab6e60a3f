// What kshost needs of the operating system beyond the module's platform layer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kshost {

// The command line as UTF-8 texts, the program's name first (Windows hands main() its
// arguments in the ANSI code page; the wide command line is read instead).
std::vector<std::string> Arguments(int argc, char** argv);

// Makes the console show UTF-8 text as such (a no-op where it always does).
void PrepareConsole();

// True when the stream writes to a terminal (progress lines go only there).
bool IsTerminal(std::FILE* stream);

// The files of every module loaded in the process now: the program, its libraries, and the
// libraries that those loaded at run time.
std::vector<std::filesystem::path> LoadedModules();

// The version a module's file carries: its version resource on Windows, the version in its
// file name on Linux (libkscloud.so.1.0.0, which libkscloud.so links to). Empty when it has none.
std::string FileVersion(const std::filesystem::path& module);

// File names compare as the system compares them: exactly on Linux, without regard to case on
// Windows.
bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kshost
