// The fake client library: the nine entry points, scripted and recorded (see fake_ksvc.h).
#include "fake_ksvc.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_module.h"

namespace {

using Clock = std::chrono::steady_clock;

// One scripted answer. The length is kept apart from the bytes because a null answer may still
// report a length: {NULL, 5} becomes null = true, no bytes, length 5.
struct ScriptAnswer {
    bool null = false;
    std::string bytes;
    uint32_t length = 0;
};

// Everything a test can set. The member initializers are the defaults, so assigning Script{}
// restores them before the environment is applied on top.
struct Script {
    // Indexed by FakeEntry; the braces zero it, so an entry succeeds until told otherwise. The
    // FAKE_TEXT slot is never returned, since ksvelion_text gives a pointer.
    std::array<int32_t, FAKE_ENTRY_COUNT> results{};
    SessionHandle nextHandle = 0x1000;
    int32_t status = 0;
    // Stored as given and not derived from answers: a count of -1 leaves answers empty, yet the
    // response still reports -1.
    int32_t count = 0;
    std::vector<ScriptAnswer> answers;
    bool nullResponse = false;
    std::map<int32_t, const char*> texts;  // null: ksvelion_text returns null
    int32_t asyncMode = FAKE_ASYNC_THREAD;
    uint32_t delayMs = 0;
    uint32_t threads = 1;
    bool recording = true;
};

// A call as recorded, with the storage its FakeCall points into. Kept in a deque, so that
// the addresses stay put while later calls are added.
struct Recorded {
    // Its request points into the members below, so a Recorded has to be filled where it will
    // stay; moving it could leave service pointing at the old object.
    FakeCall call{};
    std::string service;
    std::vector<std::unique_ptr<uint8_t[]>> bytes;
    std::vector<const uint8_t*> questions;
    std::vector<uint32_t> lengths;
};

// A response together with all the memory behind it. The caller gets only the address of record,
// which is also the key that finds this object again when it is freed.
struct Response {
    ResponseRecord record{};
    std::vector<std::unique_ptr<uint8_t[]>> bytes;
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
};

// An accepted asynchronous ask waiting for its completion. The request is not kept, so nothing
// here depends on the caller's record once the ask has returned.
struct Pending {
    KsCompletion completion;
    ResponseRecord* response;
    void* context;
};

struct State {
    std::mutex lock;
    // Workers wait here; signalled when a completion is queued and when join asks them to end.
    std::condition_variable workReady;
    // Signalled after each completion, for reset, wait_idle and asks that read their record again.
    // Waiters test Idle() for themselves, as other completions may remain.
    std::condition_variable idle;
    Script script;
    std::deque<Recorded> calls;
    // For each entry, the positions of its calls in the calls deque. Both must be cleared
    // together, or these positions would point at nothing.
    std::array<std::vector<std::size_t>, FAKE_ENTRY_COUNT> callsOf;
    FakeCounters counters{};
    std::map<const ResponseRecord*, std::unique_ptr<Response>> live;
    // A deque, because adding to its end leaves earlier strings where they are, and with them the
    // pointers already given out. Reset leaves it alone for the same reason.
    std::deque<std::string> texts;  // every text handed out, kept for the library's lifetime
    // The generated text of each code, so that asking again returns the same pointer and adds no
    // further string.
    std::map<int32_t, const char*> defaultTexts;
    std::map<std::pair<Clock::time_point, uint64_t>, Pending> queue;  // by due time, then order
    // Second half of the queue key: it keeps two completions with the same due time distinct and
    // in the order they were asked. Reset does not set it back.
    uint64_t queued = 0;
    // Completions now running outside the lock. A count and not a flag, as several workers may
    // deliver at once and a completion may itself ask inline.
    std::size_t running = 0;
    std::vector<std::thread> workers;
    bool stopping = false;
    std::string modulePath;

