// HexPreview and the request and response traces on arbitrary records, every line of the trace
// compared with a model of it: bounded previews of exact length, the line format, control
// characters of the service name escaped, the length limit of a log line and its truncation
// mark.
//
// Input: a byte of choices (bit 0: a response rather than a request; bit 1: a null service
// name; bit 2: the emit rule fails, in the way bits 3 and 4 pick); for a request the service
// name (up to a 0 byte), the timeout (four bytes) and the number of questions (a byte, modulo
// 9); for a response the status (four bytes) and the number of answers (a signed byte, modulo 9
// when not negative); then per item a byte of flags (bit 0: a null byte pointer) and its
// length (two bytes, or four with a null pointer), followed by its bytes, repeated when the
// input ends first. The whole input is also previewed as one block.
//
// Every item is a heap block of exactly its length, and so are the two arrays of the array
// form, so a read past any of them is AddressSanitizer's to report. When the emit rule fails
// the blocks are freed before the trace runs: a trace that still read them would be a use
// after free.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "log/dump_log.h"
#include "log_scope.h"
#include "reference_text.h"
#include "session/trace.h"
#include "support.h"

namespace {

using ks::fuzz::FuzzInput;

constexpr const char16_t* kPrefix = ks::test::kLogPrefix;
constexpr std::size_t kMaxItems = 8;

// A text argument as the log writes it: control characters (C0, DEL, C1) escaped, so that a
// service name never ends its line.
std::u16string Escaped(const std::u16string& text) {
    std::u16string out;
    for (const char16_t unit : text) {
        if (unit == u'\t' || unit == u'\n' || unit == u'\r') {
            out += unit == u'\t' ? u"\\t" : unit == u'\n' ? u"\\n" : u"\\r";
        } else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            static constexpr char16_t kDigits[] = u"0123456789abcdef";
            out += u"\\x";
            out += kDigits[unit >> 4];
            out += kDigits[unit & 0xF];
        } else {
            out += unit;
        }
    }
    return out;
}

std::string ReferencePreview(const uint8_t* bytes, uint32_t size) {
    if (bytes == nullptr) {
        return " $null ";
    }
    std::string text;
    auto add = [&](uint32_t i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
        text += hex;
    };
    if (size <= 22) {
        for (uint32_t i = 0; i < size; ++i) {
            add(i);
        }
    } else {
        for (uint32_t i = 0; i < 10; ++i) {
            add(i);
        }
        text += " ... ";
        for (uint32_t i = size - 11; i < size; ++i) {
            add(i);
        }
    }
    return text;
}

