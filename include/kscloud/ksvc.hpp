/*
 * ksvc.hpp: writing a client library for kscloud in C++ (header-only, C++17).
 *
 * An author writes one class, whose object is one session, and one line:
 *
 *     class EchoSession {
 *     public:
 *         int32_t Ask(const ksvc::Request& request, ksvc::Response& response) {
 *             std::vector<ksvc::Bytes> answers(request.begin(), request.end());
 *             response = ksvc::Response::Make(0, answers);
 *             return 0;
 *         }
 *     };
 *     KSVC_LIBRARY(EchoSession)
 *
 * KSVC_LIBRARY defines the nine entry points with C linkage (declared from kscloud.h's list,
 * so a wrong type does not build). The class may also have, each one optional:
 *
 *   int32_t Open()                          run after construction; non-zero fails ksvelion_init
 *   int32_t Ask(const Request&, Response&)  the synchronous ask (default: KSVC_SDK_E_NOT_SUPPORTED)
 *   int32_t AskAsync(const Request&, Completion&)
 *                                           0 accepts the ask and takes the completion on; a
 *                                           non-zero result refuses it: leave the completion
 *                                           untouched and it never completes. Without it the SDK
 *                                           runs Ask on its worker pool over a copy of the request.
 *   int32_t Push(const Request&)            ksvelion_push_info (default: 0)
 *   int32_t SetOption(intptr_t option, intptr_t value, intptr_t extra)
 *   int32_t GetOption(intptr_t option, intptr_t& value)
 *                                           options of one session (default: unknown option)
 *   void Closing()                          ksvelion_uninit, before the SDK waits for the
 *                                           session's asks: cancel what would take long
 *   static int32_t SetLibraryOption(intptr_t option, intptr_t value, intptr_t extra)
 *   static int32_t GetLibraryOption(intptr_t option, intptr_t& value)
 *                                           options with handle 0 (option 8 is the SDK's)
 *   static void Stop()                      option 8, first: finish or abandon the library's own
 *                                           pending work and join the threads it started
 *   static constexpr ksvc::CodeText kTexts[] = {{code, "text"}, ...};
 *                                           ksvelion_text for the library's own codes
 *   static const char* Text(int32_t code) noexcept
 *                                           texts made at run time, asked before kTexts; null
 *                                           for a code it has none for. What it returns must
 *                                           stay as it is while the library is loaded.
 *   static constexpr ksvc::Codes kCodes{...};
 *                                           the library's own codes for what the SDK refuses
 *
 * What the SDK keeps for the author:
 *   - A Request is a view, valid during the call; Request::Keep copies it for later.
 *   - A Response is built from byte views in the form its count calls for, and freed by the
 *     SDK's ksvelion_free_response. A failed ask hands out none.
 *   - A Completion is move-only and completes once; one destroyed without completing completes
 *     with status KSVC_SDK_E_ABANDONED. A refused ask never completes.
 *   - Option 8 (the plug-in's Stop, and before the library is unloaded) calls Stop(), then
 *     waits until every accepted ask has completed and joins the SDK's worker threads. Later
 *     asks are served again: the pool starts anew with the next ask.
 *   - ksvelion_uninit waits for the session's accepted asks (not when called inside a
 *     completion), and the last one joins the pool, so that nothing of the SDK runs once the
 *     last session closed.
 *   - ksvelion_text answers every code: the author's table, then the SDK's codes below.
 *   - No exception leaves an entry point: one becomes KSVC_SDK_E_FAILED (KSVC_SDK_E_NO_MEMORY
 *     for std::bad_alloc). The header builds without exceptions too.
 *
 * Loading and unloading any number of times. A Windows DLL built by MinGW (POSIX thread model)
 * with its C++ runtime linked statically takes one thread-local-storage index that it never
 * gives back, in every load in which it first calls one of these (measured under Wine, one
 * index per load; a process has about a thousand, then it ends):
 *   std::thread, std::this_thread::get_id(), thread_local, std::this_thread::sleep_for, a wait on
 *   std::condition_variable, a function-local static that needs a guard (one whose type has a
 *   destructor, a std::mutex for example), a thrown exception, std::ifstream (and iostreams at
 *   all), std::filesystem::path.
 * Locking a std::mutex that is not such a static, std::map, std::string, std::chrono clocks and
 * the C runtime's stdio do not. So the SDK's own code uses the system's threads, locks and
 * sleep on Windows (ksvc::Thread, ksvc::SleepFor, and ksvc::Mutex, ksvc::SharedMutex and
 * ksvc::CondVar, which are constant-initialised with nothing to destroy there, so that even a
 * function's static needs no guard), and so should a library that is loaded and unloaded many
 * times. On Linux they are the standard ones.
 *
 * Every SDK symbol is hidden; with hidden visibility for the rest (or a version script), the
 * library exports the nine entry points and nothing else.
 */
#ifndef KSCLOUD_KSVC_HPP
#define KSCLOUD_KSVC_HPP