    // Call it inside the lock. Both halves are needed: a completion leaves the queue before it
    // runs, so an empty queue alone does not mean that it has returned.
    bool Idle() const { return queue.empty() && running == 0; }
};

// A plain pointer, so that nothing destroys the state automatically and the reaper below can
// choose to leave it.
State* g_state = nullptr;
std::once_flag g_stateOnce;

// Frees the state when the library is unloaded. Once workers exist the library is pinned and
// the state stays to the end of the process: the workers may still be waiting on it.
struct StateReaper {
    ~StateReaper() {
        if (g_state != nullptr && g_state->workers.empty()) {
            delete g_state;
            g_state = nullptr;
        }
    }
} g_reaper;

// Base 0 accepts prefixes: "0x10" reads as 16 and "010" as 8. Text after the number is ignored, so
// "12ms" reads as 12. Unset, empty or non-numeric text gives false, and the caller keeps its
// default.
bool ReadEnvInt(const char* name, long long& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == 0) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoll(text, &end, 0);
    return end != text;
}

// Replaces the whole scripted response. A zero or negative count runs no loop and leaves no
// answers, while count itself is stored unchanged.
void SetAnswers(Script& script, int32_t status, int32_t count, const FakeAnswer* answers) {
    script.status = status;
    script.count = count;
    script.answers.clear();
    for (int32_t i = 0; i < count; ++i) {
        ScriptAnswer answer;
        // With no array at all but a positive count, each answer is null with length 0; a null
        // entry in an array keeps the length given beside it.
        if (answers == nullptr || answers[i].data == nullptr) {
            answer.null = true;
            answer.length = answers == nullptr ? 0 : answers[i].length;
        } else {
            // Copied by length, so zero bytes inside an answer survive and the test may release
            // its own buffer afterwards.
            answer.bytes.assign(static_cast<const char*>(answers[i].data), answers[i].length);
            answer.length = answers[i].length;
        }
        script.answers.push_back(std::move(answer));
    }
}

void LoadEnvironment(Script& script) {
    static const std::pair<const char*, FakeEntry> kResults[] = {
        {"KSVC_FAKE_INIT_RESULT", FAKE_INIT},
        {"KSVC_FAKE_UNINIT_RESULT", FAKE_UNINIT},
        {"KSVC_FAKE_PUSH_INFO_RESULT", FAKE_PUSH_INFO},
        {"KSVC_FAKE_ASK_RESULT", FAKE_ASK},
        {"KSVC_FAKE_ASK_ASYNC_RESULT", FAKE_ASK_ASYNC},
        {"KSVC_FAKE_FREE_RESPONSE_RESULT", FAKE_FREE_RESPONSE},
        {"KSVC_FAKE_SET_OPTION_RESULT", FAKE_SET_OPTION},
        {"KSVC_FAKE_GET_OPTION_RESULT", FAKE_GET_OPTION},
    };
    long long value = 0;
    for (const auto& [name, entry] : kResults) {
        if (ReadEnvInt(name, value)) {
            script.results[entry] = static_cast<int32_t>(value);
        }
    }
    if (ReadEnvInt("KSVC_FAKE_STATUS", value)) {
        script.status = static_cast<int32_t>(value);
    }
    if (const char* answers = std::getenv("KSVC_FAKE_ANSWERS")) {
        std::vector<std::string> texts;
        std::string text(answers);
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = text.find('|', start);
            texts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) {
                break;
            }
            start = bar + 1;
        }
        std::vector<FakeAnswer> list;
        for (const std::string& t : texts) {
            list.push_back({t.data(), static_cast<uint32_t>(t.size())});
        }
        SetAnswers(script, script.status, static_cast<int32_t>(list.size()), list.data());
    }
    if (ReadEnvInt("KSVC_FAKE_COUNT", value)) {
        script.count = static_cast<int32_t>(value);
    }
    if (ReadEnvInt("KSVC_FAKE_ASYNC_DELAY_MS", value) && value >= 0) {
        script.delayMs = static_cast<uint32_t>(value);
    }
    if (ReadEnvInt("KSVC_FAKE_ASYNC_THREADS", value) && value >= 1) {
        script.threads = static_cast<uint32_t>(value);
    }
    if (ReadEnvInt("KSVC_FAKE_ASYNC_MODE", value)) {
        script.asyncMode = static_cast<int32_t>(value);
    }
    if (ReadEnvInt("KSVC_FAKE_NULL_RESPONSE", value)) {
        script.nullResponse = value != 0;
    }
}

// First use may come from several threads at once, so creation and the reading of the environment
// happen under call_once. The caller still has to take the lock.
State& TheState() {
    std::call_once(g_stateOnce, [] {
        g_state = new State;
        LoadEnvironment(g_state->script);
    });
    return *g_state;
}

