/* The code of a client library that has none of its own: forwarding_ksvc.def forwards every
 * entry point to ksvc_forwarded.dll. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)self;
    (void)reason;
    (void)reserved;
    return TRUE;
}
