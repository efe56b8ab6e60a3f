// The request and response trace: XML-like level-5 lines with short hexadecimal previews of
// the question and answer bytes.
#pragma once

#include <kscloud/kscloud.h>

#include <cstddef>
#include <cstdint>

namespace ks {

// A preview is at most 68 characters whatever the size of the bytes, so it lives in a fixed
// buffer of its own and costs no allocation.
struct HexText {
    static constexpr std::size_t kMaxLength = 68;
    char text[kMaxLength + 1];
    std::size_t length;
};

// " $null " for null bytes; nothing for none; " %02x" per byte up to 22 bytes; beyond that the
// first 10 bytes, " ... " and the last 11.
HexText HexPreview(const void* bytes, uint32_t size) noexcept;

// A record of two or more items holds its items in two arrays. One without them breaks the
// contract, yet costs the host nothing: its items read as null, never through a null array.
template <class Record>
bool ItemArraysMissing(const Record& record) noexcept {
    return record.count >= 2 && (record.data == nullptr || record.lengths == 0);
}

// Write the record to the log, one line at a time, each under the emit rule. The records are
// only read.
void TraceRequest(const RequestRecord& record) noexcept;
void TraceResponse(const ResponseRecord& record) noexcept;

}  // namespace ks