#include <kscloud/kscloud.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(_WIN32)
// The system calls the SDK's threads and locks need, declared as the system's headers declare them
// (so either may come first), without bringing in <windows.h> and its macros.
struct _SECURITY_ATTRIBUTES;
struct _RTL_SRWLOCK;
struct _RTL_CONDITION_VARIABLE;
extern "C" {
__declspec(dllimport) void* __stdcall CreateThread(struct _SECURITY_ATTRIBUTES* attributes,
                                                   unsigned long long stack,
                                                   unsigned long(__stdcall* start)(void*), void* parameter,
                                                   unsigned long flags, unsigned long* id);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(struct _RTL_SRWLOCK* lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(struct _RTL_SRWLOCK* lock);
__declspec(dllimport) unsigned char __stdcall TryAcquireSRWLockExclusive(struct _RTL_SRWLOCK* lock);
__declspec(dllimport) void __stdcall AcquireSRWLockShared(struct _RTL_SRWLOCK* lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockShared(struct _RTL_SRWLOCK* lock);
__declspec(dllimport) int __stdcall SleepConditionVariableSRW(struct _RTL_CONDITION_VARIABLE* condition,
                                                              struct _RTL_SRWLOCK* lock,
                                                              unsigned long milliseconds,
                                                              unsigned long flags);
__declspec(dllimport) void __stdcall WakeConditionVariable(struct _RTL_CONDITION_VARIABLE* condition);
__declspec(dllimport) void __stdcall WakeAllConditionVariable(struct _RTL_CONDITION_VARIABLE* condition);
}
#define KSVC_HIDDEN_
#else
#include <pthread.h>

#include <thread>
#define KSVC_HIDDEN_ __attribute__((visibility("hidden")))
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define KSVC_TRY_ try
#define KSVC_CATCH_(code)                     \
    catch (const std::bad_alloc&) {           \
        return ::ksvc::detail::NoMemory<T>(); \
    }                                         \
    catch (...) {                             \
        return code;                          \
    }
#define KSVC_CATCH_ALL_(...) \
    catch (...) {            \
        __VA_ARGS__;         \
    }
#else
#define KSVC_TRY_
#define KSVC_CATCH_(code)
#define KSVC_CATCH_ALL_(...)
#endif

/* The SDK's own codes: results of the entry points for what the SDK refuses (unless the
 * library names its own in kCodes), and KSVC_SDK_E_ABANDONED as a status. Keep the library's
 * codes outside 9000 to 9099. */
#define KSVC_SDK_E_INVALID_ARGUMENT 9001 /* a null pointer, or a request record that cannot be read */
#define KSVC_SDK_E_BAD_HANDLE 9002       /* not an open session of this library */
#define KSVC_SDK_E_NO_MEMORY 9003        /* no memory for a session, a response or a copy */
#define KSVC_SDK_E_NO_THREAD 9004        /* no worker thread could be started */
#define KSVC_SDK_E_UNKNOWN_OPTION 9005   /* an option the library does not have */
#define KSVC_SDK_E_NOT_SUPPORTED 9006    /* the library has no such entry (Ask, for example) */
#define KSVC_SDK_E_IN_COMPLETION 9007    /* option 8 inside a completion, where it would wait for itself */
#define KSVC_SDK_E_ABANDONED 9008        /* status: the completion was destroyed without completing */
#define KSVC_SDK_E_FAILED 9009           /* an exception left the library's code */

namespace ksvc KSVC_HIDDEN_ {

// Bytes of a question or an answer; zeros are bytes like any other.
using Bytes = std::string_view;
using Clock = std::chrono::steady_clock;

// One line of a library's table of texts.
struct CodeText {
    int32_t code;
    const char* text;
};

// The codes the SDK returns for what it refuses; a library may name its own.
struct Codes {
    int32_t invalidArgument = KSVC_SDK_E_INVALID_ARGUMENT;
    int32_t badHandle = KSVC_SDK_E_BAD_HANDLE;
    int32_t noMemory = KSVC_SDK_E_NO_MEMORY;
    int32_t noThread = KSVC_SDK_E_NO_THREAD;
    int32_t unknownOption = KSVC_SDK_E_UNKNOWN_OPTION;
    int32_t inCompletion = KSVC_SDK_E_IN_COMPLETION;
};

// ---- threads ----------------------------------------------------------------------------

// A thread's identity as the system gives it; never 0 for a running thread.
using ThreadId = uintptr_t;

inline ThreadId CurrentThreadId() noexcept {
#if defined(_WIN32)
    return static_cast<ThreadId>(GetCurrentThreadId());
#else
    const pthread_t self = pthread_self();
    ThreadId id = 0;
    std::memcpy(&id, &self, sizeof(self) < sizeof(id) ? sizeof(self) : sizeof(id));
    return id;
#endif
}

// ---- locks, waiting and sleeping -------------------------------------------------------------

// A lock for std::lock_guard and std::unique_lock; SharedMutex also for std::shared_lock.
#if defined(_WIN32)
class SharedMutex {
public:
    constexpr SharedMutex() noexcept = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;
    void lock() noexcept { AcquireSRWLockExclusive(Native()); }
    bool try_lock() noexcept { return TryAcquireSRWLockExclusive(Native()) != 0; }
    void unlock() noexcept { ReleaseSRWLockExclusive(Native()); }
    void lock_shared() noexcept { AcquireSRWLockShared(Native()); }
    void unlock_shared() noexcept { ReleaseSRWLockShared(Native()); }
    _RTL_SRWLOCK* Native() noexcept { return reinterpret_cast<_RTL_SRWLOCK*>(&_lock); }

private:
    void* _lock = nullptr;  // the system's lock: one pointer, all zero when free
};
using Mutex = SharedMutex;

class CondVar {
public:
    constexpr CondVar() noexcept = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;
    void notify_one() noexcept { WakeConditionVariable(Native()); }
    void notify_all() noexcept { WakeAllConditionVariable(Native()); }
    // May return early; callers wait in a loop over their condition.
    void wait(std::unique_lock<Mutex>& lock) noexcept {
        SleepConditionVariableSRW(Native(), lock.mutex()->Native(), 0xFFFFFFFFul, 0);
    }
    void wait_until(std::unique_lock<Mutex>& lock, Clock::time_point deadline) noexcept {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left > 0) {
            const unsigned long ms = left >= 0xFFFFFFFEll ? 0xFFFFFFFEul : static_cast<unsigned long>(left);
            SleepConditionVariableSRW(Native(), lock.mutex()->Native(), ms, 0);
        }
    }
    template <class Done>
    void wait(std::unique_lock<Mutex>& lock, Done done) noexcept {
        while (!done()) {
            wait(lock);
        }
    }

private:
    _RTL_CONDITION_VARIABLE* Native() noexcept {
        return reinterpret_cast<_RTL_CONDITION_VARIABLE*>(&_condition);
    }
    void* _condition = nullptr;
};

inline void SleepFor(std::chrono::milliseconds time) noexcept {
    if (time.count() > 0) {
        Sleep(time.count() >= 0xFFFFFFFEll ? 0xFFFFFFFEul : static_cast<unsigned long>(time.count()));
    }
}
#else
class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;
    void lock() { _lock.lock(); }
    bool try_lock() { return _lock.try_lock(); }
    void unlock() { _lock.unlock(); }
    void lock_shared() { _lock.lock_shared(); }
    void unlock_shared() { _lock.unlock_shared(); }

private:
    std::shared_mutex _lock;
};

class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() { _lock.lock(); }
    bool try_lock() { return _lock.try_lock(); }
    void unlock() { _lock.unlock(); }
    std::mutex& Native() noexcept { return _lock; }

private:
    std::mutex _lock;
};

class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;
    void notify_one() noexcept { _condition.notify_one(); }
    void notify_all() noexcept { _condition.notify_all(); }
    void wait(std::unique_lock<Mutex>& lock) {
        std::unique_lock<std::mutex> held(lock.mutex()->Native(), std::adopt_lock);
        _condition.wait(held);
        held.release();
    }
    void wait_until(std::unique_lock<Mutex>& lock, Clock::time_point deadline) {
        std::unique_lock<std::mutex> held(lock.mutex()->Native(), std::adopt_lock);
        _condition.wait_until(held, deadline);
        held.release();
    }
    template <class Done>
    void wait(std::unique_lock<Mutex>& lock, Done done) {
        while (!done()) {
            wait(lock);
        }
    }

private:
    std::condition_variable _condition;
};

inline void SleepFor(std::chrono::milliseconds time) {
    if (time.count() > 0) {
        std::this_thread::sleep_for(time);
    }
}
#endif

// A thread started with the system's own call (see the top of this header for why). Joined by
// Join or by its destructor; never destroy one in a static destructor or the library's entry
// point.
class Thread {
public:
    Thread() = default;
    ~Thread() { Join(); }
    Thread(Thread&& other) noexcept
        : _handle(std::exchange(other._handle, Handle{})), _running(std::exchange(other._running, false)) {}
    Thread& operator=(Thread&& other) noexcept {
        if (this != &other) {
            Join();
            _handle = std::exchange(other._handle, Handle{});
            _running = std::exchange(other._running, false);
        }
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body() on a new thread. False, and nothing runs, when no memory or thread can be had
    // or this one still runs.
    template <class Body>
    bool Start(Body&& body) noexcept {
        if (_running) {
            return false;
        }
        using Stored = std::decay_t<Body>;
        auto* start = new (std::nothrow) Start_<Stored>(std::forward<Body>(body));
        if (start == nullptr) {
            return false;
        }
#if defined(_WIN32)
        _handle = CreateThread(nullptr, 0, &Trampoline_, start, 0, nullptr);
        _running = _handle != nullptr;
#else
        _running = pthread_create(&_handle, nullptr, &Trampoline_, start) == 0;
#endif
        if (!_running) {
            delete start;
        }
        return _running;
    }

    bool Joinable() const noexcept {
        return _running;
    }

    // Waits for the thread to end. Nothing to do for one that is not running.
    void Join() noexcept {
        if (!_running) {
            return;
        }
#if defined(_WIN32)
        WaitForSingleObject(_handle, 0xFFFFFFFFul);  // without a time limit
        CloseHandle(_handle);
#else
        pthread_join(_handle, nullptr);
#endif
        _handle = Handle{};
        _running = false;
    }

private:
    struct StartBase_ {
        virtual ~StartBase_() = default;
        virtual void Run() = 0;
    };
    template <class Body>
    struct Start_ final : StartBase_ {
        explicit Start_(Body body_) : body(std::move(body_)) {}
        void Run() override { body(); }
        Body body;
    };
    static void RunAndFree_(void* start) noexcept {
        auto* owned = static_cast<StartBase_*>(start);
        owned->Run();
        delete owned;
    }
#if defined(_WIN32)
    using Handle = void*;
    static unsigned long __stdcall Trampoline_(void* start) {
        RunAndFree_(start);
        return 0;
    }
#else
    using Handle = pthread_t;
    static void* Trampoline_(void* start) {
        RunAndFree_(start);
        return nullptr;
    }
#endif
    Handle _handle{};
    bool _running = false;
};

// ---- requests -----------------------------------------------------------------------------

class KeptRequest;

// A request as the module hands it over: valid during the call only. Keep() copies it.
class Request {
public:
    class Iterator {
    public:
        using value_type = Bytes;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using pointer = const Bytes*;
        using reference = Bytes;
        Iterator(const Request* request, uint32_t index) : _request(request), _index(index) {}
        Bytes operator*() const { return (*_request)[_index]; }
        Iterator& operator++() {
            ++_index;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++_index;
            return before;
        }
        bool operator==(const Iterator& other) const { return _index == other._index; }
        bool operator!=(const Iterator& other) const { return _index != other._index; }

    private:
        const Request* _request;
        uint32_t _index;
    };

    // A view of record, which must be readable: see Readable.
    explicit Request(const RequestRecord& record) noexcept : _record(&record) {}

