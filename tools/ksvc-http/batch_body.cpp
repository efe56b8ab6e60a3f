#include "batch_body.h"

namespace ksvchttp {

namespace {

void PutU32(std::string& out, uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

bool GetU32(std::string_view& in, uint32_t& value) {
    if (in.size() < 4) {
        return false;
    }
    value = static_cast<uint32_t>(static_cast<unsigned char>(in[0])) << 24 |
            static_cast<uint32_t>(static_cast<unsigned char>(in[1])) << 16 |
            static_cast<uint32_t>(static_cast<unsigned char>(in[2])) << 8 |
            static_cast<uint32_t>(static_cast<unsigned char>(in[3]));
    in.remove_prefix(4);
    return true;
}

}  // namespace

std::string EncodeBatch(const std::vector<std::string_view>& items) {
    std::size_t size = 4;
    for (const std::string_view item : items) {
        size += 4 + item.size();
    }
    std::string body;
    body.reserve(size);
    PutU32(body, static_cast<uint32_t>(items.size()));
    for (const std::string_view item : items) {
        PutU32(body, static_cast<uint32_t>(item.size()));
        body += item;
    }
    return body;
}

std::optional<BatchAnswer> DecodeBatchAnswer(std::string_view body, std::size_t expected) {
    uint32_t count = 0;
    if (!GetU32(body, count) || count != expected) {
        return std::nullopt;
    }
    BatchAnswer answer;
    // Each item takes at least its four length bytes, so a count the body cannot hold is
    // refused before anything is reserved for it.
    if (count > body.size() / 4) {
        return std::nullopt;
    }
    answer.items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!GetU32(body, length)) {
            return std::nullopt;
        }
        if (length == kBatchNotFound) {
            answer.anyNotFound = true;
            answer.items.emplace_back();
            continue;
        }
        if (length > body.size()) {
            return std::nullopt;
        }
        answer.items.push_back(body.substr(0, length));
        body.remove_prefix(length);
    }
    if (!body.empty()) {
        return std::nullopt;
    }
    return answer;
}

}  // namespace ksvchttp
