// A session that counts the requests destroyed through the interface, so that the completion's
// way to its owner's DestroyRequest shows, and that tracks every request it made.
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "session/velion.h"

namespace ks::test {

class SpyVelion final : public Velion {
public:
    SpyVelion() = default;
    ~SpyVelion() override = default;

    KsRequest* CreateRequest() noexcept override {
        KsRequest* request = Velion::CreateRequest();
        const std::lock_guard hold(_lock);
        if (!_live.insert(request).second) {
            _duplicates++;
        }
        return request;
    }

    void DestroyRequest(KsRequest* request) noexcept override {
        destroyed++;
        {
            const std::lock_guard hold(_lock);
            if (_live.erase(request) == 0) {
                _unknownDestroys++;
            }
        }
        Velion::DestroyRequest(request);
    }

    std::size_t Live() {
        const std::lock_guard hold(_lock);
        return _live.size();
    }
    // Destroys of requests this session did not make or destroyed already, and requests made
    // twice at one address while still alive.
    int Faults() {
        const std::lock_guard hold(_lock);
        return _unknownDestroys + _duplicates;
    }

    std::atomic<int> destroyed{0};

private:
    std::mutex _lock;
    std::unordered_set<KsRequest*> _live;
    int _unknownDestroys = 0;
    int _duplicates = 0;
};

}  // namespace ks::test