    // Whether the record can be read as a request: a service, and both arrays for two or more
    // questions, and a pointer for every question that has bytes.
    static bool Readable(const RequestRecord* record) noexcept {
        if (record == nullptr || record->service == nullptr) {
            return false;
        }
        if (record->count >= 2 && (record->data == nullptr || record->lengths == 0)) {
            return false;
        }
        for (uint32_t i = 0; i < record->count; ++i) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            KsRequestItem(record, i, &data, &length);
            if (data == nullptr && length != 0) {
                return false;
            }
        }
        return true;
    }

    std::string_view service() const noexcept { return _record->service; }
    int32_t timeout() const noexcept { return _record->timeout; }
    uint32_t size() const noexcept { return _record->count; }
    bool empty() const noexcept { return _record->count == 0; }
    // Question index, which must be below size().
    Bytes operator[](uint32_t index) const noexcept {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        KsRequestItem(_record, index, &data, &length);
        return Bytes(reinterpret_cast<const char*>(data), length);
    }
    Iterator begin() const noexcept { return Iterator(this, 0); }
    Iterator end() const noexcept { return Iterator(this, _record->count); }
    const RequestRecord& record() const noexcept { return *_record; }

    // A copy that lives as long as the caller keeps it; empty when no memory could be had.
    inline KeptRequest Keep() const noexcept;

private:
    const RequestRecord* _record;
};

// A request copied into one block of its own, with the same view.
class KeptRequest {
public:
    KeptRequest() = default;
    KeptRequest(KeptRequest&& other) noexcept : _block(std::exchange(other._block, nullptr)) {}
    KeptRequest& operator=(KeptRequest&& other) noexcept {
        std::swap(_block, other._block);
        return *this;
    }
    KeptRequest(const KeptRequest&) = delete;
    KeptRequest& operator=(const KeptRequest&) = delete;
    ~KeptRequest() { std::free(_block); }

    explicit operator bool() const noexcept { return _block != nullptr; }
    // The copy's view; only for a non-empty one.
    Request view() const noexcept { return Request(*static_cast<const RequestRecord*>(_block)); }

private:
    friend class Request;
    void* _block = nullptr;
};

inline KeptRequest Request::Keep() const noexcept {
    // The block: the record, the pointer and length arrays (two or more questions), the
    // service with its terminator, then the question bytes.
    const uint32_t count = _record->count;
    const std::size_t arrays = count >= 2 ? count * (sizeof(const void*) + sizeof(uint32_t)) : 0;
    const std::size_t serviceLength = std::strlen(_record->service);
    std::size_t size = sizeof(RequestRecord) + arrays + serviceLength + 1;
    for (const Bytes question : *this) {
        size += question.size();
    }
    KeptRequest kept;
    auto* block = static_cast<unsigned char*>(std::malloc(size));
    if (block == nullptr) {
        return kept;
    }
    kept._block = block;
    auto* record = new (block) RequestRecord{};
    record->timeout = _record->timeout;
    const void* onlyPointer = nullptr;
    uint32_t onlyLength = 0;
    auto* pointers =
        count >= 2 ? reinterpret_cast<const void**>(block + sizeof(RequestRecord)) : &onlyPointer;
    auto* lengths =
        count >= 2 ? reinterpret_cast<uint32_t*>(block + sizeof(RequestRecord) + count * sizeof(const void*))
                   : &onlyLength;
    unsigned char* bytes = block + sizeof(RequestRecord) + arrays;
    std::memcpy(bytes, _record->service, serviceLength + 1);
    record->service = reinterpret_cast<const char*>(bytes);
    bytes += serviceLength + 1;
    for (uint32_t i = 0; i < count; ++i) {
        const Bytes question = (*this)[i];
        if (!question.empty()) {
            std::memcpy(bytes, question.data(), question.size());
        }
        pointers[i] = bytes;
        lengths[i] = static_cast<uint32_t>(question.size());
        bytes += question.size();
    }
    KsRequestSetItems(record, count, pointers, lengths);
    return kept;
}

// ---- responses ------------------------------------------------------------------------------

// A response being built: one block holding the record, its arrays and the answer bytes, freed
// by ksvelion_free_response (or here, when it never leaves).
class Response {
public:
    Response() = default;
    Response(Response&& other) noexcept
        : _record(std::exchange(other._record, nullptr)), _failed(std::exchange(other._failed, false)) {}
    Response& operator=(Response&& other) noexcept {
        if (this != &other) {
            Free(_record);
            _record = std::exchange(other._record, nullptr);
            _failed = std::exchange(other._failed, false);
        }
        return *this;
    }
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response() { Free(_record); }

    // A response of status with a copy of each answer: inline for one, through the two arrays
    // for two or more. Empty, and failed(), when no memory could be had or there are more
    // answers or bytes than a record can carry.
    static Response Make(int32_t status, const Bytes* answers, std::size_t count) noexcept {
        Response made;
        made._failed = true;
        if (count > static_cast<std::size_t>(INT32_MAX)) {
            return made;
        }
        const bool arrays = count >= 2;
        const std::size_t bytesOffset =
            sizeof(ResponseRecord) + (arrays ? count * (sizeof(const void*) + sizeof(uint32_t)) : 0);
        std::size_t size = bytesOffset;
        for (std::size_t i = 0; i < count; ++i) {
            if (answers[i].size() > UINT32_MAX) {
                return made;
            }
            size += answers[i].size();
        }
        // One spare byte keeps the pointer of an empty last answer inside the block.
        auto* block = static_cast<unsigned char*>(std::malloc(size + 1));
        if (block == nullptr) {
            return made;
        }
        auto* record = new (block) ResponseRecord{};
        record->status = status;
        const void* onlyPointer = nullptr;
        uint32_t onlyLength = 0;
        auto* pointers =
            arrays ? reinterpret_cast<const void**>(block + sizeof(ResponseRecord)) : &onlyPointer;
        auto* lengths =
            arrays ? reinterpret_cast<uint32_t*>(block + sizeof(ResponseRecord) + count * sizeof(const void*))
                   : &onlyLength;
        unsigned char* bytes = block + bytesOffset;
        for (std::size_t i = 0; i < count; ++i) {
            if (!answers[i].empty()) {
                std::memcpy(bytes, answers[i].data(), answers[i].size());
            }
            pointers[i] = bytes;
            lengths[i] = static_cast<uint32_t>(answers[i].size());
            bytes += answers[i].size();
        }
        KsResponseSetItems(record, static_cast<int32_t>(count), pointers, lengths);
        made._record = record;
        made._failed = false;
        Made_().fetch_add(1, std::memory_order_relaxed);
        return made;
    }
    static Response Make(int32_t status, std::initializer_list<Bytes> answers = {}) noexcept {
        return Make(status, answers.begin(), answers.size());
    }
    static Response Make(int32_t status, const std::vector<Bytes>& answers) noexcept {
        return Make(status, answers.data(), answers.size());
    }

    explicit operator bool() const noexcept { return _record != nullptr; }
    // True when Make could not build it.
    bool failed() const noexcept { return _failed; }
    const ResponseRecord* get() const noexcept { return _record; }
    // Hands the record over; it is then freed by ksvelion_free_response.
    ResponseRecord* Release() noexcept { return std::exchange(_record, nullptr); }

