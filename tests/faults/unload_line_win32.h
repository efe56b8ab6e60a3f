/* A library that writes the line "unloaded" to a file beside itself while it is unloaded, as
 * real libraries flush their own log then. The including file defines KS_UNLOAD_LOG, the file's
 * name (a wide string), and includes <windows.h> first. */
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
    lstrcpyW(name, KS_UNLOAD_LOG);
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
