// The body of a batch ask, and of its answer: a count, then each item with its length, all
// numbers 32-bit unsigned big-endian:
//
//     count | length 0 | bytes 0 | length 1 | bytes 1 | ...
//
// An answer holds as many items as the ask had questions, in the same order. The length
// 0xFFFFFFFF (with no bytes) in an answer says "not found": that answer is empty and the
// response's status is "not found".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksvchttp {

inline constexpr uint32_t kBatchNotFound = 0xFFFFFFFF;

std::string EncodeBatch(const std::vector<std::string_view>& items);

struct BatchAnswer {
    std::vector<std::string_view> items;  // into the decoded body
    bool anyNotFound = false;
};

// The items of an answer body, which must hold exactly expected of them and nothing after the
// last; nullopt when it does not.
std::optional<BatchAnswer> DecodeBatchAnswer(std::string_view body, std::size_t expected);

}  // namespace ksvchttp
