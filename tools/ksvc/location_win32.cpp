#include <windows.h>

#include <cstdio>
#include <string>

#include "location.h"

namespace ksref {

std::FILE* OpenBesideLibrary(const char* name) {
    HMODULE self = nullptr;
    // Any address inside this DLL names it; this function's own will do.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OpenBesideLibrary), &self)) {
        return nullptr;
    }
    // GetModuleFileNameW leaves a cut path unterminated: grow until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return nullptr;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) {
            return nullptr;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return nullptr;
    }
    path.resize(separator + 1);
    for (const char* c = name; *c != '\0'; ++c) {
        path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    return _wfopen(path.c_str(), L"rb");
}

}  // namespace ksref
