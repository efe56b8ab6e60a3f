// What the host fills in before asking, and its borrowed form for the client library.
#pragma once

#include <kscloud/kscloud.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ks {

class Velion;

// One question: a private copy of the host's bytes, never empty.
struct Question {
    std::unique_ptr<uint8_t[]> _pData;
    uint32_t _cbSize = 0;
};

// The two arrays a record of two or more questions points at: item i is question i's bytes
// and its length.
struct RequestArrays {
    std::vector<const void*> items;
    std::vector<uint32_t> lengths;
};

// The host sees a request only as an opaque KsRequest pointer. Used by one thread at a time.
struct Request {
    explicit Request(Velion* owner) noexcept : _pOwner(owner) {}

    // The session that created it; the completion of an asynchronous ask works through it.
    Velion* _pOwner;
    std::string _service;  // narrow (UTF-8) text
    int32_t _timeout = 2000;
    std::vector<Question> _questions;  // only ever appended to
    // Kept as questions are added, so that an ask lends them to its record and builds nothing,
    // whatever the number of questions.
    RequestArrays _arrays;
    // Arrays that an asynchronous library call may still read, replaced by a question added
    // meanwhile (from the completion); freed once no call can read them.
    std::vector<RequestArrays> _retired;
    AnswerCallback _pfnCallback = nullptr;
    void* _pContext = nullptr;
    // The owner's hold, and one for each asynchronous library call still running on the
    // request: the library may read the record to the end of its call even when the
    // completion, and with it the request's destruction, ran before the call returned.
    std::atomic<uint32_t> _holds{1};
};

// Takes a hold on request for an asynchronous library call, which only the request's owner
// starts. While the owner's hold is the only one nobody else can change the count: every call
// that took a hold has given it back (the acquire orders their reads of the record before what
// follows). A store then does what the increment does without its cost, leaving one
// read-modify-write to the ask.
inline void TakeHold(Request* request) noexcept {
    if (request->_holds.load(std::memory_order_acquire) == 1) {
        request->_holds.store(2, std::memory_order_relaxed);
    } else {
        request->_holds.fetch_add(1, std::memory_order_relaxed);
    }
}

// Gives up one hold on request; the last hold frees it. A request nobody else holds is freed
// without a read-modify-write, so a request that is never asked asynchronously costs nothing.
inline void LetGo(Request* request) noexcept {
    // The caller's hold being the only one, nobody can take another: holds are taken only by
    // asks, which only the request's owner starts.
    if (request->_holds.load(std::memory_order_acquire) == 1 ||
        request->_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete request;
    }
}

inline Request* ToRequest(KsRequest* handle) noexcept {
    return reinterpret_cast<Request*>(handle);
}
inline KsRequest* ToHandle(Request* request) noexcept {
    return reinterpret_cast<KsRequest*>(request);
}

// Zeroes record and fills it from request, borrowing the request's text and arrays: one
// question inline, two or more through the request's two arrays. False for a null request.
// The request must stay unchanged while the record is in use. Inline: with a library that does
// little, a call more or less is a good part of what an ask costs.
inline bool FillRequestRecord(const Request* request, RequestRecord& record) noexcept {
    record = RequestRecord{};
    if (request == nullptr) {
        return false;
    }
    record.service = request->_service.c_str();
    record.timeout = request->_timeout;
    // Adding a question refuses a count past 32 bits.
    const RequestArrays& arrays = request->_arrays;
    KsRequestSetItems(&record, static_cast<uint32_t>(arrays.items.size()), arrays.items.data(),
                      arrays.lengths.data());
    return true;
}

}  // namespace ks