FakeCall Blank(FakeEntry entry) {
    FakeCall call{};
    call.entry = entry;
    return call;
}

void CopyQuestion(Recorded& recorded, const void* data, uint32_t length) {
    // Pushed for a null question too, so that lengths and questions keep the same size and index.
    recorded.lengths.push_back(length);
    if (data == nullptr) {
        recorded.questions.push_back(nullptr);
        return;
    }
    // A zero-length question keeps a valid address, as the module gave one.
    auto copy = std::make_unique<uint8_t[]>(std::max<uint32_t>(length, 1));
    std::memcpy(copy.get(), data, length);
    recorded.questions.push_back(copy.get());
    // Moving the unique_ptr does not move the array it owns, so the address just stored in
    // questions stays good.
    recorded.bytes.push_back(std::move(copy));
}

void CopyRequest(Recorded& recorded, const RequestRecord* record) {
    FakeRequest& out = recorded.call.request;
    // A null record leaves present false and the rest of the request zero.
    if (record == nullptr) {
        return;
    }
    out.present = true;
    out.timeout = record->timeout;
    out.count = record->count;
    out.raw_data = record->data;
    out.raw_lengths = record->lengths;
    if (record->service != nullptr) {
        // Copied first, then pointed to, so that the recorded name outlives the caller's string.
        recorded.service = record->service;
        out.service = recorded.service.c_str();
    }
    // Arrays that are not there are recorded as no questions at all.
    if (record->count == 1 || (record->data != nullptr && record->lengths != 0)) {
        for (uint32_t i = 0; i < record->count; ++i) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            KsRequestItem(record, i, &data, &length);
            CopyQuestion(recorded, data, length);
        }
    }
    // Taken only after the loop, because push_back may move the vectors' storage. A record without
    // questions leaves both pointers null.
    if (!recorded.lengths.empty()) {
        out.questions = recorded.questions.data();
        out.lengths = recorded.lengths.data();
    }
}

// Whether two copies of records hold the same service and questions.
bool SameContent(const Recorded& a, const Recorded& b) {
    // Equal lengths also mean an equal number of questions, which makes the shared index in the
    // loop below valid for both.
    if (a.service != b.service || a.lengths != b.lengths) {
        return false;
    }
    for (std::size_t i = 0; i < a.questions.size(); ++i) {
        const bool bothNull = a.questions[i] == nullptr && b.questions[i] == nullptr;
        // Two nulls match; a null on one side only is a difference and is settled before memcmp
        // could see it.
        if (!bothNull && (a.questions[i] == nullptr || b.questions[i] == nullptr ||
                          std::memcmp(a.questions[i], b.questions[i], a.lengths[i]) != 0)) {
            return false;
        }
    }
    return true;
}

// Counts the call and, while recording is on, keeps a copy of it. Called inside the lock.
void Record(State& state, const FakeCall& call, const RequestRecord* request = nullptr) {
    // Counted before the recording test, so counters go on while recording is off.
    ++state.counters.calls[call.entry];
    if (!state.script.recording) {
        return;
    }
    // Created in the deque first and filled there, so the pointers set by CopyRequest refer to the
    // element's final place.
    Recorded& recorded = state.calls.emplace_back();
    recorded.call = call;
    CopyRequest(recorded, request);
    state.callsOf[call.entry].push_back(state.calls.size() - 1);
}

// A fresh response from the script. Called inside the lock.
ResponseRecord* MakeResponse(State& state) {
    const Script& script = state.script;
    auto response = std::make_unique<Response>();
    response->record.status = script.status;
    for (const ScriptAnswer& answer : script.answers) {
        // Null answers push a length as well, which keeps lengths and pointers in step.
        response->lengths.push_back(answer.length);
        if (answer.null) {
            response->pointers.push_back(nullptr);
            continue;
        }
        // At least one byte, so that an empty answer still has an address of its own to point to.
        auto bytes = std::make_unique<uint8_t[]>(std::max<std::size_t>(answer.bytes.size(), 1));
        std::memcpy(bytes.get(), answer.bytes.data(), answer.bytes.size());
        response->pointers.push_back(bytes.get());
        response->bytes.push_back(std::move(bytes));
    }
    KsResponseSetItems(&response->record, static_cast<int32_t>(response->pointers.size()),
                       response->pointers.data(), response->lengths.data());
    // The script's count stands, even one that disagrees with its answers.
    response->record.count = script.count;
    // Fetched before the move below empties response; the record itself stays where it is on the
    // heap.
    ResponseRecord* record = &response->record;
    state.live.emplace(record, std::move(response));
    ++state.counters.responses_out;
    return record;
}

