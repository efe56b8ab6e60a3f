// Broken client libraries: the fake (inner_fake.cpp) behind entry points that each break one
// rule of the contract, chosen by KSVC_BROKEN when the library is first used:
//
//   same-handle         every session gets the same handle
//   malformed-response  synchronous responses claim three answers without the arrays
//   reads-old-record    each call reads the request record of the call before it
//   frees-response      a delivered response is freed by the library once its completion returns
//   double-completion   every completion runs twice
//   completes-refused   every fifth asynchronous ask is refused after it was queued, and completes
//   wrong-context       completions get a context of the library's own
//   uninit-drops        ksvelion_uninit drops its session's pending completions
//   uninit-hangs        ksvelion_uninit waits for pending completions that wait for it
//   late-completion     option 8 sends the last completions again, after it has returned
//   no-restart          after option 8 the sessions opened before it never complete an ask again
//   racy                two synchronous asks at once spoil each other's status
//   leaks               each session leaks a MiB of memory and an open file
//   null-text           ksvelion_uninit returns 3, and ksvelion_text gives null for any code but 0
//   unstable-text       ksvelion_uninit returns 3, and every text is written into one buffer
//   early-stop          completions are sent by a thread of the library's own 30 ms late, and
//                       option 8 returns without waiting for them
//   thread-per-ask      each asynchronous ask starts a thread that is never joined (nor its
//                       handle closed)
//   tls-per-load        each session takes a thread-local storage slot and never gives it back
//   runs-after-unload   asks complete inside the call (so the library really unloads), and the
//                       second option 8 of a load leaves a thread of the library running
//
// Anything else (or nothing) gives the fake as it is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_ksvc.h"
#include "fake_module.h"

// The fake's own entry points, under the names inner_fake.cpp gives them.
extern "C" {
#define BROKEN_INNER_(name, result, parameters) result inner_##name parameters;
KSVELION_ENTRY_POINTS(BROKEN_INNER_)
#undef BROKEN_INNER_
}

