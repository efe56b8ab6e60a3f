// The two services the library answers locally.
#pragma once

#include <kscloud/kscloud.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lookup_table.h"

namespace ksvc {

enum class Service { kEcho, kLookup };

// The service of a name, or nothing for a name this library does not serve.
std::optional<Service> FindService(const char* name);

// The questions of a record, in order, as views of the caller's bytes. False when the record's
// form cannot be read (a null pointer where a question or an array should be).
bool ReadQuestions(const RequestRecord& record, std::vector<std::string_view>& questions);

// Answers the questions. KSVC_OK with *response set, KSVC_E_NO_TABLE for "lookup" without a
// table, or KSVC_E_NO_RESOURCES.
int32_t Answer(Service service, const LookupTable* table, const std::vector<std::string_view>& questions,
               ResponseRecord** response);

}  // namespace ksvc
