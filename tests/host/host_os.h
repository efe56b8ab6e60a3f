// What the test host needs of the operating system beyond the module's platform layer and
// the test-support library. Implemented in host_posix.cpp and host_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ks::host {

// Caps the size of every file this process writes at bytes, a write past the cap failing
// instead of ending the process. False where the platform has no such cap for a process.
bool LimitFileSize(std::uint64_t bytes) noexcept;

// The mode bits of a folder as the Linux file system holds them, in octal ("755"). Under Wine,
// which keeps an access list set on a folder only as those bits, the bits of the folder behind
// the Windows path; empty where they cannot be had (Windows itself).
std::string FolderMode(const std::filesystem::path& folder);

}  // namespace ks::host
