#include <dlfcn.h>
#include <pthread.h>

#include "rebind_usage.h"

namespace ks::e2e {

ProcessUsage CurrentUsage() {
    ProcessUsage usage;
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) == 0) {
        usage.nextTlsSlot = key;
        pthread_key_delete(key);
    }
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++usage.threads;
    }
    return usage;
}

bool StillLoaded(const std::filesystem::path& file) {
    void* module = dlopen(std::filesystem::absolute(file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) {
        return false;
    }
    dlclose(module);  // the reference NOLOAD took
    return true;
}

}  // namespace ks::e2e
