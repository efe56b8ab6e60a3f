// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "rebind_usage.h"

namespace ks::e2e {

ProcessUsage CurrentUsage() {
    ProcessUsage usage;
    const DWORD slot = TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) {
        usage.nextTlsSlot = slot;
        TlsFree(slot);
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        const DWORD self = GetCurrentProcessId();
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            usage.threads += entry.th32OwnerProcessID == self;
        }
        CloseHandle(snapshot);
    }
    return usage;
}

bool StillLoaded(const std::filesystem::path& file) {
    return GetModuleHandleW(std::filesystem::absolute(file).wstring().c_str()) != nullptr;
}

}  // namespace ks::e2e
