// A session that counts the slots the module reaches through the interface, so that routing
// (the wide SetService to the narrow one, the text AddQuestion forms to the byte form, the
// completion to its owner's DestroyRequest) shows, and that tracks every request it made.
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

    using Velion::AddQuestion;
    using Velion::SetService;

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

    void SetService(KsRequest* request, const char* service) noexcept override {
        narrowServices++;
        Velion::SetService(request, service);
    }

    bool AddQuestion(KsRequest* request, const void* data, uint32_t length) noexcept override {
        byteQuestions++;
        lastQuestionLength = length;
        return Velion::AddQuestion(request, data, length);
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
    std::atomic<int> narrowServices{0};
    std::atomic<int> byteQuestions{0};
    std::atomic<uint32_t> lastQuestionLength{0};

private:
    std::mutex _lock;
    std::unordered_set<KsRequest*> _live;
    int _unknownDestroys = 0;
    int _duplicates = 0;
};

}  // namespace ks::test
