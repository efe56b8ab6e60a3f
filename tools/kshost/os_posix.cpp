#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include "module_file.h"
#include "os.h"

namespace kshost {

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

namespace {

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
}

}  // namespace

void CatchInterrupt() {
    struct sigaction action = {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Once only: a second Ctrl-C finds the default action again and ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() {
    return interrupted != 0;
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
    if (std::string marked = VersionMark(FileBytes(module)); !marked.empty()) {
        return marked;
    }
    // A module built before it carried the mark: the version of its fully versioned file name
    // (libkscloud.so.1.0.0, not the SONAME's one number).
    std::error_code error;
    const std::string name = std::filesystem::canonical(module, error).filename().string();
    const std::size_t so = name.rfind(".so.");
    if (error || so == std::string::npos) {
        return {};
    }
    const std::string version = name.substr(so + 4);
    return VersionMark("@(#)kscloud " + version + std::string(1, '\0')) == version ? version : std::string();
}

std::string LoaderText(const std::filesystem::path& file) {
    dlerror();
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        dlclose(module);
        return {};
    }
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

const bool kNamesSystemErrors = false;

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.filename() == b.filename();
}

}  // namespace kshost