namespace {

enum class Fault {
    kNone,
    kSameHandle,
    kMalformedResponse,
    kReadsOldRecord,
    kFreesResponse,
    kDoubleCompletion,
    kCompletesRefused,
    kWrongContext,
    kUninitDrops,
    kUninitHangs,
    kLateCompletion,
    kNoRestart,
    kRacy,
    kLeaks,
    kNullText,
    kUnstableText,
    kEarlyStop,
    kThreadPerAsk,
    kTlsPerLoad,
    kRunsAfterUnload,
};

Fault TheFault() {
    static const Fault fault = [] {
        static const std::pair<const char*, Fault> kNames[] = {
            {"same-handle", Fault::kSameHandle},
            {"malformed-response", Fault::kMalformedResponse},
            {"reads-old-record", Fault::kReadsOldRecord},
            {"frees-response", Fault::kFreesResponse},
            {"double-completion", Fault::kDoubleCompletion},
            {"completes-refused", Fault::kCompletesRefused},
            {"wrong-context", Fault::kWrongContext},
            {"uninit-drops", Fault::kUninitDrops},
            {"uninit-hangs", Fault::kUninitHangs},
            {"late-completion", Fault::kLateCompletion},
            {"no-restart", Fault::kNoRestart},
            {"racy", Fault::kRacy},
            {"leaks", Fault::kLeaks},
            {"null-text", Fault::kNullText},
            {"unstable-text", Fault::kUnstableText},
            {"early-stop", Fault::kEarlyStop},
            {"thread-per-ask", Fault::kThreadPerAsk},
            {"tls-per-load", Fault::kTlsPerLoad},
            {"runs-after-unload", Fault::kRunsAfterUnload},
        };
        const char* name = std::getenv("KSVC_BROKEN");
        for (const auto& [known, value] : kNames) {
            if (name != nullptr && std::strcmp(name, known) == 0) {
                return value;
            }
        }
        return Fault::kNone;
    }();
    return fault;
}

// What the variants keep, under one lock. Never freed: once its workers run the fake stays
// loaded for the life of the process, and this with it.
struct Books {
    std::mutex lock;
    std::condition_variable changed;
    std::set<SessionHandle> closing;               // uninit called
    std::map<SessionHandle, int> pending;          // completions not yet run
    std::map<SessionHandle, uint64_t> generation;  // stops seen when the session was opened
    uint64_t stops = 0;
    std::set<const ResponseRecord*> freedByHost;
    std::set<const ResponseRecord*> freedByLibrary;
    std::vector<std::pair<KsCompletion, void*>> delivered;  // the last few
    std::vector<std::pair<KsCompletion, void*>> again;      // to be sent again after a stop
    bool sender = false;                                    // the thread that sends them runs
    struct Late {
        KsCompletion completion;
        ResponseRecord* response;
        void* context;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Late> late;  // early-stop: completions still to send
    bool lateSender = false;
    uint64_t asyncAsks = 0;
    uint64_t stopsThisLoad = 0;
    std::vector<void*> leaked;
};

Books& TheBooks() {
    static Books* books = new Books;
    return *books;
}

std::atomic<const RequestRecord*> lastRecord{nullptr};
std::atomic<int> asksAtOnce{0};
std::atomic<bool> spoiledOnce{false};
std::atomic<bool> anyAsk{false};
int foreignContext;

// A library that keeps the record pointer of the last call and looks at it on the next one.
void LookAtOldRecord(const RequestRecord* request) {
    if (TheFault() != Fault::kReadsOldRecord) {
        return;
    }
    if (const RequestRecord* old = lastRecord.exchange(request)) {
        volatile std::size_t length = std::strlen(old->service);
        static_cast<void>(length);
    }
}

struct Relay {
    KsCompletion completion;
    void* context;
    SessionHandle handle;
    bool dropped;  // accepted, never to complete
};

void SendLate(KsCompletion completion, ResponseRecord* response, void* context);

void Relayed(ResponseRecord* response, void* context) {
    Relay* relay = static_cast<Relay*>(context);
    Books& books = TheBooks();
    {
        std::unique_lock<std::mutex> hold(books.lock);
        if (TheFault() == Fault::kUninitHangs) {
            // Waits for the closing of its session to end, which waits for this completion.
            books.changed.wait(hold, [&] { return books.closing.count(relay->handle) == 0; });
        }
        const bool drop =
            relay->dropped || (TheFault() == Fault::kUninitDrops && books.closing.count(relay->handle) != 0);
        if (drop) {
            --books.pending[relay->handle];
            hold.unlock();
            inner_ksvelion_free_response(response);
            delete relay;
            return;
        }
        books.freedByHost.erase(response);
        books.freedByLibrary.erase(response);
        books.delivered.emplace_back(relay->completion, relay->context);
        if (books.delivered.size() > 8) {
            books.delivered.erase(books.delivered.begin());
        }
    }
    void* given = TheFault() == Fault::kWrongContext ? static_cast<void*>(&foreignContext) : relay->context;
    if (TheFault() == Fault::kEarlyStop) {
        SendLate(relay->completion, response, given);
        std::lock_guard<std::mutex> hold(books.lock);
        --books.pending[relay->handle];
        books.changed.notify_all();
        delete relay;
        return;
    }
    relay->completion(response, given);
    if (TheFault() == Fault::kDoubleCompletion) {
        relay->completion(response, given);
    }
    std::unique_lock<std::mutex> hold(books.lock);
    if (TheFault() == Fault::kFreesResponse && books.freedByHost.count(response) == 0) {
        std::memset(response, 0xDD, sizeof(ResponseRecord));
        books.freedByLibrary.insert(response);
        hold.unlock();
        inner_ksvelion_free_response(response);
        hold.lock();
    }
    --books.pending[relay->handle];
    books.changed.notify_all();
    hold.unlock();
    delete relay;
}

// A thread of the library's own that sends completions a little after they were due, whatever
// option 8 says.
void SendLate(KsCompletion completion, ResponseRecord* response, void* context) {
    Books& books = TheBooks();
    std::lock_guard<std::mutex> hold(books.lock);
    books.late.push_back(
        {completion, response, context, std::chrono::steady_clock::now() + std::chrono::milliseconds(30)});
    books.changed.notify_all();
    if (!books.lateSender) {
        books.lateSender = true;
        std::thread([&books] {
            std::unique_lock<std::mutex> lock(books.lock);
            for (;;) {
                books.changed.wait(lock, [&] { return !books.late.empty(); });
                const Books::Late next = books.late.front();
                books.late.erase(books.late.begin());
                lock.unlock();
                std::this_thread::sleep_until(next.due);
                next.completion(next.response, next.context);
                lock.lock();
            }
        }).detach();
    }
}

// A thread of the library's own that sends completions again a little after each stop.
void SendAgain() {
    Books& books = TheBooks();
    std::unique_lock<std::mutex> hold(books.lock);
    for (;;) {
        books.changed.wait(hold, [&] { return !books.again.empty(); });
        std::vector<std::pair<KsCompletion, void*>> again;
        again.swap(books.again);
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& [completion, context] : again) {
            completion(nullptr, context);
        }
        hold.lock();
    }
}

}  // namespace

extern "C" {

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    const int32_t code = inner_ksvelion_init(handle);
    if (code != 0 || handle == nullptr) {
        return code;
    }
    Books& books = TheBooks();
    std::lock_guard<std::mutex> hold(books.lock);
    if (TheFault() == Fault::kSameHandle) {
        *handle = 0x1000;
    }
    books.generation[*handle] = books.stops;
    if (TheFault() == Fault::kTlsPerLoad) {
        fake::TakeThreadLocalSlot();
    }
    if (TheFault() == Fault::kLeaks) {
        constexpr std::size_t kLeak = 1 << 20;
        void* memory = std::malloc(kLeak);
        if (memory != nullptr) {
            std::memset(memory, 0x5A, kLeak);
        }
        books.leaked.push_back(memory);
        books.leaked.push_back(std::fopen(fake_control()->module_path(), "rb"));
    }
    return code;
}

KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {
    Books& books = TheBooks();
    {
        std::unique_lock<std::mutex> hold(books.lock);
        books.closing.insert(handle);
        if (TheFault() == Fault::kUninitHangs) {
            books.changed.wait(hold, [&] { return books.pending[handle] <= 0; });
            books.closing.erase(handle);
            books.changed.notify_all();
        }
    }
    const int32_t code = inner_ksvelion_uninit(handle);
    return TheFault() == Fault::kNullText || TheFault() == Fault::kUnstableText ? 3 : code;
}

KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {
    LookAtOldRecord(request);
    return inner_ksvelion_push_info(handle, request);
}

KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,
                                 ResponseRecord** response) {
    LookAtOldRecord(request);
    bool together = asksAtOnce.fetch_add(1) > 0;
    // The first thread that asks is taken for the one a single-threaded caller uses.
    thread_local const bool firstAsker = !anyAsk.exchange(true);
    if (TheFault() == Fault::kRacy && !together && !firstAsker && !spoiledOnce.load()) {
        // Until one ask has been spoiled, an ask from another thread waits a while for one
        // more to join it, so the fault shows however the threads of a loaded machine happen
        // to be scheduled.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (asksAtOnce.load() < 2 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        together = asksAtOnce.load() >= 2;
    }
    const int32_t code = inner_ksvelion_ask(handle, request, response);
    asksAtOnce.fetch_sub(1);
    if (code == 0 && response != nullptr && *response != nullptr) {
        if (TheFault() == Fault::kMalformedResponse) {
            (*response)->count = 3;
            (*response)->data = nullptr;
            (*response)->lengths = 0;
        }
        if (TheFault() == Fault::kRacy && together) {
            spoiledOnce.store(true);
            (*response)->status = 0x5CA7;
        }
    }
    return code;
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    LookAtOldRecord(request);
    if (TheFault() == Fault::kRunsAfterUnload) {
        // Answered inside the call: no worker of the fake starts, so the library is not pinned.
        ResponseRecord* response = nullptr;
        const int32_t code = inner_ksvelion_ask(handle, request, &response);
        if (code == 0) {
            completion(response, context);
        }
        return code;
    }
    if (TheFault() == Fault::kThreadPerAsk) {
        fake::StartThreadNeverJoined();
    }
    Books& books = TheBooks();
    auto* relay = new Relay{completion, context, handle, false};
    bool refuse = false;
    {
        std::lock_guard<std::mutex> hold(books.lock);
        relay->dropped = TheFault() == Fault::kNoRestart && books.generation[handle] < books.stops;
        refuse = TheFault() == Fault::kCompletesRefused && ++books.asyncAsks % 5 == 0;
        ++books.pending[handle];
    }
    const int32_t code = inner_ksvelion_ask_async(handle, request, Relayed, relay);
    if (code != 0) {
        std::lock_guard<std::mutex> hold(books.lock);
        --books.pending[handle];
        delete relay;
        return code;
    }
    return refuse ? 9 : 0;
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    Books& books = TheBooks();
    {
        std::lock_guard<std::mutex> hold(books.lock);
        if (books.freedByLibrary.erase(response) != 0) {
            return 0;  // freed already: a real library would free it a second time here
        }
        books.freedByHost.insert(response);
    }
    return inner_ksvelion_free_response(response);
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    if (TheFault() == Fault::kNullText && code != 0) {
        return nullptr;
    }
    if (TheFault() == Fault::kUnstableText) {
        static char buffer[32];
        std::snprintf(buffer, sizeof buffer, "error %d", static_cast<int>(code));
        return buffer;
    }
    return inner_ksvelion_text(code);
}

KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,
                                        intptr_t extra) {
    const int32_t code = inner_ksvelion_set_option(handle, option, value, extra);
    if (handle != 0 || option != KSVELION_OPTION_STOP) {
        return code;
    }
    Books& books = TheBooks();
    std::lock_guard<std::mutex> hold(books.lock);
    ++books.stops;
    if (TheFault() == Fault::kRunsAfterUnload && ++books.stopsThisLoad == 2) {
        // Work left to a thread of the library's own, which is still asleep in the library's
        // code when the host unloads it.
        // It wakes every 10 ms for two seconds, in the library's code: the first wake after
        // the unload, however late the unload comes, runs code that is gone.
        std::thread([] {
            for (int i = 0; i < 200; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }).detach();
    }
    if (TheFault() == Fault::kLateCompletion && !books.delivered.empty()) {
        books.again = books.delivered;
        books.changed.notify_all();
        if (!books.sender) {
            // The fake's workers run, so the library stays loaded for this thread.
            books.sender = true;
            std::thread(SendAgain).detach();
        }
    }
    return code;
}

KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) {
    return inner_ksvelion_get_option(handle, option, value);
}

}  // extern "C"
