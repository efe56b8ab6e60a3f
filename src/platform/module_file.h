// Whether a file is a module this process could load, from its first bytes or from the dynamic
// loader's message: the Linux build's rules, built and tested on both targets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::platform {

// The bytes of an ELF file header for this build's word size.
inline constexpr std::size_t kElfHeaderSize = sizeof(void*) == 8 ? 64 : 52;
// Whether the first size bytes of a file are the header of an ELF shared object that this
// process could load: the magic, this word size, a shared object's type and this machine.
// dlopen names the other cases in ways that LoadLibraryW's 193 covers.
bool IsLoadableElf(const unsigned char* bytes, std::size_t size) noexcept;
// The Windows code for a failed dlopen, read from the dynamic loader's message: a symbol that
// cannot be bound (127), a file that is no loadable object (193), else a module (the file or
// one of its dependencies) that is not there (126). A message the loader's translation hides,
// or none, reads as 126.
uint32_t LoaderFailure(const char* message) noexcept;

}  // namespace ks::platform
