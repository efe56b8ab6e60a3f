// What ksvc-check needs of the operating system beyond the module's platform layer and the
// tools' shared one (common/system.h): how its children ended, crash reports, guarded memory
// and the process's resource usage.
// Implemented in os_posix.cpp and os_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kscheck {

// How a child process ended.
struct ChildEnd {
    bool started = false;
    bool timedOut = false;  // killed after its time limit
    bool crashed = false;   // ended by a signal (Linux) or an exception (Windows)
    uint32_t code = 0;      // exit status, signal number or exception code
    std::string how;        // "exit status 1", "signal 11 (SIGSEGV)", "exception 0xc0000005 ..."
    std::string output;     // everything it wrote to its standard output and error
};

// Fills in how a child ended from its status and whether a signal ended it (as
// kstools::Child gives them): whether it crashed, the code and its description.
void DescribeEnd(int status, bool signalled, ChildEnd& end);

// In a child: a crash (a fault, an abort, an exception nobody caught) on any thread writes one
// line naming it, the faulting address and what the checker knows of that address
// (DescribeAddress in guard.h), then ends the process as the crash would have.
void InstallCrashReport();

// Keeps the C runtime's allocator to the arenas it has made so far. With glibc, threads that
// meet in malloc make a new arena of 64 MiB of address space each, more of them the busier the
// machine: in a check that judges the address space they would read as stacks left behind.
void KeepAllocatorArenas();

// Ends the process at once with code, running no exit code of its own or of any library (whose
// threads may still run, or hold locks that exit code would wait for).
[[noreturn]] void EndProcess(int code);

// Memory whose pages can be made inaccessible for good.
std::size_t PageSize();
// Reserves and commits bytes (a whole number of pages) followed by one page that is never
// accessible. Null when the system refuses.
void* MapGuarded(std::size_t bytes);
// Makes the pages inaccessible; they stay reserved, so no later mapping reuses the addresses.
void MakeInaccessible(void* pages, std::size_t bytes);

// The addresses [begin, end) of the loaded module that holds inside; false when unknown.
bool ModuleRange(const void* inside, uintptr_t& begin, uintptr_t& end);

// What the process holds now.
struct Usage {
    uint64_t residentBytes = 0;
    // Reserved address space: a thread that ended but was never joined keeps its stack here.
    uint64_t virtualBytes = 0;
    uint64_t handles = 0;  // open file descriptors (Linux) or kernel handles (Windows)
    uint64_t threads = 0;
    // The thread-local storage index (Windows) or key (Linux) a new one would get now: it
    // grows when they are taken and never given back.
    uint64_t nextTlsSlot = 0;
};
Usage CurrentUsage();

}  // namespace kscheck
