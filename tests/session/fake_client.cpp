/*
 * Serves as the client library behind a function table: each entry answers from the script, and
 * most also count their calls and note what they were handed in one process-wide State. An
 * accepted asynchronous ask makes its response at once, then either completes inside the call or
 * is queued for a worker thread. Responses made here stay owned by a map until the free entry
 * erases them, so leaks and repeated frees can be counted. One mutex guards records and responses,
 * another the queue; the script is read without a lock, so set it before other threads call in.
 */
#include "fake_client.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "velion_library.h"

namespace ks::test::fake {
namespace {

// Owns everything its record may point at. The strings, the pointer array and the length array
// have to live exactly as long as the record, so they are kept and freed together.
struct EchoResponse {
    ResponseRecord record{};
    std::vector<std::string> answers;
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
};

struct Pending {
    KsCompletion completion;
    void* context;
    ResponseRecord* response;
};

struct State {
    Script script;
    Calls calls;

    std::mutex lock;  // records, responses, badFrees
    std::vector<SeenRecord> records;
    // Keyed by the address handed out, which is that of the record inside the owned EchoResponse.
    std::unordered_map<ResponseRecord*, std::unique_ptr<EchoResponse>> responses;
    int badFrees = 0;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Pending> queue;
    // Counts queued asks and also those a worker is running, so an empty queue alone does not mean
    // that the completions have returned.
    int outstanding = 0;  // accepted and not yet completed
    bool stopping = false;
    std::vector<std::thread> workers;
};

State& S() {
    static State state;
    return state;
}

thread_local bool t_onWorker = false;

// Calls visit(bytes, length) for each question of the record.
template <class Visit>
void ForEachItem(const RequestRecord& record, Visit&& visit) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // The loop ends when KsRequestItem returns false, so a record without questions never reaches
    // visit.
    for (uint32_t i = 0; KsRequestItem(&record, i, &bytes, &length); ++i) {
        visit(reinterpret_cast<const char*>(bytes), length);
    }
}

void See(const RequestRecord* record) {
    State& s = S();
    if (!s.script.keepRecords) {
        // Still reads every byte, so that a sanitizer sees a bad record, but allocates nothing.
        volatile unsigned sum = static_cast<unsigned char>(record->service[0]);
        ForEachItem(*record, [&](const char* bytes, uint32_t length) {
            for (uint32_t i = 0; i < length; ++i) {
                // The volatile sum keeps the compiler from dropping these reads.
                sum = sum + static_cast<unsigned char>(bytes[i]);
            }
        });
        return;
    }
    SeenRecord seen;
    seen.serviceNull = record->service == nullptr;
    // A std::string cannot be built from null, so a null service is stored as empty text and told
    // apart by serviceNull.
    seen.service = record->service != nullptr ? record->service : "";
    seen.timeout = record->timeout;
    seen.count = record->count;
    seen.data = record->data;
    seen.lengths = record->lengths;
    seen.questions = Questions(*record);
    // The deep copy is finished before the lock is taken, which keeps the locked part down to the
    // push.
    const std::lock_guard hold(s.lock);
    s.records.push_back(std::move(seen));
}

// Answers a record with its own questions: three questions give status 103 and three answers with
// the same bytes. The response belongs to the map, and the caller gets only a borrowed pointer.
ResponseRecord* MakeEcho(const RequestRecord* record) {
    auto echo = std::make_unique<EchoResponse>();
    echo->answers = Questions(*record);
    // The answers are complete before data() is taken. Adding one later could reallocate the
    // vector and leave the pointers to short strings dangling.
    for (const std::string& answer : echo->answers) {
        echo->pointers.push_back(answer.data());
        echo->lengths.push_back(static_cast<uint32_t>(answer.size()));
    }
    echo->record.status = 100 + static_cast<int32_t>(record->count);
    KsResponseSetItems(&echo->record, static_cast<int32_t>(echo->pointers.size()), echo->pointers.data(),
                       echo->lengths.data());
    // Taken before the move below, which leaves echo null. The heap object itself does not move,
    // so the address stays valid.
    ResponseRecord* response = &echo->record;
    State& s = S();
    const std::lock_guard hold(s.lock);
    s.responses.emplace(response, std::move(echo));
    return response;
}

int32_t Init(SessionHandle* handle) {
    State& s = S();
    s.calls.init++;
    *handle = s.script.initHandle;
    return s.script.initCode;
}

int32_t Uninit(SessionHandle handle) {
    S().calls.uninit++;
    S().calls.uninitHandle = handle;
    return 0;
}

int32_t PushInfo(SessionHandle handle, const RequestRecord* record) {
    S().calls.push++;
    S().calls.handle = handle;
    See(record);
    return S().script.pushCode;
}

int32_t Ask(SessionHandle handle, const RequestRecord* record, ResponseRecord** response) {
    State& s = S();
    s.calls.ask++;
    s.calls.handle = handle;
    See(record);
    // A scripted failure returns before *response is touched. With nullResponse the call succeeds
    // but also leaves *response as the caller set it; in neither case is there anything to free.
    if (s.script.askCode != 0) {
        return s.script.askCode;
    }
    if (!s.script.nullResponse) {
        *response = s.script.response != nullptr ? s.script.response : MakeEcho(record);
    }
    return 0;
}

int32_t AskAsync(SessionHandle handle, const RequestRecord* record, KsCompletion completion, void* context) {
    State& s = S();
    s.calls.askAsync++;
    s.calls.handle = handle;
    See(record);
    // With asyncRefuseTimeout at INT32_MIN, a nonzero asyncCode refuses every ask; with it at 7,
    // only records whose timeout is 7 are refused. A refused ask makes no response and never runs
    // its completion.
    if (s.script.asyncCode != 0 &&
        (s.script.asyncRefuseTimeout == INT32_MIN || record->timeout == s.script.asyncRefuseTimeout)) {
        return s.script.asyncCode;
    }
    // The record lives only during this call, so the response is made now.
    ResponseRecord* response = MakeEcho(record);
    if (s.script.completeInline) {
        // Copied first, because the completion may change what the record points at, and the
        // comparison afterwards needs the earlier values.
        const std::string service = record->service;
        const std::vector<std::string> questions = Questions(*record);
        s.calls.completions++;
        completion(response, context);
        // The record may be read to the end of the call, after its completion too.
        if (record->service != service || Questions(*record) != questions) {
            s.calls.changedReads++;
        }
        return 0;
    }
    {
        // The push and the count change under one lock, so Drain cannot see zero while an ask sits
        // in the queue.
        const std::lock_guard hold(s.queueLock);
        s.queue.push_back({completion, context, response});
        s.outstanding++;
    }
    // Workers and Drain wait on the same condition variable, so notify_one could wake a drainer
    // and leave the worker asleep.
    s.queueChanged.notify_all();
    return 0;
}

int32_t FreeResponse(ResponseRecord* response) {
    State& s = S();
    s.calls.freeResponse++;
    s.calls.freed = response;
    const std::lock_guard hold(s.lock);
    // A second free of an echo finds no entry and counts as bad. The scripted response is never in
    // the map and passes however often it is freed; while none is scripted, the same comparison
    // lets null pass.
    if (s.responses.erase(response) == 0 && response != s.script.response) {
        s.badFrees++;
    }
    return 0;
}

const char* Text(int32_t code) {
    S().calls.text++;
    S().calls.textCode = code;
    return S().script.text;
}

int32_t SetOption(SessionHandle handle, intptr_t option, intptr_t value, intptr_t extra) {
    Calls& c = S().calls;
    c.setOption++;
    c.optionHandle = handle;
    c.option = option;
    c.value = value;
    c.extra = extra;
    return S().script.setOptionResult;
}

int32_t GetOption(SessionHandle, intptr_t, intptr_t*) {
    return -1;
}

void WorkerLoop() {
    // Set once and never cleared, since this thread runs nothing but completions.
    t_onWorker = true;
    State& s = S();
    std::unique_lock hold(s.queueLock);
    for (;;) {
        s.queueChanged.wait(hold, [&] { return s.stopping || !s.queue.empty(); });
        if (s.queue.empty()) {
            return;  // stopping, and nothing is left to complete
        }
        const Pending next = s.queue.front();
        s.queue.pop_front();
        // The completion runs unlocked, so it may start another asynchronous ask, which takes
        // queueLock itself.
        hold.unlock();
        s.calls.completions++;
        next.completion(next.response, next.context);
        hold.lock();
        // Lowered only after the completion has returned, so Drain also waits for what the
        // callback does.
        s.outstanding--;
        s.queueChanged.notify_all();
    }
}

}  // namespace

