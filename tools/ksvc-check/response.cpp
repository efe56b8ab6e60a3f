/*
 * Turns a response record into a ResponseCopy that owns its bytes, and puts it into words for
 * reports. CopyResponse goes from the header to the count, then to the pointers and lengths, and
 * last to the bytes, and it stops at the first stage that does not hold, with the reason in
 * problem. Summary works from the copy alone, so it does not need the record any more.
 */
#include "response.h"

#include <cstdio>
#include <cstring>

namespace kscheck {

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

ResponseCopy CopyResponse(const ResponseRecord* response, bool readAnswers) {
    ResponseCopy copy;
    std::memcpy(copy.header.data(), response, sizeof(ResponseRecord));
    copy.status = response->status;
    copy.count = response->count;
    // A count of 0 or less gives no answers: data and lengths are not read.
    if (copy.count <= 0 || !readAnswers) {
        return copy;
    }
    // Judged before a pointer is followed: two or more answers come through two arrays.
    if (copy.count > kMaxAnswers) {
        copy.wellFormed = false;
        copy.problem = "count " + std::to_string(copy.count) + " is not a sane number of answers";
        return copy;
    }
    // A count of 1 is exempt because that answer is given inline, where a null data pointer simply
    // means a null answer.
    if (copy.count > 1 && (response->data == nullptr || response->lengths == 0)) {
        copy.wellFormed = false;
        copy.problem = "count " + std::to_string(copy.count) + " but " +
                       (response->data == nullptr ? "data" : "lengths") +
                       " is null (two or more answers are given through two arrays)";
        return copy;
    }
    // The count is between 1 and kMaxAnswers (1048576) by now, which bounds both allocations and
    // makes the cast sound.
    std::vector<const uint8_t*> pointers(static_cast<std::size_t>(copy.count));
    std::vector<uint32_t> lengths(pointers.size());
    for (int32_t i = 0; i < copy.count; ++i) {
        KsResponseItem(response, i, &pointers[static_cast<std::size_t>(i)],
                       &lengths[static_cast<std::size_t>(i)]);
    }
    // All lengths are judged before any bytes are copied, so a response refused here leaves
    // answers empty. Exactly 268435456 bytes still passes; one more does not.
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] > kMaxAnswerBytes) {
            copy.wellFormed = false;
            copy.problem = "answer " + std::to_string(i) + " claims " + std::to_string(lengths[i]) +
                           " bytes at " + Hex(reinterpret_cast<uintptr_t>(pointers[i])) +
                           ", not a sane length";
            return copy;
        }
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // A null answer reaches the host as it is; its length is not a promise of bytes.
        copy.nullAnswers.push_back(pointers[i] == nullptr);
        copy.answers.emplace_back(pointers[i] == nullptr
                                      ? std::string()
                                      : std::string(reinterpret_cast<const char*>(pointers[i]), lengths[i]));
    }
    return copy;
}

std::string Summary(const ResponseCopy& copy) {
    std::string text = "status " + std::to_string(copy.status) + ", " + std::to_string(copy.count) +
                       (copy.count == 1 ? " answer" : " answers");
    // A copy with status 0 and answers "abc" and null reads "status 0, 2 answers (3 bytes, null)".
    // When no answers were copied, only the status and the count are given.
    if (!copy.answers.empty()) {
        text += " (";
        for (std::size_t i = 0; i < copy.answers.size(); ++i) {
            text += (i > 0 ? ", " : "") + (copy.nullAnswers[i]
                                               ? std::string("null")
                                               : std::to_string(copy.answers[i].size()) + " bytes");
        }
        text += ")";
    }
    return text;
}

}  // namespace kscheck
