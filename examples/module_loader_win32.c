#include <stdio.h>
#include <windows.h>

#include "module_loader.h"

void* example_load_module(const char* path) {
    /* The path comes from the command line, in the ANSI code page, which is what LoadLibraryA
     * reads. A host that knows its module's path as UTF-16 calls LoadLibraryW. */
    HMODULE module = LoadLibraryA(path);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
    }
    return (void*)module;
}

void* example_find_export(void* module, const char* name) {
    return (void*)GetProcAddress((HMODULE)module, name);
}

void example_unload_module(void* module) {
    FreeLibrary((HMODULE)module);
}
