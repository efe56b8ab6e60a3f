/* A client library that lacks every entry point and writes "ksvc-unload.log" beside itself
 * while it is unloaded, opened to append (which leaves ERROR_ALREADY_EXISTS as the thread's
 * last error once the file is there, and 0 the first time). */
#include <windows.h>

#define KS_UNLOAD_LOG L"ksvc-unload.log"
#include "unload_line_win32.h"
