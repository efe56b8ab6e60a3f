// What the module's codes mean, for messages a user can act on.
#pragma once

#include <cstdint>
#include <string>

namespace kshost {

// A Windows error code as the module's exports and Init return it: "126 (ERROR_MOD_NOT_FOUND,
// the module was not found)" on Windows, "126 (the module was not found)" on Linux.
std::string DescribeSystemError(uint32_t code);

// Why Init may have failed with that code, in terms of the client library.
std::string ExplainInitFailure(uint32_t code);

}  // namespace kshost
