// What kshost reads from the module's file without loading it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kshost {

// Why the file cannot be read ("no such file", "a folder", "cannot be opened"), or empty when
// it can.
std::string UnreadableBecause(const std::filesystem::path& file);

// The version recorded in the bytes <mark><major>.<minor>.<patch> followed by a NUL (the first
// such mark), or empty when there is none: the module's "@(#)kscloud " by default, or another
// file's own (ksvc-http's KSVCH_MARK).
std::string VersionMark(std::string_view bytes, std::string_view mark = "@(#)kscloud ");

// The whole file's bytes; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& file);

}  // namespace kshost