    // Gives a record of Make back; null is ignored.
    static void Free(ResponseRecord* record) noexcept {
        if (record != nullptr) {
            record->~ResponseRecord();
            std::free(record);
            Freed_().fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Responses made and freed since the library was loaded: a leak shows as a difference.
    static int64_t MadeCount() noexcept { return Made_().load(); }
    static int64_t FreedCount() noexcept { return Freed_().load(); }

private:
    static std::atomic<int64_t>& Made_() noexcept {
        static std::atomic<int64_t> made{0};
        return made;
    }
    static std::atomic<int64_t>& Freed_() noexcept {
        static std::atomic<int64_t> freed{0};
        return freed;
    }

    ResponseRecord* _record = nullptr;
    bool _failed = false;
};

class Completion;

namespace detail {

// Threads inside a completion or a pool job, where waiting for asks would wait for itself.
// A fixed table of identities, so that no thread-local storage is needed.
struct Inside {
    static constexpr std::size_t kSlots = 256;
    struct alignas(64) Slot {
        std::atomic<ThreadId> thread;
    };
    static Slot* Slots() noexcept {
        static Slot slots[kSlots];
        return slots;
    }
    // The slot taken, or kSlots when the table is full (the thread is then not seen inside).
    static std::size_t Enter(ThreadId self) noexcept {
        Slot* slots = Slots();
        const std::size_t first = static_cast<std::size_t>((self * 0x9E3779B97F4A7C15ull) >> 56);
        for (std::size_t n = 0; n < kSlots; ++n) {
            const std::size_t i = (first + n) % kSlots;
            ThreadId none = 0;
            if (slots[i].thread.load(std::memory_order_relaxed) == 0 &&
                slots[i].thread.compare_exchange_strong(none, self, std::memory_order_relaxed)) {
                return i;
            }
        }
        return kSlots;
    }
    static void Leave(std::size_t slot) noexcept {
        if (slot < kSlots) {
            Slots()[slot].thread.store(0, std::memory_order_relaxed);
        }
    }
    static bool Contains(ThreadId self) noexcept {
        Slot* slots = Slots();
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (slots[i].thread.load(std::memory_order_relaxed) == self) {
                return true;
            }
        }
        return false;
    }
};

class Runtime;

// What every session has, whatever its class: counted references (the session table, each
// call in progress, each owed completion). ksvelion_uninit waits until it holds the last.
struct SessionBase {
    explicit SessionBase(SessionHandle handle_) : handle(handle_) {}
    virtual ~SessionBase() = default;
    virtual void Closing() = 0;
    void Ref() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    inline void Unref() noexcept;

    const SessionHandle handle;
    Runtime* runtime = nullptr;
    std::atomic<intptr_t> refs{1};
};

// Where ksvelion_uninit and option 8 wait: library-wide, so that whoever ends an ask or a call
// wakes them without touching a session or a runtime that may be gone by then.
struct Waiting {
    static Mutex& Lock() noexcept {
        static Mutex lock;
        return lock;
    }
    static CondVar& Changed() noexcept {
        static CondVar changed;
        return changed;
    }
    static std::atomic<intptr_t>& Waiters() noexcept {
        static std::atomic<intptr_t> waiters{0};
        return waiters;
    }
    // After a count that someone may wait for has changed.
    static void Notify() noexcept {
        if (Waiters().load(std::memory_order_seq_cst) > 0) {
            std::lock_guard lock(Lock());
            Changed().notify_all();
        }
    }
    template <class Done>
    static void Until(Done done) noexcept {
        std::unique_lock lock(Lock());
        Waiters().fetch_add(1, std::memory_order_seq_cst);
        Changed().wait(lock, done);
        Waiters().fetch_sub(1, std::memory_order_seq_cst);
    }
};

}  // namespace detail

// ---- completions ------------------------------------------------------------------------------

// The duty to complete one accepted asynchronous ask: move-only, completes once. One destroyed
// while still owed completes with status KSVC_SDK_E_ABANDONED.
class Completion {
public:
    Completion() = default;
    Completion(Completion&& other) noexcept
        : _callback(std::exchange(other._callback, nullptr)),
          _context(other._context),
          _session(std::exchange(other._session, nullptr)) {}
    Completion& operator=(Completion&& other) noexcept {
        if (this != &other) {
            Abandon_();
            _callback = std::exchange(other._callback, nullptr);
            _context = other._context;
            _session = std::exchange(other._session, nullptr);
        }
        return *this;
    }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion() { Abandon_(); }

    // True while the completion is owed.
    explicit operator bool() const noexcept { return _callback != nullptr; }

    // Hands response to the host's completion; it may run host code that asks again. An empty
    // response (no memory) reaches the host as null. Nothing happens once completed.
    inline void Complete(Response response) noexcept;
    void Complete(int32_t status, std::initializer_list<Bytes> answers = {}) noexcept {
        Complete(Response::Make(status, answers));
    }

private:
    template <class T>
    friend struct Library;
    friend class Pool;
    inline Completion(KsCompletion callback, void* context, detail::SessionBase* session) noexcept;
    // Forgets a refused ask without completing it.
    inline void Refuse_() noexcept;
    void Abandon_() noexcept {
        if (_callback != nullptr) {
            Complete(Response::Make(KSVC_SDK_E_ABANDONED));
        }
    }

    KsCompletion _callback = nullptr;
    void* _context = nullptr;
    detail::SessionBase* _session = nullptr;
};

// ---- the worker pool ---------------------------------------------------------------------

// The SDK's worker threads: started with the first job after the library was loaded or option
// 8 stopped them, joined by option 8 and by the last ksvelion_uninit. Jobs due at the same time
// start in the order they came on one worker; with several, each worker keeps that order for
// the jobs queued on it.
class Pool {
public:
    // Threads started the next time the pool starts: 1 to 64 (default 4).
    static void SetWorkers(int32_t workers) noexcept { Workers_().store(std::clamp(workers, 1, 64)); }
    static int32_t Workers() noexcept { return Workers_().load(); }

    // Completes done with response on a worker once due. 0 when queued; otherwise done is left
    // as it was (return the code to refuse the ask) and the response is dropped.
    static inline int32_t Deliver(Completion& done, Response response, Clock::time_point due = {}) noexcept;

    // Runs job(done) on a worker once due; job must complete done or let it go (abandoned).
    // 0 when queued; otherwise done and job are left as they were.
    template <class Job>
    static int32_t Run(Completion& done, Job&& job, Clock::time_point due = {}) noexcept;

    // Accepted asks queued or running, and worker threads that exist now (0 without sessions).
    static inline std::size_t Pending() noexcept;
    static inline std::size_t Running() noexcept;

    struct JobBase {
        virtual ~JobBase() = default;
        virtual void Run(Completion& done) noexcept = 0;
    };

private:
    static std::atomic<int32_t>& Workers_() noexcept {
        static std::atomic<int32_t> workers{4};
        return workers;
    }
    static inline int32_t Queue_(Completion& done, Response& response, JobBase* job,
                                 Clock::time_point due) noexcept;
};

namespace detail {

// One job of the pool: a response to hand over, or work that completes.
struct Task {
    Clock::time_point due;
    uint64_t order = 0;
    Completion done;
    Response response;
    Pool::JobBase* job = nullptr;
};

// The pool's threads and queues. Kept by the runtime, which lives while sessions are open.
// Every worker has a line of its own, and each asking thread queues on a line of its own
// while that one is free, so that an asking thread and a worker rarely meet on one lock: with
// one queue for all, four askers and four workers spent most of their time waiting for each
// other's lock. A worker whose line is empty takes from the others' before it waits, and one
// that goes to run its tasks while its line still holds more wakes one that waits, so that no
// task waits for a busy worker while another is free.
class Workers {
public:
    ~Workers() { Stop(); }

    // Queues the task, starting the workers when none run. False, with nothing queued, when no
    // thread or memory could be had.
    bool Submit(Task& task) noexcept {
        for (;;) {
            const std::size_t count = _count.load(std::memory_order_acquire);
            if (count != 0) {
                std::unique_lock<Mutex> lock;
                Line& line = Choose(count, lock);
                if (line.live) {
                    if (!Put(line, task)) {
                        return false;
                    }
                    // A worker that is awake and free comes back to its line for the next task:
                    // a busy pool costs no system call per task.
                    const bool sleeping = std::exchange(line.sleeping, false);
                    const bool busy = line.busy;
                    lock.unlock();
                    if (sleeping) {
                        line.wake.notify_all();
                    } else if (busy) {
                        WakeOne();
                    }
                    return true;
                }
            }
            // No crew serves the line (none started yet, or one is retiring): start one.
            std::lock_guard life(_life);
            if (_count.load(std::memory_order_relaxed) == 0 && !StartLocked()) {
                return false;
            }
        }
    }

    // Joins the workers once every task queued has run. Tasks queued later start a new crew.
    void Stop() noexcept {
        std::lock_guard life(_life);
        std::size_t count = 0;
        {
            std::unique_lock drain(_drainLock);
            _stopWaiters.fetch_add(1, std::memory_order_seq_cst);
            for (bool retired = false; !retired;) {
                _drained.wait(drain, [&] { return _queued.load(std::memory_order_seq_cst) == 0; });
                // With every line locked no task comes between the look and the retiring.
                count = _count.load(std::memory_order_relaxed);
                for (std::size_t i = 0; i < count; ++i) {
                    _lines[i].lock.lock();
                }
                retired = _queued.load(std::memory_order_seq_cst) == 0;
                if (retired) {
                    for (std::size_t i = 0; i < count; ++i) {
                        _lines[i].live = false;
                    }
                    _count.store(0, std::memory_order_relaxed);
                }
                for (std::size_t i = count; i > 0; --i) {
                    _lines[i - 1].lock.unlock();
                }
            }
            _stopWaiters.fetch_sub(1, std::memory_order_seq_cst);
        }
        for (std::size_t i = 0; i < count; ++i) {
            _lines[i].wake.notify_all();
        }
        for (Thread& thread : _threads) {
            thread.Join();
        }
        _threads.clear();
    }

