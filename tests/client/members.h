// How many of a VelionDll's ten members are set: 0 when empty, 10 when loaded, anything else
// a half-loaded table.
#pragma once

#include "client/velion_dll.h"

namespace ks::test {

inline int MembersSet(const VelionDll& dll) {
    const void* members[] = {
#define KS_MEMBER_(name, result, parameters) reinterpret_cast<const void*>(dll.name),
        KSVELION_ENTRY_POINTS(KS_MEMBER_)
#undef KS_MEMBER_
            dll._hDll,
    };
    int set = 0;
    for (const void* member : members) {
        set += member != nullptr ? 1 : 0;
    }
    return set;
}

}  // namespace ks::test
