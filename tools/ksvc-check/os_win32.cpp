#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>

#include <cstdio>

#include "common/system.h"
#include "guard.h"
#include "os.h"
#include "response.h"

namespace kscheck {

namespace {

const char* ExceptionName(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "division by zero";
        case EXCEPTION_IN_PAGE_ERROR:
            return "in-page error";
        default:
            return "exception";
    }
}

// Writes the line and ends the process with the exception's code, before the system's own
// handling (an error dialog, or a debugger under Wine) can hold it up.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    char line[512];
    int length =
        std::snprintf(line, sizeof line, "ksvc-check: crash: exception 0x%08lx (%s)",
                      static_cast<unsigned long>(record.ExceptionCode), ExceptionName(record.ExceptionCode));
    // For an access violation the system puts the address that was touched in the second
    // parameter, so the parameter count is checked before index 1 is read.
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        const uintptr_t address = static_cast<uintptr_t>(record.ExceptionInformation[1]);
        length += std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                                " at address 0x%llx", static_cast<unsigned long long>(address));
        char known[192];
        if (DescribeAddress(address, known, sizeof known) > 0) {
            std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length), ": %s", known);
        }
    }
    DWORD written = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // Written straight to the handle, because TerminateProcess below does not flush stdio buffers.
    // strlen finds the end whichever of the parts above were added.
    WriteFile(error, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    WriteFile(error, "\n", 1, &written, nullptr);
    FlushFileBuffers(error);
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void DescribeEnd(int status, bool, ChildEnd& end) {
    end.code = static_cast<uint32_t>(status);
    // System exception codes of error severity have the top two bits set: a status of -1073741819
    // becomes 0xC0000005, an access violation, while exit(1) stays far below. timedOut must be set
    // before this call, so that a child killed for its time is not called crashed.
    if (!end.timedOut && end.code >= 0xC0000000u) {
        end.crashed = true;
        end.how = "exception " + Hex(end.code) + " (" + ExceptionName(end.code) + ")";
    } else {
        end.how = "exit status " + std::to_string(end.code);
    }
}

void InstallCrashReport() {
    // Without these modes a fault could open a dialog box and keep the process waiting for a
    // click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnCrash);
}

void EndProcess(int code) {
    // Not ExitProcess: it would run every library's detach code after ending threads that may
    // hold the locks that code takes.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));  // not reached
}

std::size_t PageSize() {
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* MapGuarded(std::size_t bytes) {
    void* pages = VirtualAlloc(nullptr, bytes + PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) {
        return nullptr;
    }
    DWORD previous = 0;
    // Protection works on whole pages, so bytes must be a multiple of the page size. With
    // 4096-byte pages, bytes = 4096 makes the second page the guard; bytes = 100 would also close
    // the first page, which holds the data.
    VirtualProtect(static_cast<char*>(pages) + bytes, PageSize(), PAGE_NOACCESS, &previous);
    return pages;
}

void MakeInaccessible(void* pages, std::size_t bytes) {
    DWORD previous = 0;
    VirtualProtect(pages, bytes, PAGE_NOACCESS, &previous);
}

bool ModuleRange(const void* inside, uintptr_t& begin, uintptr_t& end) {
    HMODULE module = nullptr;
    MODULEINFO information{};
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(inside), &module) ||
        !GetModuleInformation(GetCurrentProcess(), module, &information, sizeof information)) {
        return false;
    }
    begin = reinterpret_cast<uintptr_t>(information.lpBaseOfDll);
    end = begin + information.SizeOfImage;
    return true;
}

// The process heap makes no arenas per thread.
void KeepAllocatorArenas() {}

Usage CurrentUsage() {
    Usage usage;
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        usage.residentBytes = memory.WorkingSetSize;
        usage.virtualBytes = memory.PagefileUsage;
    }
    usage.nextTlsSlot = kstools::NextTlsSlot();
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        usage.handles = handles;
    }
    usage.threads = kstools::ThreadCount();
    return usage;
}

}  // namespace kscheck