    // Tasks queued or running, and the workers of the crew that serves now.
    std::size_t Queued() const noexcept { return _queued.load(); }
    std::size_t Threads() const noexcept { return _count.load(); }

private:
    static constexpr std::size_t kLines = 64;  // the most workers a pool may have
    // Ready tasks are taken a few at a time, so that a busy line takes its lock once for several.
    static constexpr std::size_t kBatch = 16;
    static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

    // One worker's tasks. The worker, the askers that queue on it and the workers that take from
    // it meet on its lock.
    struct Line {
        Mutex lock;
        CondVar wake;             // its worker waits here
        std::vector<Task> ready;  // due at once, in the order they came, from readyHead on
        std::size_t readyHead = 0;
        std::vector<Task> later;  // due later: a heap, earliest due first
        uint64_t order = 0;
        uint64_t crew = 0;                    // the crew whose worker serves it
        bool live = false;                    // a worker serves it; tasks are queued only then
        bool sleeping = false;                // its worker waits, and no one woke it yet
        bool busy = false;                    // its worker runs tasks
        std::atomic<std::size_t> size{0};     // ready tasks, for workers to read unlocked
        std::atomic<Clock::rep> due{kNever};  // the earliest later task's due time
        char apart[64] = {};                  // keeps the next line's lock off this line's cache lines
    };

    static bool Later(const Task& a, const Task& b) noexcept {
        return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
    static Clock::rep Now() noexcept { return Clock::now().time_since_epoch().count(); }

    // The line an asking thread queues on, locked: its own line (each thread has one it goes
    // to first, so that askers do not share a counter), or the next one free of other threads
    // when that one is taken, or its own after waiting when all are.
    Line& Choose(std::size_t count, std::unique_lock<Mutex>& lock) noexcept {
        const auto mixed = static_cast<uint64_t>(CurrentThreadId()) * 0x9E3779B97F4A7C15ull;
        const std::size_t first = static_cast<std::size_t>(mixed >> 40) % count;
        for (std::size_t n = 0; n < count; ++n) {
            Line& line = _lines[(first + n) % count];
            std::unique_lock<Mutex> attempt(line.lock, std::try_to_lock);
            if (attempt.owns_lock()) {
                lock = std::move(attempt);
                return line;
            }
        }
        lock = std::unique_lock<Mutex>(_lines[first].lock);
        return _lines[first];
    }

    // Under the line's lock.
    bool Put(Line& line, Task& task) noexcept {
        const bool ready = task.due == Clock::time_point{};
        KSVC_TRY_ {
            task.order = line.order++;
            (ready ? line.ready : line.later).push_back(std::move(task));
        }
        KSVC_CATCH_ALL_(return false)
        if (!ready) {
            std::push_heap(line.later.begin(), line.later.end(), Later);
        }
        _queued.fetch_add(1, std::memory_order_relaxed);
        Publish(line);
        return true;
    }

    // Under the line's lock: what workers read of it unlocked. Sequentially consistent with the
    // count of waiting workers, so that a worker going to wait and an asker queueing a task
    // never both miss each other.
    static void Publish(Line& line) noexcept {
        line.size.store(line.ready.size() - line.readyHead, std::memory_order_seq_cst);
        line.due.store(line.later.empty() ? kNever : line.later.front().due.time_since_epoch().count(),
                       std::memory_order_seq_cst);
    }

    // Under the line's lock: up to most ready tasks in the order they came, else one later task
    // that is due.
    static std::size_t Take(Line& line, Task* out, std::size_t most) noexcept {
        std::size_t taken = 0;
        const std::size_t ready = line.ready.size() - line.readyHead;
        if (ready != 0) {
            taken = std::min(most, ready);
            for (std::size_t i = 0; i < taken; ++i) {
                out[i] = std::move(line.ready[line.readyHead++]);
            }
            if (line.readyHead == line.ready.size()) {
                line.ready.clear();
                line.readyHead = 0;
            }
        } else if (!line.later.empty() && line.later.front().due <= Clock::now()) {
            std::pop_heap(line.later.begin(), line.later.end(), Later);
            out[0] = std::move(line.later.back());
            line.later.pop_back();
            taken = 1;
        } else {
            return 0;
        }
        Publish(line);
        return taken;
    }

    static bool HasWork(const Line& line) noexcept {
        if (line.size.load(std::memory_order_seq_cst) != 0) {
            return true;
        }
        const Clock::rep due = line.due.load(std::memory_order_seq_cst);
        return due != kNever && due <= Now();
    }

    // Whether any line, this worker's own included, has a task it could take now.
    bool WorkWaiting(std::size_t self) const noexcept {
        if (HasWork(_lines[self])) {
            return true;
        }
        const std::size_t count = _count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            if (HasWork(_lines[i])) {
                return true;
            }
        }
        return false;
    }

    // Half of another line's ready tasks (at least one), or one of its due later tasks.
    std::size_t Steal(std::size_t self, Task* out) noexcept {
        const std::size_t count = _count.load(std::memory_order_acquire);
        for (std::size_t n = 1; n < count; ++n) {
            Line& line = _lines[(self + n) % count];
            if (!HasWork(line)) {
                continue;
            }
            std::lock_guard lock(line.lock);
            if (!line.live) {
                continue;
            }
            const std::size_t ready = line.ready.size() - line.readyHead;
            if (const std::size_t taken = Take(line, out, std::min(kBatch, (ready + 1) / 2))) {
                return taken;
            }
        }
        return 0;
    }

    // Wakes one waiting worker, if one waits.
    void WakeOne() noexcept {
        if (_sleepers.load(std::memory_order_seq_cst) == 0) {
            return;
        }
        const std::size_t count = _count.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            Line& line = _lines[i];
            std::unique_lock lock(line.lock);
            if (line.sleeping) {
                line.sleeping = false;
                lock.unlock();
                line.wake.notify_all();
                return;
            }
        }
    }

    // Under _life.
    bool StartLocked() noexcept {
        const auto count = static_cast<std::size_t>(std::clamp<int32_t>(Pool::Workers(), 1, kLines));
        KSVC_TRY_ {
            _threads.reserve(count);
        }
        KSVC_CATCH_ALL_(return false)
        if (_threads.capacity() < count) {
            return false;
        }
        const uint64_t crew = ++_crew;
        std::size_t started = 0;
        for (; started < count; ++started) {
            Line& line = _lines[started];
            {
                std::lock_guard lock(line.lock);
                line.live = true;
                line.crew = crew;
                line.sleeping = false;
                line.busy = false;
            }
            Thread thread;
            const std::size_t index = started;
            if (!thread.Start([this, index, crew] { Work(index, crew); })) {
                std::lock_guard lock(line.lock);
                line.live = false;
                break;  // as many as the system gives; one is enough
            }
            _threads.push_back(std::move(thread));
        }
        if (started == 0) {
            return false;
        }
        _count.store(started, std::memory_order_release);
        return true;
    }

    void Work(std::size_t index, uint64_t crew) noexcept {
        const ThreadId self = CurrentThreadId();
        Line& own = _lines[index];
        Task batch[kBatch];
        for (;;) {
            std::size_t taken = 0;
            bool left = false;
            {
                std::lock_guard lock(own.lock);
                if (!own.live || own.crew != crew) {
                    return;
                }
                taken = Take(own, batch, kBatch);
                own.busy = taken != 0;
                left = taken != 0 && own.size.load(std::memory_order_relaxed) != 0;
            }
            if (taken == 0) {
                taken = Steal(index, batch);
                if (taken != 0) {
                    std::lock_guard lock(own.lock);
                    own.busy = true;
                    left = own.size.load(std::memory_order_relaxed) != 0;
                }
            }
            if (taken == 0) {
                if (!SpinForWork(index)) {
                    Sleep(own, index, crew);
                }
                continue;
            }
            // Its own line keeps tasks this worker will not come back for soon.
            if (left) {
                WakeOne();
            }
            // Inside a task, option 8 and ksvelion_uninit must not wait for it.
            const std::size_t inside = Inside::Enter(self);
            for (std::size_t i = 0; i < taken; ++i) {
                Task& task = batch[i];
                if (task.job != nullptr) {
                    task.job->Run(task.done);
                    delete task.job;
                    task.job = nullptr;
                } else {
                    task.done.Complete(std::move(task.response));
                }
                // An unfinished job's completion is abandoned here, outside the lock.
                task.done = Completion();
            }
            Inside::Leave(inside);
            if (_queued.fetch_sub(taken, std::memory_order_seq_cst) == taken &&
                _stopWaiters.load(std::memory_order_seq_cst) > 0) {
                std::lock_guard drain(_drainLock);
                _drained.notify_all();
            }
        }
    }

