// A library on the client SDK with an event loop of its own: its asynchronous asks complete
// from the loop's thread, after the library's delay, and option 8 makes the loop finish early.
// Services: "later" (echoed by the loop), "drop" (accepted, the completion let go), "refuse"
// (refused with 55), "taken" (the completion handed to the loop, then refused with 56) and
// "throw" (an exception). Library option 1 is the delay in milliseconds.
#include <kscloud/ksvc.hpp>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "sdk_test_library.h"

namespace {

struct Item {
    ksvc::Completion done;
    ksvc::KeptRequest request;
    ksvc::Clock::time_point due;
};

// The loop: a thread started by the first ask that needs it and joined by option 8.
class Loop {
public:
    void Add(Item item) {
        std::lock_guard lock(_lock);
        _items.push_back(std::move(item));
        if (!_thread.Joinable()) {
            _stopping = false;
            _thread.Start([this] { Run(); });
        }
        _changed.notify_all();
    }

    void Stop() {
        {
            std::lock_guard lock(_lock);
            _stopping = true;
        }
        _changed.notify_all();
        _thread.Join();
    }

private:
    void Run() {
        std::unique_lock lock(_lock);
        while (!_stopping || !_items.empty()) {
            if (_items.empty()) {
                _changed.wait(lock);
                continue;
            }
            if (!_stopping && _items.front().due > ksvc::Clock::now()) {
                _changed.wait_until(lock, _items.front().due);
                continue;
            }
            Item item = std::move(_items.front());
            _items.erase(_items.begin());
            lock.unlock();
            const ksvc::Request request = item.request.view();
            std::vector<ksvc::Bytes> answers(request.begin(), request.end());
            item.done.Complete(ksvc::Response::Make(_stopping ? kSdkTestStopped : 0, answers));
            lock.lock();
        }
    }

    // The SDK's lock and condition, which a library loaded many times can wait on.
    ksvc::Mutex _lock;
    ksvc::CondVar _changed;
    std::vector<Item> _items;  // in the order they came, which is also the order they are due
    bool _stopping = false;
    ksvc::Thread _thread;
};

// At namespace scope: as a function's static it would need a guard, which takes a
// thread-local-storage index for good in each load on Windows.
Loop theLoop;

Loop& TheLoop() {
    return theLoop;
}

std::atomic<int32_t> delayMs{0};

class LoopSession {
public:
    int32_t Ask(const ksvc::Request& request, ksvc::Response& response) {
        if (request.service() == "throw") {
            throw std::runtime_error("thrown by the library");
        }
        std::vector<ksvc::Bytes> answers(request.begin(), request.end());
        response = ksvc::Response::Make(0, answers);
        return 0;
    }

    int32_t AskAsync(const ksvc::Request& request, ksvc::Completion& done) {
        const std::string_view service = request.service();
        if (service == "refuse") {
            return kSdkTestRefused;
        }
        if (service == "throw") {
            throw std::runtime_error("thrown by the library");
        }
        if (service == "drop") {
            ksvc::Completion dropped = std::move(done);
            return 0;
        }
        ksvc::KeptRequest kept = request.Keep();
        if (!kept) {
            return KSVC_SDK_E_NO_MEMORY;
        }
        const auto due = ksvc::Clock::now() + std::chrono::milliseconds(delayMs.load());
        TheLoop().Add({std::move(done), std::move(kept), due});
        return service == "taken" ? kSdkTestRefusedAfterTaking : 0;
    }

    static int32_t SetLibraryOption(intptr_t option, intptr_t value, intptr_t) {
        if (option != kSdkTestDelayOption) {
            return KSVC_SDK_E_UNKNOWN_OPTION;
        }
        delayMs.store(static_cast<int32_t>(value));
        return 0;
    }

    static void Stop() { TheLoop().Stop(); }

    // A text made when asked, before the table.
    static const char* Text(int32_t code) noexcept {
        return code == kSdkTestRefusedAfterTaking ? madeText : nullptr;
    }
    static inline const char* madeText = "made when asked";

    static constexpr ksvc::CodeText kTexts[] = {
        {kSdkTestRefused, "refused by the loop library"},
        {kSdkTestStopped, "stopped before it was due"},
    };
};

}  // namespace

KSVC_LIBRARY(LoopSession)
