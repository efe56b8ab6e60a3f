/* The library that forwarding_ksvc.def forwards the client library's entry points to, shipped
 * beside it as libraries that forward are. It writes "ksvc-forwarded.log" beside itself when it
 * is unloaded, so that a test sees it released. */
#include <windows.h>

#include <kscloud/kscloud.h>

#define KS_STUB_HANDLE 0xF0D
#define KS_STUB_TEXT "forwarded library"
#include "stub_entry_points.h"

static void AppendUnloadLine(HINSTANCE self) {
    wchar_t path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\') {
        --name;
    }
    lstrcpyW(name, L"ksvc-forwarded.log");
    HANDLE file =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, "unloaded\r\n", 10, &written, NULL);
    CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH) {
        AppendUnloadLine(self);
    }
    return TRUE;
}