void Reset() {
    State& s = S();
    s.script = Script{};
    Calls& c = s.calls;
    for (std::atomic<int>* counter : {&c.init, &c.uninit, &c.push, &c.ask, &c.askAsync, &c.completions,
                                      &c.freeResponse, &c.text, &c.setOption}) {
        *counter = 0;
    }
    c.uninitHandle = 0;
    c.handle = 0;
    c.freed = nullptr;
    c.textCode = 0;
    c.optionHandle = 0;
    c.option = 0;
    c.value = 0;
    // Back to -1, its initial value, so that a passed 0 differs from no call.
    c.extra = -1;
    const std::lock_guard hold(s.lock);
    s.records.clear();
    // Frees the echoes still alive; pointers to them kept from before the reset dangle from here
    // on.
    s.responses.clear();
    s.badFrees = 0;
}

Script& script() {
    return S().script;
}
Calls& calls() {
    return S().calls;
}

std::vector<SeenRecord> Records() {
    const std::lock_guard hold(S().lock);
    return S().records;
}

VelionDll Table() {
    VelionDll table{};
    table.ksvelion_init = &Init;
    table.ksvelion_uninit = &Uninit;
    table.ksvelion_push_info = &PushInfo;
    table.ksvelion_ask = &Ask;
    table.ksvelion_ask_async = &AskAsync;
    table.ksvelion_free_response = &FreeResponse;
    table.ksvelion_text = &Text;
    table.ksvelion_set_option = &SetOption;
    table.ksvelion_get_option = &GetOption;
    return table;
}

