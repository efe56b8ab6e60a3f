// The client libraries the ask benchmarks run against, loaded by full path through the
// module's own loader calls: the reference client library (its "echo" service), the do-nothing
// library (every ask answered at once with one static response) and the test fake (scripted to
// answer the way the echo service does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/velion_dll.h"

namespace ks::bench {

struct ClientLibrary {
    std::string name;  // "ksvc", "idle" or "fake"
    VelionDll table{};
    // The fake only: answers each ask with this many answers of the question's size, as the
    // echo service does. Null for the reference library.
    void (*answerLike)(uint32_t questions, uint32_t length) = nullptr;
};

// The libraries this executable was built with that could be loaded; a library that fails to
// load is reported on the standard error and left out.
const std::vector<ClientLibrary*>& ClientLibraries();

// Lets the asynchronous work of every library end before the process does.
void StopClientLibraries();

}  // namespace ks::bench
