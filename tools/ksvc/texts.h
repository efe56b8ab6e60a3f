// A short English text for every code and status of the library.
#pragma once

#include <cstdint>

namespace ksvc {

// Never null and never to be freed; codes the library does not make get a text that says so.
const char* Text(int32_t code) noexcept;

}  // namespace ksvc