    // With no work in its own line, waits a little for some before sleeping: asks come in
    // bursts, and putting a worker to sleep and waking it costs a system call on both sides,
    // more than an ask. True when work came or the crew is retiring.
    bool SpinForWork(std::size_t self) const noexcept {
        constexpr auto kSpin = std::chrono::microseconds(50);
        const Clock::time_point until = Clock::now() + kSpin;
        // Only its own line's count, and the clock now and then: a worker's own line is where
        // its work mostly comes, and work in the others' is looked for before it sleeps. Reading
        // every line while spinning, and trying to take from them, loaded the caches and, under
        // the thread sanitizer, its record of the reads by several MiB that came and went.
        const std::atomic<std::size_t>& own = _lines[self].size;
        for (unsigned spin = 1;; ++spin) {
            if (own.load(std::memory_order_relaxed) != 0) {
                return true;
            }
            if (spin % 64 == 0) {
                if (_count.load(std::memory_order_relaxed) == 0) {
                    return true;
                }
                if (Clock::now() >= until) {
                    return false;
                }
            }
            CpuRelax();
        }
    }

    // Waits on its own line until an asker or a worker wakes it, its earliest later task
    // anywhere is due, or the crew retires.
    void Sleep(Line& own, std::size_t self, uint64_t crew) noexcept {
        std::unique_lock lock(own.lock);
        if (!own.live || own.crew != crew || own.size.load(std::memory_order_relaxed) != 0) {
            return;
        }
        own.sleeping = true;
        _sleepers.fetch_add(1, std::memory_order_seq_cst);
        lock.unlock();
        // Counted as waiting before looking: a task queued meanwhile is seen here, or its asker
        // sees this worker waiting and wakes it.
        const bool work = WorkWaiting(self);
        lock.lock();
        while (!work && own.sleeping && own.live && own.crew == crew) {
            Clock::rep due = kNever;
            const std::size_t count = _count.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < count; ++i) {
                due = std::min(due, _lines[i].due.load(std::memory_order_seq_cst));
            }
            due = std::min(due, own.due.load(std::memory_order_seq_cst));
            if (due == kNever) {
                own.wake.wait(lock);
            } else if (due <= Now()) {
                break;
            } else {
                own.wake.wait_until(lock, Clock::time_point(Clock::duration(due)));
            }
        }
        own.sleeping = false;
        _sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }

    static void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }

    Line _lines[kLines];
    std::atomic<std::size_t> _count{0};        // lines served by the crew now; 0 while none
    std::atomic<std::size_t> _queued{0};       // tasks queued or running
    std::atomic<std::size_t> _sleepers{0};     // workers waiting on their line
    std::atomic<std::size_t> _stopWaiters{0};  // Stop waiting for the queue to drain
    Mutex _drainLock;
    CondVar _drained;  // _queued became 0 while Stop waited
    // Starting and retiring crews, one at a time: a crew is joined before the next starts.
    Mutex _life;
    std::vector<Thread> _threads;  // under _life
    uint64_t _crew = 0;            // under _life
};

// The library's sessions and workers: made by the first ksvelion_init, given back when the
// last session has closed and nothing is pending, so that nothing is left when the library is
// unloaded. Counted: the published pointer and each session hold it.
class Runtime {
public:
    void Ref() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void Unref() noexcept {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

    // Accepted asks whose completion has not returned.
    void Begin() noexcept { pending.fetch_add(1, std::memory_order_relaxed); }
    void End() noexcept {
        pending.fetch_sub(1, std::memory_order_seq_cst);
        Waiting::Notify();
    }

    std::atomic<intptr_t> refs{1};
    std::atomic<intptr_t> pending{0};
    std::unordered_map<SessionHandle, SessionBase*> sessions;  // guarded by Shared::lock
    Workers pool;
};

inline void SessionBase::Unref() noexcept {
    Runtime* owner = runtime;
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
        if (owner != nullptr) {
            owner->Unref();
        }
    } else {
        Waiting::Notify();
    }
}

// The library-wide state: a pointer and two locks, all constant-initialised, so loading the
// library runs none of the SDK's code.
struct Shared {
    // Guards the pointer and the session table; asks hold it shared only to find their session.
    static SharedMutex& Lock() noexcept {
        static SharedMutex lock;
        return lock;
    }
    // Serialises what waits and may give the runtime back (option 8, closing outside a
    // completion), so that the runtime outlives their waits.
    static Mutex& Lifecycle() noexcept {
        static Mutex lifecycle;
        return lifecycle;
    }
    static Runtime*& Current() noexcept {
        static Runtime* current = nullptr;
        return current;
    }
    // Handles are never reused, not even by a later runtime, so a stale handle is refused.
    static std::atomic<SessionHandle>& NextHandle() noexcept {
        static std::atomic<SessionHandle> next{0x4B530001};
        return next;
    }

    // The open session of handle, referenced; null when there is none.
    static SessionBase* Find(SessionHandle handle) noexcept {
        std::shared_lock lock(Lock());
        Runtime* runtime = Current();
        if (runtime == nullptr) {
            return nullptr;
        }
        const auto found = runtime->sessions.find(handle);
        if (found == runtime->sessions.end()) {
            return nullptr;
        }
        found->second->Ref();
        return found->second;
    }

    // Gives the runtime back when no session is open and nothing is pending; joins its
    // workers first. Called under Lifecycle().
    static void RetireIfUnused() noexcept {
        Runtime* runtime = nullptr;
        {
            std::shared_lock lock(Lock());
            runtime = Current();
            if (runtime == nullptr || !runtime->sessions.empty() || runtime->pending.load() != 0) {
                return;
            }
        }
        runtime->pool.Stop();
        {
            std::unique_lock lock(Lock());
            if (Current() != runtime || !runtime->sessions.empty() || runtime->pending.load() != 0) {
                return;  // a session opened meanwhile: it keeps the runtime and its pool
            }
            Current() = nullptr;
        }
        runtime->Unref();
    }
};

// A referenced session, given back at the end of the scope.
class SessionRef {
public:
    explicit SessionRef(SessionBase* session) noexcept : _session(session) {}
    ~SessionRef() {
        if (_session != nullptr) {
            _session->Unref();
        }
    }
    SessionRef(const SessionRef&) = delete;
    SessionRef& operator=(const SessionRef&) = delete;
    SessionBase* get() const noexcept { return _session; }
    explicit operator bool() const noexcept { return _session != nullptr; }

private:
    SessionBase* _session;
};

template <class T>
struct SessionOf final : SessionBase {
    explicit SessionOf(SessionHandle handle_) : SessionBase(handle_) {}
    void Closing() override;
    T session;
};

// ---- what an author's class has -------------------------------------------------------------

template <class T, class = void>
struct HasOpen : std::false_type {};
template <class T>
struct HasOpen<T, std::void_t<decltype(std::declval<T&>().Open())>> : std::true_type {};

template <class T, class = void>
struct HasAsk : std::false_type {};
template <class T>
struct HasAsk<T, std::void_t<decltype(std::declval<T&>().Ask(
                     std::declval<const Request&>(), std::declval<Response&>()))>> : std::true_type {};

template <class T, class = void>
struct HasAskAsync : std::false_type {};
template <class T>
struct HasAskAsync<T, std::void_t<decltype(std::declval<T&>().AskAsync(
                          std::declval<const Request&>(), std::declval<Completion&>()))>> : std::true_type {};

