// Whether a file is an ELF shared object for this process, from its first bytes or from the
// dynamic loader's message; read without the system's <elf.h> so that the rules build, and
// are tested, on both targets.
#include <cstring>

#include "platform/module_file.h"
#include "platform/platform.h"

namespace ks::platform {
namespace {

// Offsets and values of the ELF file header (the System V ABI).
constexpr unsigned char kMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kClassOffset = 4;
constexpr unsigned char kClass32 = 1;
constexpr unsigned char kClass64 = 2;
constexpr std::size_t kTypeOffset = 16;
constexpr std::size_t kMachineOffset = 18;
constexpr uint16_t kTypeShared = 3;

// x86-64's machine number: the module is built for that processor only.
#if !defined(__x86_64__)
#error "the ELF machine number of this processor is missing"
#endif
constexpr uint16_t kMachine = 62;

// The header's fields are in the byte order of the machine they are for, this one's.
uint16_t Half(const unsigned char* bytes, std::size_t offset) noexcept {
    uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

bool Contains(const char* text, const char* part) noexcept {
    return text != nullptr && std::strstr(text, part) != nullptr;
}

}  // namespace

bool IsLoadableElf(const unsigned char* bytes, std::size_t size) noexcept {
    if (bytes == nullptr || size < kElfHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const unsigned char wordClass = sizeof(void*) == 8 ? kClass64 : kClass32;
    return bytes[kClassOffset] == wordClass && Half(bytes, kTypeOffset) == kTypeShared &&
           Half(bytes, kMachineOffset) == kMachine;
}

uint32_t LoaderFailure(const char* message) noexcept {
    if (Contains(message, "undefined symbol")) {
        return kErrorProcNotFound;
    }
    if (Contains(message, "invalid ELF header") || Contains(message, "wrong ELF class") ||
        Contains(message, "file too short") || Contains(message, "cannot dynamically load")) {
        return kErrorBadExeFormat;
    }
    return kErrorModNotFound;
}

}  // namespace ks::platform
