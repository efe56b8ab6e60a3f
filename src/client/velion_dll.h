// The binding to the client library: its nine entry points and the module that holds them.
#pragma once

#include <kscloud/kscloud.h>

#include "platform/platform.h"

namespace ks {

// The client library's file name: "ksvc.dll" on Windows, "libksvc.so" on Linux.
extern const char16_t kClientLibraryName[];

// A plain structure: all ten members are null when nothing is loaded, and between operations
// it is either empty or loaded (the module held and all nine entry points resolved).
struct VelionDll {
// The nine entry points in the public header's order, each named as it is exported.
#define KS_VELION_MEMBER_(name, result, parameters) name##_fn name;
    KSVELION_ENTRY_POINTS(KS_VELION_MEMBER_)
#undef KS_VELION_MEMBER_
    platform::ModuleHandle _hDll;

    // Loads the client library from beside the host executable, else from the newest
    // common-libs folder, else by its bare name through the system's standard search (never
    // the current folder or PATH); true when loaded and all nine resolved. A path that does
    // not fit a path buffer is never loaded cut short: that location counts as failed (206)
    // and the next one is tried. On false nothing is held and the thread's last error is the
    // failure's own code, whatever releasing the library did to it.
    bool Load() noexcept;
    // Clears the members, then releases the module; harmless when empty.
    void Unload() noexcept;
    // Resolves the nine entry points of _hDll, every one even after a miss; true only when
    // all nine are found. False, and nothing changed, when no module is held.
    bool ResolveImports() noexcept;
};

}  // namespace ks
