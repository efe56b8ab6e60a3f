// Responses as the library hands them out: one block holding the record, its arrays and the
// answer bytes, so that one free gives everything back.
#pragma once

#include <kscloud/kscloud.h>

#include <string_view>
#include <vector>

namespace ksvc {

// A response with the given status and a copy of each answer, in the record's inline form for
// one answer and its array form for two or more. Null when no memory can be had. Counted as
// handed out.
ResponseRecord* MakeResponse(int32_t status, const std::vector<std::string_view>& answers) noexcept;

// Gives a response of MakeResponse back. Counted as freed.
void FreeResponse(ResponseRecord* response) noexcept;

}  // namespace ksvc
