// What the tests need of the operating system besides the module's own platform layer:
// child processes (the tools' own, common/system.h), temporary folders and files, the
// environment. Implemented in support.cpp, with support_posix.cpp and support_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/lines.h"
#include "common/system.h"

namespace ks::test {

// A fresh, empty folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// True in the Windows build, which the tests run under Wine.
bool OnWindows();

// The path of the running test executable.
std::filesystem::path SelfPath();

// Exit status: on Linux a child ended by a signal reports 128 + the signal number, as shells
// do; on Windows it is the process's own exit code (an NTSTATUS such as 0xC0000005 for a crash).
struct ProcessResult {
    int exitCode = -1;      // the child's exit status; -1 when it could not be started
    std::string output;     // what it wrote to its standard output and standard error
    bool timedOut = false;  // it was killed after timeoutMs (exitCode then tells how it ended)
};

// Runs program with args, waits for it (killing it after timeoutMs) and returns its status
// and output. env entries "NAME=value" are added to the child's environment.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int timeoutMs = 60000);

// A child that runs while the test goes on (e.g. one that holds a file open), the tools' own.
using kstools::Child;

// True when output holds line as a whole line (ended by "\n" or "\r\n").
using kstools::HasLine;
// The lines of a text, each without its "\n" or "\r\n".
using kstools::Lines;

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Sets or (with value null) removes an environment variable of this process.
void SetEnv(const char* name, const char* value);

}  // namespace ks::test
