/*
 * Compares a caller's identity or name with an accepted one; null matches nothing.
 */
#include "plugin/identity.h"

#include <cstdint>
#include <cstring>

namespace ks {

bool SameIdentity(const Guid* a, const Guid& b) noexcept {
    if (a == nullptr) {
        return false;
    }
    // Copied rather than cast, so a needs no uint64_t alignment.
    uint64_t left[2];
    uint64_t right[2];
    std::memcpy(left, a, sizeof left);
    std::memcpy(right, &b, sizeof right);
    return left[0] == right[0] && left[1] == right[1];
}

bool SameName(const char16_t* text, const char16_t* accepted) noexcept {
    if (text == nullptr) {
        return false;
    }
    for (std::size_t i = 0;; ++i) {
        if (text[i] != accepted[i]) {
            return false;
        }
        // Both texts end here; a shorter text already differed at its terminator.
        if (accepted[i] == u'\0') {
            return true;
        }
    }
}

}  // namespace ks
