// How many of a VelionDll's ten members are set: 0 when empty, 10 when loaded, anything else
// a half-loaded table.
#pragma once

#include "client/velion_dll.h"

namespace ks::test {

inline int MembersSet(const VelionDll& dll) {
    const void* members[] = {
        reinterpret_cast<const void*>(dll.ksvelion_init),
        reinterpret_cast<const void*>(dll.ksvelion_uninit),
        reinterpret_cast<const void*>(dll.ksvelion_push_info),
        reinterpret_cast<const void*>(dll.ksvelion_ask),
        reinterpret_cast<const void*>(dll.ksvelion_ask_async),
        reinterpret_cast<const void*>(dll.ksvelion_free_response),
        reinterpret_cast<const void*>(dll.ksvelion_text),
        reinterpret_cast<const void*>(dll.ksvelion_set_option),
        reinterpret_cast<const void*>(dll.ksvelion_get_option),
        dll._hDll,
    };
    int set = 0;
    for (const void* member : members) {
        set += member != nullptr ? 1 : 0;
    }
    return set;
}

}  // namespace ks::test
