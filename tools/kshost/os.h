// What kshost needs of the operating system beyond the module's platform layer and the tools'
// shared one (common/system.h).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kshost {

// Makes the console show UTF-8 text as such (a no-op where it always does).
void PrepareConsole();

// True when the stream writes to a terminal (progress lines go only there).
bool IsTerminal(std::FILE* stream);

// From now on the first Ctrl-C (SIGINT; on Windows the console's Ctrl-C or Ctrl-Break) only
// raises the flag that Interrupted() reads; a second one ends the process as it would have.
void CatchInterrupt();
bool Interrupted();

// The files of every module loaded in the process now: the program, its libraries, and the
// libraries that those loaded at run time.
std::vector<std::filesystem::path> LoadedModules();

// The version a module's file carries: its version resource on Windows; on Linux the mark
// "@(#)kscloud X.Y.Z" in its bytes, whatever the file is called, else the version in its
// file name (libkscloud.so.1.0.0, which libkscloud.so.1 links to). Empty when it has none.
std::string FileVersion(const std::filesystem::path& module);

// The system loader's own words on why the file (a path, or a bare name for the standard
// search) does not load, as the module loads it; empty when it loads, and always on Windows,
// whose codes say it all.
std::string LoaderText(const std::filesystem::path& file);

// Whether messages name Windows error codes by their Windows names (ERROR_MOD_NOT_FOUND):
// on Windows, where users look them up; not on Linux, where the loader's text says more.
extern const bool kNamesSystemErrors;

// How the module's opening of an existing log file would fare, found out without creating or
// changing anything: opened for appending without following a link and without blocking,
// then the deny-write share tried and given back at once.
enum class LogFileProbe {
    kOpens,     // the module can append to it
    kDenied,    // the user kshost runs as may not write it
    kHeld,      // another process holds it open for writing (or locked)
    kNotAFile,  // a link, a folder or some other thing that is not a regular file
    kLinked,    // a regular file with a second name (a hard link), which the module refuses
    kFailed,    // some other failure (the text says which)
};
LogFileProbe ProbeLogFile(const std::filesystem::path& file, std::string& text);

// Whether the user kshost runs as may create files and folders in the folder.
bool MayCreateIn(const std::filesystem::path& folder);

// The name of the user kshost runs as, for messages.
std::string UserName();

// Why the common application-data folder cannot be had, and the fix, when
// ks::platform::CommonAppData fails.
void ExplainNoCommonAppData(std::string& why, std::string& fix);

// File names compare as the system compares them: exactly on Linux, without regard to case on
// Windows.
bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kshost
