#include <link.h>
#include <unistd.h>

#include "os.h"

namespace kshost {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

std::vector<std::filesystem::path> LoadedModules() {
    std::vector<std::filesystem::path> modules;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* list) {
            // The main program comes with an empty name; the others with the path they were
            // loaded by.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::filesystem::path>*>(list)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &modules);
    return modules;
}

std::string FileVersion(const std::filesystem::path& module) {
    std::error_code error;
    const std::string name = std::filesystem::canonical(module, error).filename().string();
    const std::size_t so = name.rfind(".so.");
    return error || so == std::string::npos ? std::string() : name.substr(so + 4);
}

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.filename() == b.filename();
}

}  // namespace kshost