// Runs one completion with the lock released, and returns with it held again. The caller passes
// its own copy of the entry, since the queue may change meanwhile.
void Deliver(State& state, std::unique_lock<std::mutex>& held, const Pending& pending) {
    // Raised before the lock is released, so no waiter can see the fake as idle between taking the
    // entry and finishing it.
    ++state.running;
    held.unlock();
    pending.completion(pending.response, pending.context);
    held.lock();
    --state.running;
    ++state.counters.completions_done;
    state.idle.notify_all();
}

void Work(State* state) {
    std::unique_lock<std::mutex> held(state->lock);
    for (;;) {
        // Stopping matters only once the queue is empty, so join lets workers deliver everything
        // pending, waiting out the remaining delays.
        if (state->queue.empty()) {
            if (state->stopping) {
                return;
            }
            state->workReady.wait(held);
            continue;
        }
        const auto first = state->queue.begin();
        // A copy: another worker may take the entry while this one waits.
        const Clock::time_point due = first->first.first;
        if (due > Clock::now()) {
            // Can wake before the due time, for instance when an entry with a shorter delay
            // arrives and sorts first. Going round the loop looks at the front of the queue
            // afresh.
            state->workReady.wait_until(held, due);
            continue;
        }
        // Copied before erase, which destroys the entry that first refers to.
        const Pending pending = first->second;
        state->queue.erase(first);
        Deliver(*state, held, pending);
    }
}

// Called inside the lock.
void EnsureWorkers(State& state) {
    // Pinned before the first thread starts, so the code a worker runs cannot be unmapped under
    // it.
    if (state.workers.empty()) {
        fake::PinModule();
    }
    // Only adds: going from 1 to 4 starts three more, and going back to 1 ends none. After a join
    // the list is empty, so the next queued ask starts workers again.
    while (state.workers.size() < state.script.threads) {
        state.workers.emplace_back(Work, &state);
    }
}

const char* TextFor(State& state, int32_t code) {
    const auto scripted = state.script.texts.find(code);
    // Found is what counts, not the value: a scripted null is returned as null and does not fall
    // through to the generated text.
    if (scripted != state.script.texts.end()) {
        return scripted->second;
    }
    const auto known = state.defaultTexts.find(code);
    if (known != state.defaultTexts.end()) {
        return known->second;
    }
    // Large enough for any code: 10 characters of prefix, at most 11 for -2147483648 and the
    // terminator make 22.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "fake text %d", static_cast<int>(code));
    const char* text = state.texts.emplace_back(buffer).c_str();
    state.defaultTexts.emplace(code, text);
    return text;
}

// ---- control ----------------------------------------------------------------------------

void ControlReset() {
    State& state = TheState();
    std::unique_lock<std::mutex> held(state.lock);
    // Has no time limit, and a running completion counts as not idle, so reset must not be called
    // from inside one.
    state.idle.wait(held, [&] { return state.Idle(); });
    state.script = Script{};
    LoadEnvironment(state.script);
    state.calls.clear();
    for (auto& list : state.callsOf) {
        list.clear();
    }
    // The live responses are kept, so one handed out before the reset and freed after it gives
    // responses_out 0 and responses_freed 1.
    state.counters = FakeCounters{};
}

void ControlSetResult(int32_t entry, int32_t result) {
    // Guards the array index. FAKE_TEXT passes, but its result has no effect on ksvelion_text.
    if (entry < 0 || entry >= FAKE_ENTRY_COUNT) {
        return;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    state.script.results[entry] = result;
}

void ControlSetNextHandle(SessionHandle handle) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    state.script.nextHandle = handle;
}

void ControlSetResponse(int32_t status, int32_t count, const FakeAnswer* answers) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    SetAnswers(state.script, status, count, answers);
}

void ControlSetNullResponse(bool nullResponse) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    state.script.nullResponse = nullResponse;
}

