#include "session/request.h"

#include <cstring>
#include <limits>
#include <memory>

#include "session/trace.h"
#include "session/utf8.h"
#include "session/velion.h"
#include "support/boundary.h"

namespace ks {

void FillRequestArrays(const Request& request, RequestRecord& record) {
    const std::size_t count = request._questions.size();
    // Should the second array not be had, the first goes with the exception.
    auto data = std::make_unique_for_overwrite<const void*[]>(count);
    auto lengths = std::make_unique_for_overwrite<uint32_t[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = request._questions[i]._pData.get();
        lengths[i] = request._questions[i]._cbSize;
    }
    // Adding a question refuses a count past 32 bits.
    KsRequestSetItems(&record, static_cast<uint32_t>(count), data.release(), lengths.release());
}

void FreeRequestArrays(RequestRecord& record) noexcept {
    delete[] const_cast<const void**>(static_cast<const void* const*>(record.data));
    delete[] reinterpret_cast<uint32_t*>(record.lengths);
}

KsRequest* Velion::CreateRequest() noexcept {
    return Guarded<KsRequest*>(nullptr, [&] { return ToHandle(new Request(this)); });
}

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
        const std::string utf8 = ToUtf8(KsUtf16Text(service));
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
        auto& questions = ToRequest(request)->_questions;
        // The record counts questions in 32 bits.
        if (questions.size() >= std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        Question question;
        question._pData = std::make_unique_for_overwrite<uint8_t[]>(length);
        std::memcpy(question._pData.get(), data, length);
        question._cbSize = length;
        questions.push_back(std::move(question));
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
