// What the tools and the test support need of the operating system beyond the module's
// platform layer: the program's arguments and path, and child processes run with a time
// limit. Implemented in os_posix.cpp and os_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kstools {

// The command line as UTF-8 texts, the program's name first (Windows hands main() its
// arguments in the ANSI code page; the wide command line is read instead).
std::vector<std::string> Arguments(int argc, char** argv);

// The running executable; empty when the system does not say.
std::filesystem::path SelfPath();

// A child process, its standard input empty and its standard output and error gathered into
// one text, which it can go on writing while the caller waits for a line of it or for its end.
class Child {
public:
    // env entries "NAME=value" are added to the child's environment, each replacing a variable
    // of that name. ownGroup (Linux): the child leads a process group of its own, so that a
    // kill reaches whatever it started as well.
    Child(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, bool ownGroup = false);
    ~Child();  // kills and reaps the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const;
    // Why the child could not be started ("error 2", or the system's text on Linux).
    const std::string& startError() const;
    // Waits until the child has written line (a full line) to its standard output.
    bool WaitForLine(const std::string& line, int timeoutMs = 30000);
    // Waits for the exit (killing the child after timeoutMs) and returns the status; -1 when
    // the child was never started. Calling it again returns the same status. On Linux a child
    // ended by a signal reports 128 + the signal number, as shells do; on Windows the status is
    // the process's own exit code (an NTSTATUS such as 0xC0000005 for a crash).
    int Wait(int timeoutMs = 60000);
    bool timedOut() const;   // Wait killed it after its timeout
    bool signalled() const;  // Linux: a signal ended it (Wait's status is 128 + its number)
    // Everything the child wrote to its standard output and standard error so far.
    const std::string& output() const;

private:
    struct Impl;
    Impl* _impl;
};

// What a library can leave behind in the process once it is unloaded, read without changing it.
uint64_t ThreadCount();
// The thread-local storage index (Windows) or key (Linux) a new one would get now: it grows
// when they are taken and never given back.
uint64_t NextTlsSlot();
// True while the module at path is still mapped in the process (looked up without loading it;
// a library may keep itself loaded after its last release).
bool StillLoaded(const std::filesystem::path& path);

}  // namespace kstools
