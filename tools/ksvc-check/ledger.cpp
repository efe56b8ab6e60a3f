#include "ledger.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kscheck {

namespace {

enum : int { kAsking = 1, kAccepted = 2, kRefused = 3 };

using Clock = std::chrono::steady_clock;

// The ledger that takes completions now, and the completions running inside it: a ledger
// waits for those before it goes, and a completion that comes after that is ignored.
std::atomic<Ledger*> active{nullptr};
std::atomic<int> inCompletion{0};
// Set while this thread is inside ksvelion_ask_async.
thread_local bool asking = false;

}  // namespace

Ledger::Ledger(Library& library, std::size_t capacity, Responses responses)
    : _library(library), _responses(responses), _slots(new Slot[capacity]), _capacity(capacity) {
    // Published last, when the slots and counters already exist, because a completion may come in
    // as soon as the pointer is set.
    active.store(this);
}

Ledger::~Ledger() {
    // The pointer is cleared before the count is read, while OnCompletion raises the count before
    // it reads the pointer. So a completion either finds null or is seen and waited for here. A
    // gate still held would keep this loop waiting, so Hold(false) has to come first.
    active.store(nullptr);
    while (inCompletion.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int32_t Ledger::Ask(SessionHandle handle, const RequestRecord* request) {
    const std::size_t index = _next.fetch_add(1);
    if (index >= _capacity) {
        // Puts the counter back so that refused calls don't push it ever higher: with capacity 2,
        // the third ask gets index 2 and leaves _next at 2.
        _next.store(_capacity);
        return -1;
    }
    Slot& slot = _slots[index];
    // Set before the call, since the completion may run before AskAsync returns. Until the result
    // is known, Count takes the slot as neither accepted nor refused.
    slot.state.store(kAsking);
    asking = true;
    const int32_t result = _library.AskAsync(handle, request, OnCompletion, &slot);
    asking = false;
    // The result goes in before the state, so that Count reads a valid result once it sees
    // kRefused.
    slot.result.store(result);
    slot.state.store(result == 0 ? kAccepted : kRefused);
    return result;
}

void Ledger::OnCompletion(ResponseRecord* response, void* context) {
    ++inCompletion;
    if (Ledger* ledger = active.load()) {
        ledger->Complete(response, context);
    }
    --inCompletion;
}

void Ledger::Complete(ResponseRecord* response, void* context) {
    ++_completions;
    if (_marked.load()) {
        ++_late;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(context);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&_slots[0]);
    const std::size_t used = std::min(_next.load(), _capacity);
    // The context is compared as a number before it is used as a pointer. With slots of 12 bytes
    // and two of them used, offsets 0 and 12 pass, 6 falls between slots and 24 lies past the used
    // ones.
    if (address < first || address >= first + used * sizeof(Slot) || (address - first) % sizeof(Slot) != 0) {
        ++_unknown;  // not ours: its response is not touched
        return;
    }
    Slot& slot = *reinterpret_cast<Slot*>(context);
    // fetch_add returns the earlier count, so just one of several simultaneous completions sees 0.
    const uint32_t before = slot.completions.fetch_add(1);
    // Only the first completion of an ask that was not refused hands its response on; a second
    // one may carry the same response again.
    if (before != 0 || slot.state.load() == kRefused || response == nullptr) {
        return;
    }
    if (_responses == Responses::kFree) {
        _library.FreeResponse(response);
    } else {
        Held held{response, CopyResponse(response, true)};
        std::lock_guard<std::mutex> hold(_heldLock);
        _held.push_back(std::move(held));
    }
    // The counters are already raised here, so Settle can see a completion that is still waiting
    // at the gate. One that runs inside the ask skips the wait, which would otherwise block the
    // asking thread itself.
    if (!asking) {
        std::unique_lock<std::mutex> gate(_gateLock);
        _gateOpened.wait(gate, [&] { return !_gateHeld; });
    }
}

void Ledger::Hold(bool held) {
    {
        std::lock_guard<std::mutex> gate(_gateLock);
        _gateHeld = held;
    }
    _gateOpened.notify_all();
}

bool Ledger::Settle(int timeoutMs, int quietMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Tally tally = Count();
        // With three asks accepted, one uncompleted and one completion of unknown context, 1 <= 1
        // ends the wait.
        if (tally.missing <= tally.unknownContexts) {
            break;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::size_t seen = _completions.load();
    Clock::time_point quietSince = Clock::now();
    // Each new completion starts the quiet period again; timeoutMs limits the first wait, not this
    // one.
    while (Clock::now() - quietSince < std::chrono::milliseconds(quietMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::size_t now = _completions.load();
        if (now != seen) {
            seen = now;
            quietSince = Clock::now();
        }
    }
    return true;
}

void Ledger::Mark() {
    _pendingAtMark = Count().missing;
    _marked.store(true);
}

Ledger::Tally Ledger::Count() {
    Tally tally;
    tally.asked = std::min(_next.load(), _capacity);
    for (std::size_t i = 0; i < tally.asked; ++i) {
        const Slot& slot = _slots[i];
        const int state = slot.state.load();
        const uint32_t completions = slot.completions.load();
        if (state == kAccepted) {
            ++tally.accepted;
            tally.missing += completions == 0;
            tally.duplicates += completions > 1 ? completions - 1 : 0;
        } else if (state == kRefused) {
            ++tally.refused;
            tally.afterRefusal += completions;
            if (tally.firstRefusal.empty()) {
                tally.firstRefusalCode = slot.result.load();
                tally.firstRefusal = "ksvelion_ask_async returned " + std::to_string(tally.firstRefusalCode);
            }
        }
    }
    tally.completions = _completions.load();
    tally.unknownContexts = _unknown.load();
    tally.late = _late.load();
    tally.pendingAtMark = _pendingAtMark;
    return tally;
}

// Returns copies of the entries, but the response pointers in them are the library's own records,
// which the ledger does not free.
std::vector<Ledger::Held> Ledger::HeldResponses() {
    std::lock_guard<std::mutex> hold(_heldLock);
    return _held;
}

}  // namespace kscheck