std::size_t LiveResponses() {
    const std::lock_guard hold(S().lock);
    return S().responses.size();
}

int BadFrees() {
    const std::lock_guard hold(S().lock);
    return S().badFrees;
}

Workers::Workers(int count) {
    State& s = S();
    // An earlier Workers leaves this flag true, and a new thread finding it set with an empty
    // queue would return at once.
    s.stopping = false;
    for (int i = 0; i < count; ++i) {
        s.workers.emplace_back(WorkerLoop);
    }
}

Workers::~Workers() {
    Drain();
    State& s = S();
    {
        // Setting the flag under the lock keeps a worker that has just tested its condition from
        // missing the notification and sleeping on.
        const std::lock_guard hold(s.queueLock);
        s.stopping = true;
    }
    s.queueChanged.notify_all();
    for (std::thread& worker : s.workers) {
        worker.join();
    }
    // The list outlives this object; joined threads left in it would be joined again by the next
    // destructor, which throws.
    s.workers.clear();
}

// Returns at once when nothing is outstanding. It needs a running worker if asks are queued, and
// must not be called from a queued completion, which would wait for itself.
void Workers::Drain() {
    State& s = S();
    std::unique_lock hold(s.queueLock);
    s.queueChanged.wait(hold, [&] { return s.outstanding == 0; });
}

bool OnWorkerThread() {
    return t_onWorker;
}

}  // namespace ks::test::fake
