// The book of asynchronous asks: one slot per ask, whose address is the ask's context, so that
// every completion can be matched to the ask it answers, counted, and judged.
#pragma once

#include <kscloud/kscloud.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library.h"
#include "response.h"

namespace kscheck {

class Ledger {
public:
    // What the first completion of an ask does with its response: hand it back to the
    // library at once (as the module does for an ask without callback), or copy and keep it.
    enum class Responses { kFree, kHold };

    // Room for capacity asks. One ledger takes completions at a time in a process.
    Ledger(Library& library, std::size_t capacity, Responses responses);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Asks once, asynchronously, with a fresh slot as context, and returns the call's result
    // (-1, without asking, when every slot is used).
    int32_t Ask(SessionHandle handle, const RequestRecord* request);

    // Waits until every accepted ask has completed once (a completion whose context is not one
    // of ours stands for one); false after timeoutMs. Then waits until no completion has come
    // for quietMs, so that one running late is seen before the caller goes on.
    bool Settle(int timeoutMs, int quietMs = 30);
    // From now on completions count as late.
    void Mark();
    // While held, completions wait before they return (a host's callback may take its time),
    // except those that run inside the ask itself.
    void Hold(bool held);

    struct Tally {
        std::size_t asked = 0;
        std::size_t accepted = 0;
        std::size_t refused = 0;
        std::size_t completions = 0;
        std::size_t missing = 0;          // accepted, never completed
        std::size_t duplicates = 0;       // completions beyond the first of an ask
        std::size_t afterRefusal = 0;     // completions of refused asks
        std::size_t unknownContexts = 0;  // completions with a context never given
        std::size_t late = 0;             // completions after Mark
        std::size_t pendingAtMark = 0;    // accepted asks not completed when Mark was called
        std::string firstRefusal;         // "ksvelion_ask_async returned 102"
        int32_t firstRefusalCode = 0;
    };
    Tally Count();

    // Responses kept by kHold, in completion order, each with a copy taken in its completion.
    struct Held {
        ResponseRecord* response;
        ResponseCopy copy;
    };
    std::vector<Held> HeldResponses();

private:
    struct Slot {
        std::atomic<int> state{0};  // kAsking, kAccepted, kRefused
        std::atomic<int32_t> result{0};
        std::atomic<uint32_t> completions{0};
    };
    static void OnCompletion(ResponseRecord* response, void* context);
    void Complete(ResponseRecord* response, void* context);

    Library& _library;
    Responses _responses;
    std::unique_ptr<Slot[]> _slots;
    std::size_t _capacity;
    std::atomic<std::size_t> _next{0};
    std::atomic<std::size_t> _completions{0};
    std::atomic<std::size_t> _unknown{0};
    std::atomic<std::size_t> _late{0};
    std::atomic<bool> _marked{false};
    std::size_t _pendingAtMark = 0;
    std::mutex _gateLock;
    std::condition_variable _gateOpened;
    bool _gateHeld = false;
    std::mutex _heldLock;
    std::vector<Held> _held;
};

}  // namespace kscheck
