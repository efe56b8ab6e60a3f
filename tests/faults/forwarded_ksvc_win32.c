/* The library that the forwarding client library forwards its entry points to, shipped beside
 * it as libraries that forward are. It writes "ksvc-forwarded.log" beside itself when it is
 * unloaded, so that a test sees it released. */
#include <windows.h>

#include <kscloud/kscloud.h>

#define KS_STUB_HANDLE 0xF0D
#define KS_STUB_TEXT "forwarded library"
#include "stub_entry_points.h"

#define KS_UNLOAD_LOG L"ksvc-forwarded.log"
#include "unload_line_win32.h"
