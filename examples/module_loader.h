/*
 * Loading the kscloud module at run time: the one part of the example hosts that differs by
 * platform (module_loader_posix.c, module_loader_win32.c). Hosts never link the module: they load
 * it by path and resolve its two exports by their plain names.
 */
#ifndef KSCLOUD_EXAMPLE_MODULE_LOADER_H
#define KSCLOUD_EXAMPLE_MODULE_LOADER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the module file at path, spelled as the command line gives it. NULL on failure, after
 * writing the reason to the standard error stream. */
void* example_load_module(const char* path);

/* The export of that name, or NULL. */
void* example_find_export(void* module, const char* name);

/* Releases the module. Call it only after KsDestroyObject: the plug-in object's code lives in
 * the module. */
void example_unload_module(void* module);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KSCLOUD_EXAMPLE_MODULE_LOADER_H */
