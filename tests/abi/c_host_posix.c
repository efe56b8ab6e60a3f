/*
 * Swaps the running program's file name for the module's, loads that path with dlopen, and hands
 * the handle on to symbol lookup and unloading.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "c_host.h"

void* ks_c_load_beside_self(const char* file_name) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return NULL;
    }
    /* readlink adds no terminator; the size passed above keeps one byte free for it. */
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (slash == NULL || (size_t)(slash + 1 - path) + strlen(file_name) + 1 > sizeof path) {
        return NULL;
    }
    strcpy(slash + 1, file_name);
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    }
    return module;
}

void* ks_c_symbol(void* module, const char* name) {
    return dlsym(module, name);
}

void ks_c_unload(void* module) {
    dlclose(module);
}

const char* ks_c_module_name(void) {
    return "libkscloud.so";
}
