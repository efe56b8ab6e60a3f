#include "log/log_file.h"

#include <cstdint>

namespace ks {

platform::LogFile* OpenLogFile(const char16_t* path) noexcept {
    platform::LogFile* file = platform::OpenLogFile(path);
    if (file == nullptr) {
        return nullptr;
    }
    std::uint64_t size = 0;
    bool opened = platform::LogFileSize(file, &size);
    if (opened && size == 0) {
        static constexpr char kMark[] = "\xEF\xBB\xBF";
        opened = platform::WriteLogFile(file, kMark, sizeof kMark - 1) == sizeof kMark - 1;
        if (!opened) {
            // A mark cut short would make the next opening see a non-empty file and never
            // write it whole: leave the file empty, as it was (no other writer can open it
            // meanwhile).
            const std::uint32_t error = platform::LastError();
            (void)platform::TruncateLogFile(file, 0);
            platform::SetLastError(error);
        }
    }
    if (!opened) {
        const std::uint32_t error = platform::LastError();
        platform::CloseLogFile(file);
        platform::SetLastError(error);
        return nullptr;
    }
    return file;
}

bool CutLogFile(platform::LogFile* file, std::size_t bytes) noexcept {
    if (file == nullptr) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return false;
    }
    std::uint64_t size = 0;
    if (!platform::LogFileSize(file, &size)) {
        return false;
    }
    return platform::TruncateLogFile(file, bytes < size ? size - bytes : 0);
}

}  // namespace ks