void ControlSetText(int32_t code, const char* text) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    // The copy goes into the lasting deque; replacing a text leaves the earlier string in place
    // for those who still hold its pointer.
    state.script.texts[code] = text == nullptr ? nullptr : state.texts.emplace_back(text).c_str();
}

void ControlSetAsync(int32_t mode, uint32_t delayMs, uint32_t threads) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    state.script.asyncMode = mode;
    state.script.delayMs = delayMs;
    // Zero becomes 1, since with no worker a queued completion would never run.
    state.script.threads = std::max<uint32_t>(threads, 1);
}

void ControlSetRecording(bool recording) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    state.script.recording = recording;
}

bool ControlWaitIdle(uint32_t timeoutMs) {
    State& state = TheState();
    std::unique_lock<std::mutex> held(state.lock);
    // Gives Idle() as it stands at the end, so a completion that finishes just at the timeout
    // still counts as success.
    return state.idle.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return state.Idle(); });
}

void ControlJoin() {
    State& state = TheState();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> held(state.lock);
        state.stopping = true;
        // Taken out under the lock but joined outside it, because the workers need the lock to
        // drain the queue and return. It must not run on a worker, which cannot join itself.
        workers.swap(state.workers);
    }
    state.workReady.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::lock_guard<std::mutex> held(state.lock);
    // Cleared once all have ended, so that workers started by later asks wait for work and do not
    // return at the first empty queue.
    state.stopping = false;
}

size_t ControlCallCount() {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    return state.calls.size();
}

// Copies the FakeCall only; its request pointers still lead into the stored record and end with it
// at reset.
bool ControlCall(size_t index, FakeCall* out) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    if (out == nullptr || index >= state.calls.size()) {
        return false;
    }
    *out = state.calls[index].call;
    return true;
}

// Goes from the entry's own numbering to the common one: after init, ask, init the list for
// FAKE_INIT is {0, 2}, so number 1 gives call 2.
bool ControlCallOf(int32_t entry, size_t number, FakeCall* out) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    if (out == nullptr || entry < 0 || entry >= FAKE_ENTRY_COUNT || number >= state.callsOf[entry].size()) {
        return false;
    }
    *out = state.calls[state.callsOf[entry][number]].call;
    return true;
}

void ControlCounters(FakeCounters* out) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    if (out != nullptr) {
        *out = state.counters;
    }
}

// Looked up once and kept, so the pointer returned stays valid on later calls.
const char* ControlModulePath() {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    if (state.modulePath.empty()) {
        state.modulePath = fake::ModulePath();
    }
    return state.modulePath.c_str();
}

// Filled by position, so the order has to follow the members of FakeControl exactly.
const FakeControl kControl = {
    ControlReset,     ControlSetResult, ControlSetNextHandle, ControlSetResponse, ControlSetNullResponse,
    ControlSetText,   ControlSetAsync,  ControlSetRecording,  ControlWaitIdle,    ControlJoin,
    ControlCallCount, ControlCall,      ControlCallOf,        ControlCounters,    ControlModulePath,
};

}  // namespace

// ---- the client library's entry points ------------------------------------------------------

extern "C" {

// Declared from the contract's list, so that a definition of another type does not build.
#define FAKE_DECLARE_(name, result, parameters) KSVC_EXPORT result name parameters;
KSVELION_ENTRY_POINTS(FAKE_DECLARE_)
#undef FAKE_DECLARE_

KSVC_EXPORT const FakeControl* fake_control(void) {
    return &kControl;
}

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_INIT);
    call.result = state.script.results[FAKE_INIT];
    call.null_pointer = handle == nullptr;
    // A handle is used up only when one is really given out; a scripted failure or a null address
    // leaves both the counter and the caller's variable untouched.
    if (call.result == 0 && handle != nullptr) {
        call.handle = state.script.nextHandle++;
        *handle = call.handle;
    }
    Record(state, call);
    return call.result;
}

KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_UNINIT);
    call.handle = handle;
    call.result = state.script.results[FAKE_UNINIT];
    Record(state, call);
    return call.result;
}

KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_PUSH_INFO);
    call.handle = handle;
    call.result = state.script.results[FAKE_PUSH_INFO];
    Record(state, call, request);
    return call.result;
}

KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,
                                 ResponseRecord** response) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_ASK);
    call.handle = handle;
    call.result = state.script.results[FAKE_ASK];
    call.null_pointer = response == nullptr;
    // On failure the caller's pointer is not written. With a scripted null response the call still
    // succeeds, stores null and adds nothing to responses_out.
    if (call.result == 0 && response != nullptr) {
        ResponseRecord* given = state.script.nullResponse ? nullptr : MakeResponse(state);
        *response = given;
        call.response = given;
    }
    Record(state, call, request);
    return call.result;
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    State& state = TheState();
    std::unique_lock<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_ASK_ASYNC);
    call.handle = handle;
    call.result = state.script.results[FAKE_ASK_ASYNC];
    call.null_pointer = completion == nullptr;
    call.completion = completion;
    call.context = context;
    // A refused ask is recorded but makes no response, queues nothing and never calls the
    // completion.
    if (call.result != 0 || completion == nullptr) {
        Record(state, call, request);
        return call.result;
    }
    const Pending pending{completion, state.script.nullResponse ? nullptr : MakeResponse(state), context};
    call.response = pending.response;
    ++state.counters.completions_queued;
    // Recorded before anything is delivered, so calls made from within the completion come after
    // this one in the list.
    Record(state, call, request);
    // The delay and the worker threads play no part in this mode.
    if (state.script.asyncMode == FAKE_ASYNC_INLINE) {
        Deliver(state, held, pending);
        return 0;
    }
    // Read now, as the wait further down releases the lock and the script may change meanwhile.
    const bool readAfter = state.script.asyncMode == FAKE_ASYNC_THREAD_THEN_READ;
    Recorded before;
    if (readAfter) {
        // Taken while the lock is still held, so before a worker can run this ask's completion and
        // the caller can react to it.
        CopyRequest(before, request);
    }
    EnsureWorkers(state);
    const auto due = Clock::now() + std::chrono::milliseconds(state.script.delayMs);
    state.queue.emplace(std::make_pair(due, state.queued++), pending);
    state.workReady.notify_one();
    if (readAfter) {
        // Waits for every completion, not just this one. One that is still running counts, so an
        // ask in this mode must not come from inside a completion.
        state.idle.wait(held, [&] { return state.Idle(); });
        Recorded after;
        CopyRequest(after, request);
        if (!SameContent(before, after)) {
            ++state.counters.changed_reads;
        }
    }
    return 0;
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_FREE_RESPONSE);
    call.response = response;
    call.result = state.script.results[FAKE_FREE_RESPONSE];
    // Looks the pointer up without reading through it, so null, unknown and already freed ones
    // merely count as bad frees. The scripted result does not matter: a live response is released
    // even when the call reports failure.
    if (state.live.erase(response) == 1) {
        ++state.counters.responses_freed;
    } else {
        ++state.counters.bad_frees;
    }
    Record(state, call);
    return call.result;
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_TEXT);
    call.code = code;
    call.text = TextFor(state, code);
    ++state.counters.texts;
    Record(state, call);
    return call.text;
}

KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,
                                        intptr_t extra) {
    State& state = TheState();
    FakeCall call = Blank(FAKE_SET_OPTION);
    bool onWorker = false;
    {
        std::lock_guard<std::mutex> held(state.lock);
        call.handle = handle;
        call.option = option;
        call.value = value;
        call.extra = extra;
        call.result = state.script.results[FAKE_SET_OPTION];
        Record(state, call);
        const std::thread::id self = std::this_thread::get_id();
        for (const std::thread& worker : state.workers) {
            onWorker = onWorker || worker.get_id() == self;
        }
    }
    // Option 8 ends the library's work, as the contract asks: every pending completion is
    // delivered and the workers are joined before it returns (not on a worker, which would
    // wait for itself).
    if (handle == 0 && option == KSVELION_OPTION_STOP && !onWorker) {
        ControlJoin();
    }
    return call.result;
}

#ifndef FAKE_KSVC_WITHOUT_GET_OPTION
KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) {
    State& state = TheState();
    std::lock_guard<std::mutex> held(state.lock);
    FakeCall call = Blank(FAKE_GET_OPTION);
    call.handle = handle;
    call.option = option;
    call.null_pointer = value == nullptr;
    call.result = state.script.results[FAKE_GET_OPTION];
    if (call.result == 0 && value != nullptr) {
        *value = 0;
    }
    Record(state, call);
    return call.result;
}
#endif

}  // extern "C"
