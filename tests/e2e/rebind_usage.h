// What a client library that does not fully go on unloading leaves in the process, read the
// way ksvc-check reads it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ks::e2e {

struct ProcessUsage {
    uint64_t threads = 0;
    // The thread-local storage index (Windows) or key (Linux) a new one would get now: it
    // climbs by one for every index a library took and never gave back.
    uint64_t nextTlsSlot = 0;
};

ProcessUsage CurrentUsage();

// Whether the file is mapped in this process (looked up without loading it).
bool StillLoaded(const std::filesystem::path& file);

}  // namespace ks::e2e
