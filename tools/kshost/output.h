// How kshost shows results: codes with their meaning, responses with every answer.
#pragma once

#include <kscloud/kscloud.h>

#include <string>

#include "module_host.h"

namespace kshost {

// An ask's result code: the module's own codes named, the client library's with its text.
std::string DescribeAskCode(int32_t code, const ClientLibrary& library);

// The status, then every answer: its length, a hex dump and, where it reads as text, the text.
// Reads the response through the session's slots, as a host does.
void PrintResponse(IVelion& session, const ResponseRecord* response, const ClientLibrary& library);

}  // namespace kshost
