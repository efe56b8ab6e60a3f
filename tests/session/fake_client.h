// An in-process client library for the session tests: a VelionDll filled with functions of
// the test program, scripted through process-wide state, recording what the module hands it.
// Asynchronous completions run on worker threads of the fake.
#pragma once

#include <kscloud/kscloud.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "client/velion_dll.h"

namespace ks::test::fake {

inline constexpr SessionHandle kHandle = 0x5e55;

// A request record as the fake saw it during the call, copied deeply.
struct SeenRecord {
    bool serviceNull = false;
    std::string service;
    int32_t timeout = 0;
    uint32_t count = 0;
    const void* data = nullptr;  // the fields as handed over
    uintptr_t lengths = 0;
    std::vector<std::string> questions;  // the bytes of each question

    bool operator==(const SeenRecord&) const = default;
};

struct Script {
    int32_t initCode = 0;
    SessionHandle initHandle = kHandle;  // written by ksvelion_init, also when it fails
    int32_t askCode = 0;
    int32_t asyncCode = 0;
    int32_t asyncRefuseTimeout = INT32_MIN;  // an async ask with this timeout is refused with asyncCode
    int32_t pushCode = 0;
    int32_t setOptionResult = 0;
    const char* text = "fake library text";  // what ksvelion_text answers
    ResponseRecord* response = nullptr;      // when set, ksvelion_ask answers with it
    bool nullResponse = false;               // ksvelion_ask succeeds without a response
    bool completeInline = false;             // completions run inside ksvelion_ask_async, which
                                             // then reads the record again
    bool keepRecords = true;
};

struct Calls {
    std::atomic<int> init{0};
    std::atomic<int> uninit{0};
    std::atomic<SessionHandle> uninitHandle{0};
    std::atomic<int> push{0};
    std::atomic<int> ask{0};
    std::atomic<int> askAsync{0};
    std::atomic<int> completions{0};
    std::atomic<int> changedReads{0};      // records read differently after their inline completion
    std::atomic<SessionHandle> handle{0};  // the handle of the last ask, ask_async or push
    std::atomic<int> freeResponse{0};
    std::atomic<ResponseRecord*> freed{nullptr};
    std::atomic<int> text{0};
    std::atomic<int32_t> textCode{0};
    std::atomic<int> setOption{0};
    std::atomic<SessionHandle> optionHandle{0};
    std::atomic<intptr_t> option{0};
    std::atomic<intptr_t> value{0};
    std::atomic<intptr_t> extra{-1};
};

// Clears the script, the calls and the records; no worker may be running.
void Reset();
Script& script();
Calls& calls();
std::vector<SeenRecord> Records();

// A table with all nine entries of the fake and no module handle.
VelionDll Table();

// Responses the fake makes when no scripted response is set: status 100 + the number of
// questions, one answer per question with the question's bytes. Each is tracked until freed.
std::size_t LiveResponses();
// Frees of something the fake never made, or made and freed already (the scripted response
// excepted).
int BadFrees();

// Worker threads that run the completions of accepted asynchronous asks, in order.
class Workers {
public:
    explicit Workers(int count = 1);
    ~Workers();  // drains, then stops the threads
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Waits until every accepted ask has completed.
    void Drain();
};

// True while a worker thread of the fake runs a completion on the calling thread.
bool OnWorkerThread();

}  // namespace ks::test::fake