template <class T, class = void>
struct HasPush : std::false_type {};
template <class T>
struct HasPush<T, std::void_t<decltype(std::declval<T&>().Push(std::declval<const Request&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasSetOption : std::false_type {};
template <class T>
struct HasSetOption<T,
                    std::void_t<decltype(std::declval<T&>().SetOption(intptr_t{}, intptr_t{}, intptr_t{}))>>
    : std::true_type {};

template <class T, class = void>
struct HasGetOption : std::false_type {};
template <class T>
struct HasGetOption<
    T, std::void_t<decltype(std::declval<T&>().GetOption(intptr_t{}, std::declval<intptr_t&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasClosing : std::false_type {};
template <class T>
struct HasClosing<T, std::void_t<decltype(std::declval<T&>().Closing())>> : std::true_type {};

template <class T, class = void>
struct HasSetLibraryOption : std::false_type {};
template <class T>
struct HasSetLibraryOption<T, std::void_t<decltype(T::SetLibraryOption(intptr_t{}, intptr_t{}, intptr_t{}))>>
    : std::true_type {};

template <class T, class = void>
struct HasGetLibraryOption : std::false_type {};
template <class T>
struct HasGetLibraryOption<T,
                           std::void_t<decltype(T::GetLibraryOption(intptr_t{}, std::declval<intptr_t&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasStop : std::false_type {};
template <class T>
struct HasStop<T, std::void_t<decltype(T::Stop())>> : std::true_type {};

template <class T, class = void>
struct HasTexts : std::false_type {};
template <class T>
struct HasTexts<T, std::void_t<decltype(std::begin(T::kTexts)->text)>> : std::true_type {};

template <class T, class = void>
struct HasText : std::false_type {};
template <class T>
struct HasText<T, std::void_t<decltype(T::Text(int32_t{}))>> : std::true_type {};

template <class T, class = void>
struct HasCodes : std::false_type {};
template <class T>
struct HasCodes<T, std::void_t<decltype(T::kCodes.badHandle)>> : std::true_type {};

template <class T>
constexpr Codes CodesOf() noexcept {
    if constexpr (HasCodes<T>::value) {
        return T::kCodes;
    } else {
        return Codes{};
    }
}

template <class T>
int32_t NoMemory() noexcept {
    return CodesOf<T>().noMemory;
}

template <class T>
void SessionOf<T>::Closing() {
    if constexpr (HasClosing<T>::value) {
        session.Closing();
    }
}

inline const char* SdkText(int32_t code) noexcept {
    switch (code) {
        case 0:
            return "success";
        case KSVC_SDK_E_INVALID_ARGUMENT:
            return "invalid argument";
        case KSVC_SDK_E_BAD_HANDLE:
            return "not an open session handle";
        case KSVC_SDK_E_NO_MEMORY:
            return "out of memory";
        case KSVC_SDK_E_NO_THREAD:
            return "no worker thread could be started";
        case KSVC_SDK_E_UNKNOWN_OPTION:
            return "unknown option";
        case KSVC_SDK_E_NOT_SUPPORTED:
            return "not supported by this library";
        case KSVC_SDK_E_IN_COMPLETION:
            return "not allowed inside a completion";
        case KSVC_SDK_E_ABANDONED:
            return "the ask was abandoned without an answer";
        case KSVC_SDK_E_FAILED:
            return "the library failed unexpectedly";
        default:
            return nullptr;
    }
}

}  // namespace detail

// ---- completions and the pool, defined --------------------------------------------------------

inline Completion::Completion(KsCompletion callback, void* context, detail::SessionBase* session) noexcept
    : _callback(callback), _context(context), _session(session) {
    _session->Ref();
    _session->runtime->Begin();
}

inline void Completion::Complete(Response response) noexcept {
    const KsCompletion callback = std::exchange(_callback, nullptr);
    if (callback == nullptr) {
        return;
    }
    detail::SessionBase* session = std::exchange(_session, nullptr);
    const std::size_t inside = detail::Inside::Enter(CurrentThreadId());
    KSVC_TRY_ {
        callback(response.Release(), _context);
    }
    // A host's completion that throws must not take the library's thread down with it.
    KSVC_CATCH_ALL_()
    detail::Inside::Leave(inside);
    session->runtime->End();
    session->Unref();
}

inline void Completion::Refuse_() noexcept {
    if (std::exchange(_callback, nullptr) != nullptr) {
        detail::SessionBase* session = std::exchange(_session, nullptr);
        session->runtime->End();
        session->Unref();
    }
}

inline int32_t Pool::Queue_(Completion& done, Response& response, JobBase* job,
                            Clock::time_point due) noexcept {
    if (!done) {
        return KSVC_SDK_E_INVALID_ARGUMENT;
    }
    detail::Task task;
    task.due = due;
    task.done = std::move(done);
    task.response = std::move(response);
    task.job = job;
    if (!task.done._session->runtime->pool.Submit(task)) {
        done = std::move(task.done);  // handed back: the caller refuses the ask
        task.job = nullptr;
        return KSVC_SDK_E_NO_THREAD;
    }
    return 0;
}

inline int32_t Pool::Deliver(Completion& done, Response response, Clock::time_point due) noexcept {
    return Queue_(done, response, nullptr, due);
}

template <class Job>
int32_t Pool::Run(Completion& done, Job&& job, Clock::time_point due) noexcept {
    struct Owned final : JobBase {
        explicit Owned(Job&& job_) : job(std::forward<Job>(job_)) {}
        void Run(Completion& done_) noexcept override { job(done_); }
        std::decay_t<Job> job;
    };
    auto* owned = new (std::nothrow) Owned(std::forward<Job>(job));
    if (owned == nullptr) {
        return KSVC_SDK_E_NO_MEMORY;
    }
    Response none;
    const int32_t code = Queue_(done, none, owned, due);
    if (code != 0) {
        delete owned;
    }
    return code;
}

inline std::size_t Pool::Pending() noexcept {
    std::shared_lock lock(detail::Shared::Lock());
    detail::Runtime* runtime = detail::Shared::Current();
    return runtime == nullptr ? 0 : static_cast<std::size_t>(runtime->pending.load());
}

inline std::size_t Pool::Running() noexcept {
    std::shared_lock lock(detail::Shared::Lock());
    detail::Runtime* runtime = detail::Shared::Current();
    return runtime == nullptr ? 0 : runtime->pool.Threads();
}

// Sessions open now.
inline std::size_t OpenSessions() noexcept {
    std::shared_lock lock(detail::Shared::Lock());
    detail::Runtime* runtime = detail::Shared::Current();
    return runtime == nullptr ? 0 : runtime->sessions.size();
}

// ---- the entry points --------------------------------------------------------------------------

template <class T>
struct Library {
    using Session = detail::SessionOf<T>;
    static constexpr Codes kCodes = detail::CodesOf<T>();

    static T& Of(detail::SessionBase* session) noexcept { return static_cast<Session*>(session)->session; }

    static int32_t Init(SessionHandle* handle) noexcept {
        if (handle == nullptr) {
            return kCodes.invalidArgument;
        }
        *handle = 0;
        KSVC_TRY_ {
            auto* session = new (std::nothrow) Session(detail::Shared::NextHandle().fetch_add(1));
            if (session == nullptr) {
                return kCodes.noMemory;
            }
            if constexpr (detail::HasOpen<T>::value) {
                const int32_t code = session->session.Open();
                if (code != 0) {
                    session->Unref();
                    return code;
                }
            }
            std::unique_lock lock(detail::Shared::Lock());
            detail::Runtime*& runtime = detail::Shared::Current();
            if (runtime == nullptr) {
                runtime = new (std::nothrow) detail::Runtime;
                if (runtime == nullptr) {
                    lock.unlock();
                    session->Unref();
                    return kCodes.noMemory;
                }
            }
            runtime->sessions.emplace(session->handle, session);
            runtime->Ref();
            session->runtime = runtime;
            *handle = session->handle;
            return 0;
        }
        KSVC_CATCH_(KSVC_SDK_E_FAILED)
    }

    static int32_t Uninit(SessionHandle handle) noexcept {
        const bool inside = detail::Inside::Contains(CurrentThreadId());
        // Outside a completion the runtime stays until this waits no more; inside one, waiting
        // would wait for itself: the handle closes and the session's asks still complete.
        std::unique_lock<Mutex> lifecycle;
        if (!inside) {
            lifecycle = std::unique_lock(detail::Shared::Lifecycle());
        }
        detail::SessionBase* session = nullptr;
        {
            std::unique_lock lock(detail::Shared::Lock());
            detail::Runtime* runtime = detail::Shared::Current();
            if (runtime == nullptr) {
                return kCodes.badHandle;
            }
            const auto found = runtime->sessions.find(handle);
            if (found == runtime->sessions.end()) {
                return kCodes.badHandle;
            }
            session = found->second;
            runtime->sessions.erase(found);
        }
        KSVC_TRY_ {
            session->Closing();
        }
        KSVC_CATCH_ALL_()
        if (!inside) {
            // Every call in progress and every owed completion holds the session.
            detail::Waiting::Until([&] { return session->refs.load(std::memory_order_seq_cst) == 1; });
        }
        session->Unref();
        if (!inside) {
            detail::Shared::RetireIfUnused();
        }
        return 0;
    }

    static int32_t Push(SessionHandle handle, const RequestRecord* request) noexcept {
        if (!Request::Readable(request)) {
            return kCodes.invalidArgument;
        }
        const detail::SessionRef session(detail::Shared::Find(handle));
        if (!session) {
            return kCodes.badHandle;
        }
        if constexpr (detail::HasPush<T>::value) {
            KSVC_TRY_ {
                return Of(session.get()).Push(Request(*request));
            }
            KSVC_CATCH_(KSVC_SDK_E_FAILED)
        } else {
            return 0;
        }
    }

    static int32_t Ask(SessionHandle handle, const RequestRecord* request,
                       ResponseRecord** response) noexcept {
        if (response == nullptr) {
            return kCodes.invalidArgument;
        }
        *response = nullptr;
        if (!Request::Readable(request)) {
            return kCodes.invalidArgument;
        }
        const detail::SessionRef session(detail::Shared::Find(handle));
        if (!session) {
            return kCodes.badHandle;
        }
        Response made;
        const int32_t code = AskInto(Of(session.get()), Request(*request), made);
        if (code == 0) {
            *response = made.Release();
        }
        return code;
    }

    // The session's synchronous ask; made holds the response for 0 (empty for a null one).
    static int32_t AskInto(T& session, const Request& request, Response& made) noexcept {
        if constexpr (detail::HasAsk<T>::value) {
            KSVC_TRY_ {
                const int32_t code = session.Ask(request, made);
                if (code != 0) {
                    made = Response();
                    return code;
                }
                return made.failed() ? kCodes.noMemory : 0;
            }
            KSVC_CATCH_(KSVC_SDK_E_FAILED)
        } else {
            (void)session;
            (void)request;
            (void)made;
            return KSVC_SDK_E_NOT_SUPPORTED;
        }
    }

    static int32_t AskAsync(SessionHandle handle, const RequestRecord* request, KsCompletion callback,
                            void* context) noexcept {
        if (callback == nullptr || !Request::Readable(request)) {
            return kCodes.invalidArgument;
        }
        const detail::SessionRef session(detail::Shared::Find(handle));
        if (!session) {
            return kCodes.badHandle;
        }
        Completion done(callback, context, session.get());
        int32_t code = 0;
        KSVC_TRY_ {
            if constexpr (detail::HasAskAsync<T>::value) {
                code = Of(session.get()).AskAsync(Request(*request), done);
            } else {
                code = AskOnPool(Of(session.get()), Request(*request), done);
            }
        }
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
        catch (const std::bad_alloc&) {
            code = kCodes.noMemory;
        }
        catch (...) {
            code = KSVC_SDK_E_FAILED;
        }
#endif
        if (code != 0) {
            if (!done) {
                // Refused, but the completion was already taken on: it is owed, so the ask
                // counts as accepted.
                return 0;
            }
            done.Refuse_();
        }
        return code;
    }

    // Without an asynchronous ask of its own, the synchronous one runs on the pool.
    static int32_t AskOnPool(T& session, const Request& request, Completion& done) noexcept {
        KeptRequest kept = request.Keep();
        if (!kept) {
            return kCodes.noMemory;
        }
        const int32_t code = Pool::Run(done, [&session, kept = std::move(kept)](Completion& owed) mutable {
            // The ask's result becomes the status of a response without answers.
            Response made;
            const int32_t result = AskInto(session, kept.view(), made);
            owed.Complete(result != 0 ? Response::Make(result) : std::move(made));
        });
        return code == KSVC_SDK_E_NO_THREAD   ? kCodes.noThread
               : code == KSVC_SDK_E_NO_MEMORY ? kCodes.noMemory
                                              : code;
    }

    static int32_t FreeResponse(ResponseRecord* response) noexcept {
        if (response == nullptr) {
            return kCodes.invalidArgument;
        }
        Response::Free(response);
        return 0;
    }

    static const char* Text(int32_t code) noexcept {
        if constexpr (detail::HasText<T>::value) {
            KSVC_TRY_ {
                if (const char* made = T::Text(code)) {
                    return made;
                }
            }
            KSVC_CATCH_ALL_()
        }
        if constexpr (detail::HasTexts<T>::value) {
            for (const CodeText& entry : T::kTexts) {
                if (entry.code == code && entry.text != nullptr) {
                    return entry.text;
                }
            }
        }
        const char* sdk = detail::SdkText(code);
        return sdk != nullptr ? sdk : "unknown code";
    }

    static int32_t SetOption(SessionHandle handle, intptr_t option, intptr_t value, intptr_t extra) noexcept {
        KSVC_TRY_ {
            if (handle != 0) {
                const detail::SessionRef session(detail::Shared::Find(handle));
                if (!session) {
                    return kCodes.badHandle;
                }
                if (option == KSVELION_OPTION_STOP) {
                    return Stop();
                }
                if constexpr (detail::HasSetOption<T>::value) {
                    return Of(session.get()).SetOption(option, value, extra);
                }
                return kCodes.unknownOption;
            }
            if (option == KSVELION_OPTION_STOP) {
                return Stop();
            }
            if constexpr (detail::HasSetLibraryOption<T>::value) {
                return T::SetLibraryOption(option, value, extra);
            }
            return kCodes.unknownOption;
        }
        KSVC_CATCH_(KSVC_SDK_E_FAILED)
    }

    static int32_t GetOption(SessionHandle handle, intptr_t option, intptr_t* value) noexcept {
        if (value == nullptr) {
            return kCodes.invalidArgument;
        }
        KSVC_TRY_ {
            if (handle != 0) {
                const detail::SessionRef session(detail::Shared::Find(handle));
                if (!session) {
                    return kCodes.badHandle;
                }
                if constexpr (detail::HasGetOption<T>::value) {
                    return Of(session.get()).GetOption(option, *value);
                }
                return kCodes.unknownOption;
            }
            if constexpr (detail::HasGetLibraryOption<T>::value) {
                return T::GetLibraryOption(option, *value);
            }
            return kCodes.unknownOption;
        }
        KSVC_CATCH_(KSVC_SDK_E_FAILED)
    }

    // Option 8: the library's own work first, then every accepted ask, then the workers.
    static int32_t Stop() noexcept {
        if (detail::Inside::Contains(CurrentThreadId())) {
            return kCodes.inCompletion;
        }
        std::lock_guard lifecycle(detail::Shared::Lifecycle());
        if constexpr (detail::HasStop<T>::value) {
            KSVC_TRY_ {
                T::Stop();
            }
            KSVC_CATCH_ALL_()
        }
        detail::Runtime* runtime = nullptr;
        {
            std::shared_lock lock(detail::Shared::Lock());
            runtime = detail::Shared::Current();
            if (runtime != nullptr) {
                runtime->Ref();
            }
        }
        if (runtime != nullptr) {
            detail::Waiting::Until([&] { return runtime->pending.load(std::memory_order_seq_cst) == 0; });
            runtime->pool.Stop();
            runtime->Unref();
            detail::Shared::RetireIfUnused();
        }
        return 0;
    }
};

}  // namespace KSVC_HIDDEN_

// The nine entry points of class T's library, with C linkage. Write it once, at namespace scope
// of one source file of the library.
#define KSVC_DECLARE_ENTRY_(name, result, parameters) KSVC_EXPORT result name parameters;
#define KSVC_LIBRARY(T)                                                                               \
    extern "C" {                                                                                      \
    KSVELION_ENTRY_POINTS(KSVC_DECLARE_ENTRY_)                                                        \
    KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {                                        \
        return ::ksvc::Library<T>::Init(handle);                                                      \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {                                       \
        return ::ksvc::Library<T>::Uninit(handle);                                                    \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {      \
        return ::ksvc::Library<T>::Push(handle, request);                                             \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,              \
                                     ResponseRecord** response) {                                     \
        return ::ksvc::Library<T>::Ask(handle, request, response);                                    \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,        \
                                           KsCompletion completion, void* context) {                  \
        return ::ksvc::Library<T>::AskAsync(handle, request, completion, context);                    \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {                            \
        return ::ksvc::Library<T>::FreeResponse(response);                                            \
    }                                                                                                 \
    KSVC_EXPORT const char* ksvelion_text(int32_t code) {                                             \
        return ::ksvc::Library<T>::Text(code);                                                        \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,    \
                                            intptr_t extra) {                                         \
        return ::ksvc::Library<T>::SetOption(handle, option, value, extra);                           \
    }                                                                                                 \
    KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) { \
        return ::ksvc::Library<T>::GetOption(handle, option, value);                                  \
    }                                                                                                 \
    }

#endif /* KSCLOUD_KSVC_HPP */
