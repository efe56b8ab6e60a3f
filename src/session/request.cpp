#include "session/request.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/platform.h"
#include "session/trace.h"
#include "session/velion.h"
#include "support/boundary.h"

namespace ks {

namespace {

// Room for count elements, growing by doubling so that adding questions one by one stays linear.
template <class T>
void Reserve(std::vector<T>& vector, std::size_t count) {
    if (vector.capacity() < count) {
        vector.reserve(std::max(count, vector.capacity() * 2));
    }
}

}  // namespace

KsRequest* Velion::CreateRequest() noexcept {
    return Guarded<KsRequest*>(nullptr, [&] { return ToHandle(new Request(this)); });
}

// Gives up the owner's hold: a request on which an asynchronous call is still running is freed
// later, by that call's own LetGo.
void Velion::DestroyRequest(KsRequest* request) noexcept {
    Guarded([&] {
        if (request != nullptr) {
            LetGo(ToRequest(request));
        }
    });
}

void Velion::SetTimeout(KsRequest* request, int32_t timeout) noexcept {
    Guarded([&] {
        if (request != nullptr) {
            ToRequest(request)->_timeout = timeout;
        }
    });
}

void Velion::SetService(KsRequest* request, const char* service) noexcept {
    Guarded([&] {
        if (request != nullptr && service != nullptr) {
            ToRequest(request)->_service.assign(service);
        }
    });
}

void Velion::SetService(KsRequest* request, const KsWideChar* service) noexcept {
    Guarded([&] {
        if (service == nullptr) {
            return;
        }
        const std::string utf8 = platform::Utf8(KsUtf16Text(service));
        IVelion& self = *this;
        self.SetService(request, utf8.c_str());
    });
}

void Velion::SetCallback(KsRequest* request, AnswerCallback callback, void* context) noexcept {
    Guarded([&] {
        if (request != nullptr) {
            ToRequest(request)->_pfnCallback = callback;
            ToRequest(request)->_pContext = context;
        }
    });
}

bool Velion::AddQuestion(KsRequest* request, const void* data, uint32_t length) noexcept {
    return Guarded(false, [&] {
        if (request == nullptr || data == nullptr || length == 0) {
            return false;
        }
        Request& asked = *ToRequest(request);
        // The record counts questions in 32 bits.
        if (asked._questions.size() >= std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        Question question;
        question._pData = std::make_unique_for_overwrite<uint8_t[]>(length);
        std::memcpy(question._pData.get(), data, length);
        question._cbSize = length;
        // Everything that may fail comes first, so that a request short of memory is left as it
        // was.
        const std::size_t count = asked._questions.size() + 1;
        Reserve(asked._questions, count);
        if (asked._holds.load(std::memory_order_acquire) > 1) {
            // An asynchronous library call still reads the arrays its record borrowed (the
            // completion came first and added to the request): they stay as they are until the
            // request goes, and the request grows a copy.
            RequestArrays grown;
            Reserve(grown.items, count);
            Reserve(grown.lengths, count);
            grown.items = asked._arrays.items;
            grown.lengths = asked._arrays.lengths;
            Reserve(asked._retired, asked._retired.size() + 1);
            asked._retired.push_back(std::move(asked._arrays));
            asked._arrays = std::move(grown);
        } else {
            asked._retired.clear();
            Reserve(asked._arrays.items, count);
            Reserve(asked._arrays.lengths, count);
        }
        asked._arrays.items.push_back(question._pData.get());
        asked._arrays.lengths.push_back(length);
        asked._questions.push_back(std::move(question));
        return true;
    });
}

void Velion::AddQuestion(KsRequest* request, const char* text) noexcept {
    Guarded([&] {
        if (text == nullptr) {
            return;
        }
        // The question carries the terminating NUL; a text whose size does not fit the
        // question's 32-bit length is refused rather than stored short.
        const std::size_t bytes = std::strlen(text) + 1;
        if (bytes > std::numeric_limits<uint32_t>::max()) {
            return;
        }
        IVelion& self = *this;
        self.AddQuestion(request, static_cast<const void*>(text), static_cast<uint32_t>(bytes));
    });
}

void Velion::AddQuestion(KsRequest* request, const KsWideChar* text) noexcept {
    Guarded([&] {
        if (text == nullptr) {
            return;
        }
        // The UTF-16 units as they are, with the two-byte terminator.
        const std::size_t units = std::char_traits<char16_t>::length(KsUtf16Text(text)) + 1;
        // Dividing the limit keeps the multiplication below within 32 bits: up to 2147483647 units
        // pass, and "ab" makes 3 units, stored as 6 bytes.
        if (units > std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) {
            return;
        }
        IVelion& self = *this;
        self.AddQuestion(request, static_cast<const void*>(text),
                         static_cast<uint32_t>(units * sizeof(char16_t)));
    });
}

int32_t Velion::GetStatus(const ResponseRecord* response) noexcept {
    return Guarded(-1, [&] { return response != nullptr ? response->status : -1; });
}

int32_t Velion::GetAnswer(const ResponseRecord* response, int32_t index, const uint8_t** data,
                          uint32_t* length) noexcept {
    return Guarded(-1, [&] {
        if (response == nullptr || data == nullptr || length == nullptr) {
            return -1;
        }
        if (ItemArraysMissing(*response)) {
            *data = nullptr;
            *length = 0;
            return -1;
        }
        return KsResponseItem(response, index, data, length) ? index : -1;
    });
}

}  // namespace ks
