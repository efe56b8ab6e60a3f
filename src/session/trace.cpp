#include "session/trace.h"

#include <cstring>

#include "log/dump_log.h"

namespace ks {
namespace {

// Bytes shown in full up to this size; beyond it, kHead bytes, the separator and kTail bytes.
constexpr uint32_t kFullPreview = 22;
constexpr uint32_t kHead = 10;
constexpr uint32_t kTail = 11;

void Append(HexText& out, const char* text, std::size_t length) noexcept {
    std::memcpy(out.text + out.length, text, length);
    out.length += length;
}

void AppendByte(HexText& out, uint8_t value) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char text[3] = {' ', kDigits[value >> 4], kDigits[value & 0x0f]};
    Append(out, text, sizeof text);
}

// Writes one line per item of the record, item i read with the header's accessor for its kind
// of record. Each line is under the emit rule, and neither the item nor its bytes are read when
// the line is skipped.
template <class Record, class Index>
void TraceItems(LogFormat format, const Record& record, Index count,
                bool (*item)(const Record*, Index, const uint8_t**, uint32_t*)) noexcept {
    for (Index i = 0; i < count; ++i) {
        if (!EmitRule()) {
            continue;
        }
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!ItemArraysMissing(record)) {
            item(&record, i, &bytes, &length);
        }
        const HexText preview = HexPreview(bytes, length);
        // The length field is a plain %4d, as the counts of the trace are: a length of 2^31 or
        // more reads as the signed value of its 32 bits.
        Log(LogLevel::kTrace, format, static_cast<int32_t>(length), preview.text);
    }
}

}  // namespace

HexText HexPreview(const void* bytes, uint32_t size) noexcept {
    HexText out{};
    if (bytes == nullptr) {
        Append(out, " $null ", 7);
    } else {
        const auto* p = static_cast<const uint8_t*>(bytes);
        if (size <= kFullPreview) {
            for (uint32_t i = 0; i < size; ++i) {
                AppendByte(out, p[i]);
            }
        } else {
            for (uint32_t i = 0; i < kHead; ++i) {
                AppendByte(out, p[i]);
            }
            Append(out, " ... ", 5);
            for (uint32_t i = size - kTail; i < size; ++i) {
                AppendByte(out, p[i]);
            }
        }
    }
    out.text[out.length] = '\0';
    return out;
}

void TraceRequest(const RequestRecord& record) noexcept {
    Log(LogLevel::kTrace, u"<request>");
    Log(LogLevel::kTrace, u"    <service>%hs</service>",
        record.service != nullptr ? record.service : "$null");
    Log(LogLevel::kTrace, u"    <timeout>%d</timeout>", record.timeout);
    Log(LogLevel::kTrace, u"    <questions>%d</questions>", record.count);
    TraceItems(u"    <question %4d>%hs</question>", record, record.count, &KsRequestItem);
    Log(LogLevel::kTrace, u"</request>");
}

void TraceResponse(const ResponseRecord& record) noexcept {
    Log(LogLevel::kTrace, u"<response>");
    Log(LogLevel::kTrace, u"    <status>%d</status>", record.status);
    Log(LogLevel::kTrace, u"    <answers>%d</answers>", record.count);
    // A negative count is read as no answers: nothing outside the record's arrays is touched.
    TraceItems(u"    <answer %4d>%hs</answer>", record, record.count, &KsResponseItem);
    Log(LogLevel::kTrace, u"</response>");
}

}  // namespace ks