void CheckPreview(const uint8_t* bytes, uint32_t size) {
    const ks::HexText preview = ks::HexPreview(bytes, size);
    const std::string expected = ReferencePreview(bytes, size);
    KS_FUZZ_CHECK(preview.length <= ks::HexText::kMaxLength);
    KS_FUZZ_CHECK(preview.length == expected.size());
    KS_FUZZ_CHECK(std::strlen(preview.text) == preview.length);
    KS_FUZZ_CHECK(expected == preview.text);
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The length field is "%4d": lengths of 2^31 and more print as negative numbers.
std::string RightAligned4(uint32_t value) {
    std::string text = std::to_string(static_cast<int32_t>(value));
    return text.size() < 4 ? std::string(4 - text.size(), ' ') + text : text;
}

// One log line as the file and the console get it: tag, prefix, text, cut to 254 units with
// the mark, in UTF-8.
std::string LogLine(const std::u16string& text) {
    std::u16string line = u"[----------] " + std::u16string(kPrefix) + u" " + text;
    if (line.size() > ks::kLineLength) {
        line.resize(ks::kLineKept);
        line += ks::kTruncationMark;
    }
    return ks::fuzz::ReferenceUtf16ToUtf8(line) + "\n";
}

struct Item {
    std::unique_ptr<uint8_t[]> storage;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

Item ReadItem(FuzzInput& in) {
    Item item;
    const bool null = (in.Byte() & 1) != 0;
    if (null) {
        item.length = in.U32();  // any length: a null block is never read
        return item;
    }
    item.length = in.U16() % 2048;
    item.storage.reset(new uint8_t[item.length]);
    const std::span<const uint8_t> given = in.Bytes(item.length);
    for (uint32_t i = 0; i < item.length; ++i) {
        item.storage[i] = given.empty() ? static_cast<uint8_t>(0xA5 ^ i) : given[i % given.size()];
    }
    item.bytes = item.storage.get();
    return item;
}

// The records' two forms: the one item inline, or arrays of exactly count entries.
struct Items {
    std::vector<Item> items;
    std::unique_ptr<const void*[]> pointers;
    std::unique_ptr<uint32_t[]> lengths;

    void Lay(const void*& data, uintptr_t& lengthField) {
        data = nullptr;
        lengthField = 0;
        if (items.size() == 1) {
            data = items[0].bytes;
            lengthField = items[0].length;
        } else if (items.size() > 1) {
            pointers.reset(new const void*[items.size()]);
            lengths.reset(new uint32_t[items.size()]);
            for (std::size_t i = 0; i < items.size(); ++i) {
                pointers[i] = items[i].bytes;
                lengths[i] = items[i].length;
            }
            data = pointers.get();
            lengthField = reinterpret_cast<uintptr_t>(lengths.get());
        }
    }

    std::string Lines(const char16_t* tag) const {
        std::string lines;
        for (const Item& item : items) {
            lines += LogLine(u"    <" + std::u16string(tag) + u" " + Widen(RightAligned4(item.length)) +
                             u">" + Widen(ReferencePreview(item.bytes, item.length)) + u"</" + tag + u">");
        }
        return lines;
    }

    void Free() {
        items.clear();
        pointers.reset();
        lengths.reset();
    }
};

// The log on the console for the whole run; never destroyed, so no report line ends the run.
ks::test::LogScope* g_log = nullptr;

// Makes the emit rule fail in one of its three ways; true when that destroyed the log (which
// writes its report line).
bool RuleOff(uint8_t how) {
    const auto way = static_cast<ks::test::RuleOff>(how % 3);
    g_log->Off(way, true);
    return way == ks::test::RuleOff::kNoLog;
}

// Makes the emit rule hold again.
void RuleOn() {
    g_log->On();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_log = new ks::test::LogScope(ks::kDumpConsole, {}, kPrefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CheckPreview(size != 0 ? data : nullptr, static_cast<uint32_t>(size));

    FuzzInput in(data, size);
    const uint8_t choices = in.Byte();
    const bool response = (choices & 1) != 0;
    const bool nullService = (choices & 2) != 0;
    const bool ruleOff = (choices & 4) != 0;

    RequestRecord request{};
    ResponseRecord answer{};
    std::string service;
    Items items;
    std::string expected;
    if (!response) {
        service = in.Text(400);
        request.service = nullService ? nullptr : service.c_str();
        request.timeout = static_cast<int32_t>(in.U32());
        request.count = in.Byte() % (kMaxItems + 1);
        for (uint32_t i = 0; i < request.count; ++i) {
            items.items.push_back(ReadItem(in));
        }
        items.Lay(request.data, request.lengths);
        const std::u16string serviceText =
            nullService
                ? u"$null"
                : Escaped(ks::fuzz::ReferenceUtf8ToUtf16(service, ks::fuzz::Utf8Rule::kMaximalSubpart));
        expected = LogLine(u"<request>") + LogLine(u"    <service>" + serviceText + u"</service>") +
                   LogLine(u"    <timeout>" + Widen(std::to_string(request.timeout)) + u"</timeout>") +
                   LogLine(u"    <questions>" + Widen(std::to_string(request.count)) + u"</questions>") +
                   items.Lines(u"question") + LogLine(u"</request>");
    } else {
        answer.status = static_cast<int32_t>(in.U32());
        const auto count = static_cast<int8_t>(in.Byte());
        answer.count = count < 0 ? count : count % static_cast<int32_t>(kMaxItems + 1);
        for (int32_t i = 0; i < answer.count; ++i) {
            items.items.push_back(ReadItem(in));
        }
        items.Lay(answer.data, answer.lengths);
        expected = LogLine(u"<response>") +
                   LogLine(u"    <status>" + Widen(std::to_string(answer.status)) + u"</status>") +
                   LogLine(u"    <answers>" + Widen(std::to_string(answer.count)) + u"</answers>") +
                   items.Lines(u"answer") + LogLine(u"</response>");
    }

    ks::fuzz::StdoutCapture capture;
    capture.Begin();
    if (ruleOff) {
        items.Free();
        // Destroying the log writes its report line, the last line it ever writes; this process
        // prints at level 5 only, which counts neither errors nor warnings.
        expected = RuleOff(choices >> 3) ? LogLine(u"report - 0 error(s), 0 warning(s)") : "";
    }
    if (response) {
        ks::TraceResponse(answer);
    } else {
        ks::TraceRequest(request);
    }
    const std::string written = capture.End();
    RuleOn();

    if (written != expected) {
        std::fprintf(stderr, "trace written:\n%s\ntrace expected:\n%s\n", written.c_str(), expected.c_str());
    }
    KS_FUZZ_CHECK(written == expected);
    return 0;
}
