#include <dlfcn.h>
#include <pthread.h>

#include "fake_ksvc.h"
#include "fake_module.h"

namespace fake {

void PinModule() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fake_control), &info) != 0 && info.dli_fname != nullptr) {
        // The reference this takes is never given back; RTLD_NODELETE keeps the mapping even
        // if it were.
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

void TakeThreadLocalSlot() noexcept {
    pthread_key_t key;
    pthread_key_create(&key, nullptr);
}

void StartThreadNeverJoined() noexcept {
    pthread_t thread;
    pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
}

std::string ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&fake_control), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

}  // namespace fake
