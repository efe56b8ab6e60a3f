#include <dlfcn.h>
#include <stdio.h>

#include "module_loader.h"

void* example_load_module(const char* path) {
    /* RTLD_LOCAL: the module's symbols stay its own; it exports only the two entry points. */
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    }
    return module;
}

void* example_find_export(void* module, const char* name) {
    return dlsym(module, name);
}

void example_unload_module(void* module) {
    dlclose(module);
}
