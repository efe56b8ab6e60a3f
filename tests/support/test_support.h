// What the tests need of the operating system besides the module's own platform layer:
// child processes, temporary folders and files. Implemented in support_posix.cpp and
// support_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The path of the running test executable.
std::filesystem::path SelfPath();

// The arguments of a helper program's main, argv[0] included, as UTF-8. On Windows they are
// taken from the wide command line: the runtime's argv has been through the ANSI code page.
std::vector<std::string> MainArguments(int argc, char** argv);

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

// A child that runs while the test goes on (e.g. one that holds a file open).
class Child {
public:
    // env entries "NAME=value" are added to the child's environment, as for RunProcess.
    Child(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
    ~Child();  // kills and reaps the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const;
    // Waits until the child has written line (a full line) to its standard output.
    bool WaitForLine(const std::string& line, int timeoutMs = 30000);
    // Waits for the exit (killing the child after timeoutMs) and returns the status; -1 when
    // the child was never started. Calling it again returns the same status.
    int Wait(int timeoutMs = 60000);
    bool timedOut() const;  // Wait killed it after its timeout
    // Everything the child wrote to its standard output and standard error so far.
    const std::string& output() const;

private:
    struct Impl;
    Impl* _impl;
};

// True when output holds line as a whole line (ended by "\n" or "\r\n").
bool HasLine(const std::string& output, const std::string& line);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Sets or (with value null) removes an environment variable of this process.
void SetEnv(const char* name, const char* value);

}  // namespace ks::test
