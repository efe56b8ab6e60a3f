/* A client library that lacks every entry point and, like real libraries flushing their own
 * log, writes a file beside itself while it is unloaded: "ksvc-unload.log", opened to append
 * (which leaves ERROR_ALREADY_EXISTS as the thread's last error once the file is there, and 0
 * the first time). */
#include <windows.h>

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
    lstrcpyW(name, L"ksvc-unload.log");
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
