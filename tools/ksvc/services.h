// The two services the library answers locally.
#pragma once

#include <kscloud/ksvc.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lookup_table.h"

namespace ksref {

enum class Service { kEcho, kLookup };

// The service of a name, or nothing for a name this library does not serve.
std::optional<Service> FindService(std::string_view name);

// Answers the questions: a response of status KSVC_OK or KSVC_STATUS_NOT_FOUND. The caller has
// checked that "lookup" has its table.
ksvc::Response Answer(Service service, const LookupTable* table, const ksvc::Request& request);

}  // namespace ksref
