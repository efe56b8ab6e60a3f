// The names and identities by which the host asks for the plug-in object.
#pragma once

#include <kscloud/kscloud.h>

#include <cstddef>

namespace ks {

// Two identities are equal when both 64-bit halves are. The bytes are copied out, so an
// identity may sit at any address.
bool SameIdentity(const Guid* a, const Guid& b) noexcept;

// Compares text with accepted, terminator included, unit by unit, and stops at the first
// difference: a text shorter than accepted is never read past its own terminator.
bool SameName(const char16_t* text, const char16_t* accepted) noexcept;

}  // namespace ks
