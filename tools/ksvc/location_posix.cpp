#include <dlfcn.h>

#include <system_error>

#include "location.h"

namespace ksref {

std::filesystem::path LibraryFolder() {
    Dl_info info{};
    // Any address inside this library names it; this function's own will do.
    if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::filesystem::path{} : file.parent_path();
}

}  // namespace ksref
