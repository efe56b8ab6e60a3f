// The text of every code the library returns, for ksvelion_text.
#pragma once

#include <cstdint>

namespace ksvchttp {

// The text of a code of the library, null for any other; lives as long as the library.
// KSVCH_E_BAD_CONFIG and KSVCH_E_NO_CONFIG carry the last configuration error that
// SetConfigError recorded.
const char* Text(int32_t code) noexcept;

// Records what was wrong with the configuration file, for the texts of its two codes.
void SetConfigError(int32_t code, const char* what) noexcept;

}  // namespace ksvchttp
