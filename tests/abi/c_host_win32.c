/*
 * Swaps the file name in the running program's wide path for the module's, loads the result, and
 * passes the module handle around as a plain pointer.
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "c_host.h"

void* ks_c_load_beside_self(const char* file_name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return NULL;
    }
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == NULL) {
        return NULL;
    }
    size_t room = MAX_PATH - (size_t)(slash + 1 - path);
    /* A length of -1 converts the terminator too, so the result ends the path; a name longer than
       room gives 0. */
    if (MultiByteToWideChar(CP_UTF8, 0, file_name, -1, slash + 1, (int)room) == 0) {
        return NULL;
    }
    HMODULE module = LoadLibraryW(path);
    if (module == NULL) {
        fprintf(stderr, "LoadLibraryW failed: %lu\n", (unsigned long)GetLastError());
    }
    return (void*)module;
}

void* ks_c_symbol(void* module, const char* name) {
    return (void*)GetProcAddress((HMODULE)module, name);
}

void ks_c_unload(void* module) {
    FreeLibrary((HMODULE)module);
}

const char* ks_c_module_name(void) {
    return "kscloud.dll";
}
