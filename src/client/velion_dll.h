// The binding to the client library: its nine entry points and the module that holds them.
#pragma once

#include <kscloud/kscloud.h>

#include "platform/platform.h"

namespace ks {

// A plain structure: all ten members are null when nothing is loaded, and between operations
// it is either empty or loaded (the module held and all nine entry points resolved).
struct VelionDll {
    ksvelion_init_fn ksvelion_init;
    ksvelion_uninit_fn ksvelion_uninit;
    ksvelion_push_info_fn ksvelion_push_info;
    ksvelion_ask_fn ksvelion_ask;
    ksvelion_ask_async_fn ksvelion_ask_async;
    ksvelion_free_response_fn ksvelion_free_response;
    ksvelion_text_fn ksvelion_text;
    ksvelion_set_option_fn ksvelion_set_option;
    ksvelion_get_option_fn ksvelion_get_option;
    platform::ModuleHandle _hDll;

    // Loads the client library from beside the host executable, else from the newest
    // common-libs folder, else by its bare name; true when loaded and all nine resolved.
    bool Load() noexcept;
    // Clears the members, then releases the module; harmless when empty.
    void Unload() noexcept;
    // Resolves the nine entry points of _hDll; true only when all nine are found.
    bool ResolveImports() noexcept;
};

}  // namespace ks
