#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "location.h"

namespace ksref {

std::FILE* OpenBesideLibrary(const char* name) {
    Dl_info info{};
    // Any address inside this library names it; this function's own will do.
    if (dladdr(reinterpret_cast<const void*>(&OpenBesideLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
    return error ? nullptr : std::fopen((file.parent_path() / name).c_str(), "rb");
}

}  // namespace ksref
