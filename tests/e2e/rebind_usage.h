// What a client library that does not fully go on unloading leaves in the process, read the
// way ksvc-check reads it.
#pragma once

#include <cstdint>

#include "common/system.h"

namespace ks::e2e {

struct ProcessUsage {
    uint64_t threads = 0;
    // The thread-local storage index (Windows) or key (Linux) a new one would get now: it
    // climbs by one for every index a library took and never gave back.
    uint64_t nextTlsSlot = 0;
};

inline ProcessUsage CurrentUsage() {
    return {kstools::ThreadCount(), kstools::NextTlsSlot()};
}

using kstools::StillLoaded;

}  // namespace ks::e2e
