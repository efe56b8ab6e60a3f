/* The code of a client library that has none of its own: its build forwards every entry point
 * to ksvc_forwarded.dll (tests/faults/CMakeLists.txt). */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)self;
    (void)reason;
    (void)reserved;
    return TRUE;
}
