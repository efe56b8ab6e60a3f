#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/system.h"
#include "guard.h"
#include "os.h"

namespace kscheck {

namespace {

std::string SignalName(int signal) {
    // sigabbrev_np gives the name without its prefix, or null for a number it doesn't know: 11
    // becomes "signal 11 (SIGSEGV)".
    const char* abbreviation = sigabbrev_np(signal);
    return "signal " + std::to_string(signal) +
           (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : "");
}

// ---- crash report, in a signal handler: only async-signal-safe calls ----

void Put(const char* text) {
    std::size_t length = std::strlen(text);
    // write may take just part of the text, so the loop sends the rest. It gives up on an error,
    // so that a closed standard error can't keep the handler here.
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void PutHex(uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    text[0] = '0';
    text[1] = 'x';
    for (std::size_t i = 0; i < 2 * sizeof value; ++i) {
        // Takes the highest digit first: with 8-byte addresses the shift runs from 60 down to 0,
        // and leading zeros are kept.
        text[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof value - 1 - i))) & 0xF];
    }
    text[sizeof text - 1] = 0;
    Put(text);
}

void PutNumber(int value) {
    char text[16];
    std::size_t i = sizeof text - 1;
    text[i] = 0;
    // Fills the buffer from its end, as the lowest digit comes out first. The test at the bottom
    // lets 0 print as "0". Negative values are not handled; signal numbers are positive.
    do {
        text[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && i > 0);
    Put(text + i);
}

void OnCrash(int signal, siginfo_t* info, void*) {
    Put("ksvc-check: crash: signal ");
    PutNumber(signal);
    if (const char* name = sigabbrev_np(signal)) {
        Put(" (SIG");
        Put(name);
        Put(")");
    }
    // For these two signals si_addr is the memory address that faulted; for SIGILL and SIGFPE it
    // would be that of the instruction.
    if (signal == SIGSEGV || signal == SIGBUS) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        Put(" at address ");
        PutHex(address);
        // Room for the longest description: 11 + 23 + 4 + 47 + 83 = 168 characters and the
        // terminator.
        char known[192];
        if (DescribeAddress(address, known, sizeof known) > 0) {
            Put(": ");
            Put(known);
        }
    }
    Put("\n");
    // End as the crash would have: the parent sees the signal.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending and takes its
    // default action when the handler returns.
    raise(signal);
}

uint64_t CountEntries(const char* folder) {
    uint64_t entries = 0;
    if (DIR* listing = opendir(folder)) {
        while (const dirent* entry = readdir(listing)) {
            // Leaves out "." and ".."; a folder that can't be opened counts as 0.
            entries += entry->d_name[0] != '.';
        }
        closedir(listing);
    }
    return entries;
}

}  // namespace

void DescribeEnd(int status, bool signalled, ChildEnd& end) {
    if (signalled) {
        // timedOut must be set before this call, since a child killed at its time limit also ends
        // by a signal but didn't crash. The status carries the signal as 128 plus its number: 139
        // is signal 11.
        end.crashed = !end.timedOut;
        end.code = static_cast<uint32_t>(status - 128);
        end.how = SignalName(status - 128);
    } else {
        end.code = static_cast<uint32_t>(status);
        end.how = "exit status " + std::to_string(status);
    }
}

void InstallCrashReport() {
    // The handler needs a stack of its own, because after a stack overflow the normal one has no
    // room left. It is static because it stays in use after this function returns.
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaction(signal, &action, nullptr);
    }
}

void KeepAllocatorArenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void EndProcess(int code) {
    _exit(code);
}

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* MapGuarded(std::size_t bytes) {
    // One extra page is mapped behind the data: with 4096-byte pages, a request for 4096 maps 8192
    // and closes the second half. bytes must be whole pages, as mprotect needs an address on a
    // page boundary.
    void* pages =
        mmap(nullptr, bytes + PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    mprotect(static_cast<char*>(pages) + bytes, PageSize(), PROT_NONE);
    return pages;
}

void MakeInaccessible(void* pages, std::size_t bytes) {
    mprotect(pages, bytes, PROT_NONE);
    // Gives the physical memory back while the address range stays reserved, so poisoned records
    // don't add up in resident memory.
    madvise(pages, bytes, MADV_DONTNEED);
}

bool ModuleRange(const void* inside, uintptr_t& begin, uintptr_t& end) {
    Dl_info info{};
    if (dladdr(inside, &info) == 0 || info.dli_fbase == nullptr) {
        return false;
    }
    struct Found {
        uintptr_t base;
        uintptr_t begin = 0;
        uintptr_t end = 0;
    } found{reinterpret_cast<uintptr_t>(info.dli_fbase)};
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* data) {
            auto* wanted = static_cast<Found*>(data);
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = object->dlpi_phdr[i];
                const uintptr_t start = object->dlpi_addr + header.p_vaddr;
                if (header.p_type != PT_LOAD || wanted->base < object->dlpi_addr) {
                    continue;
                }
                if (object->dlpi_addr == wanted->base ||
                    (wanted->base >= start && wanted->base < start + header.p_memsz)) {
                    wanted->begin = wanted->begin == 0 ? start : std::min(wanted->begin, start);
                    wanted->end = std::max(wanted->end, start + header.p_memsz);
                }
            }
            return 0;
        },
        &found);
    begin = found.begin;
    end = found.end;
    return found.end > found.begin;
}

Usage CurrentUsage() {
    Usage usage;
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    if (statm >> size >> resident) {
        usage.residentBytes = resident * PageSize();
        usage.virtualBytes = size * PageSize();
    }
    usage.nextTlsSlot = kstools::NextTlsSlot();
    // The listing of the fd folder holds one descriptor of its own while it is read.
    const uint64_t descriptors = CountEntries("/proc/self/fd");
    usage.handles = descriptors > 0 ? descriptors - 1 : 0;
    usage.threads = kstools::ThreadCount();
    return usage;
}

}  // namespace kscheck
