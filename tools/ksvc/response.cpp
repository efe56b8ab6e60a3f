#include "response.h"

#include <cstdlib>
#include <cstring>

#include "counters.h"

namespace ksvc {

namespace {

// The block: the record, then (two or more answers) the pointer and length arrays, then the
// answer bytes. The arrays follow the 24-byte record, so they are 8-byte aligned.
constexpr std::size_t kArraysOffset = sizeof(ResponseRecord);

}  // namespace

ResponseRecord* MakeResponse(int32_t status, const std::vector<std::string_view>& answers) noexcept {
    const std::size_t count = answers.size();
    const bool arrays = count >= 2;
    const std::size_t bytesOffset =
        kArraysOffset + (arrays ? count * (sizeof(const void*) + sizeof(uint32_t)) : 0);
    std::size_t size = bytesOffset;
    for (const std::string_view answer : answers) {
        size += answer.size();
    }
    // One spare byte keeps the pointer of an empty last answer inside the block.
    auto* block = static_cast<unsigned char*>(std::malloc(size + 1));
    if (block == nullptr) {
        return nullptr;
    }
    auto* response = new (block) ResponseRecord{};
    response->status = status;
    // A lone answer's pointer and length go into the record itself: they are kept here until
    // then, and the arrays in the block are only for two or more.
    const void* onlyPointer = nullptr;
    uint32_t onlyLength = 0;
    auto* pointers = arrays ? reinterpret_cast<const void**>(block + kArraysOffset) : &onlyPointer;
    auto* lengths = arrays ? reinterpret_cast<uint32_t*>(block + kArraysOffset + count * sizeof(const void*))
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
    KsResponseSetItems(response, static_cast<int32_t>(count), pointers, lengths);
    Counters::responsesOut.fetch_add(1, std::memory_order_relaxed);
    return response;
}

void FreeResponse(ResponseRecord* response) noexcept {
    response->~ResponseRecord();
    std::free(response);
    Counters::responsesFreed.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ksvc
