// What kshost reads from the module's file without loading it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kshost {

// Why the file cannot be read ("no such file", "a folder", "cannot be opened"), or empty when
// it can.
std::string UnreadableBecause(const std::filesystem::path& file);

// The version recorded in the bytes "@(#)kscloud <major>.<minor>.<patch>" followed by a NUL
// (the first such mark), or empty when there is none.
std::string VersionMark(std::string_view bytes);

// The whole file's bytes; empty when it cannot be read.
std::string FileBytes(const std::filesystem::path& file);

}  // namespace kshost
