/* What the C host needs of the operating system: load a module that sits beside the running
 * program and find its exports. c_host_posix.c / c_host_win32.c. */
#ifndef KS_TESTS_C_HOST_H
#define KS_TESTS_C_HOST_H

void* ks_c_load_beside_self(const char* file_name);
void* ks_c_symbol(void* module, const char* name);
void ks_c_unload(void* module);
const char* ks_c_module_name(void);

#endif
