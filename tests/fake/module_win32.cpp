#include <windows.h>

#include <iterator>

#include "fake_ksvc.h"
#include "fake_module.h"

namespace fake {

namespace {

HMODULE Self(DWORD flags) noexcept {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                       reinterpret_cast<LPCWSTR>(&fake_control), &module);
    return module;
}

}  // namespace

void PinModule() noexcept {
    Self(GET_MODULE_HANDLE_EX_FLAG_PIN);
}

void TakeThreadLocalSlot() noexcept {
    TlsAlloc();
}

void StartThreadNeverJoined() noexcept {
    CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
}

std::string ModulePath() {
    const HMODULE module = Self(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    if (module == nullptr) {
        return {};
    }
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
    // A full buffer means the path was cut short, so it counts as a failure too.
    if (length == 0 || length >= std::size(path)) {
        return {};
    }
    // The first call only measures. The length leaves out the ending zero, so none lands in the
    // string.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    return text;
}

}  // namespace fake
