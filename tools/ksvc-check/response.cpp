#include "response.h"

#include <cstring>

namespace kscheck {

namespace {

std::string Hex(uintptr_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

}  // namespace

ResponseCopy CopyResponse(const ResponseRecord* response, bool readAnswers) {
    ResponseCopy copy;
    std::memcpy(copy.header.data(), response, sizeof(ResponseRecord));
    copy.status = response->status;
    copy.count = response->count;
    // A count of 0 or less gives no answers: data and lengths are not read.
    if (copy.count <= 0 || !readAnswers) {
        return copy;
    }
    std::vector<const void*> pointers;
    std::vector<uint32_t> lengths;
    if (copy.count == 1) {
        pointers.push_back(response->data);
        lengths.push_back(static_cast<uint32_t>(response->lengths & 0xFFFFFFFFu));
    } else if (copy.count > kMaxAnswers) {
        copy.wellFormed = false;
        copy.problem = "count " + std::to_string(copy.count) + " is not a sane number of answers";
        return copy;
    } else if (response->data == nullptr || response->lengths == 0) {
        copy.wellFormed = false;
        copy.problem = "count " + std::to_string(copy.count) + " but " +
                       (response->data == nullptr ? "data" : "lengths") +
                       " is null (two or more answers are given through two arrays)";
        return copy;
    } else {
        const auto* array = static_cast<const void* const*>(response->data);
        const auto* sizes = reinterpret_cast<const uint32_t*>(response->lengths);
        pointers.assign(array, array + copy.count);
        lengths.assign(sizes, sizes + copy.count);
    }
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
                                      : std::string(static_cast<const char*>(pointers[i]), lengths[i]));
    }
    return copy;
}

std::string Summary(const ResponseCopy& copy) {
    std::string text = "status " + std::to_string(copy.status) + ", " + std::to_string(copy.count) +
                       (copy.count == 1 ? " answer" : " answers");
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
