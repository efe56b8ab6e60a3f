/*
 * Writes the outcome of an ask to standard output, status first and then the answers, each with
 * its length, its text if readable and a hex dump. The number of answers is found by asking the
 * session for rising indexes until one is not confirmed. Nothing here frees the response or the
 * data it points to; both are just read.
 */
#include "output.h"

#include <cstdio>

#include "text.h"

namespace kshost {

namespace {

// Long answers are dumped up to this many bytes; the rest is counted.
constexpr uint32_t kDumpLimit = 4096;

void PrintHexDump(const uint8_t* data, uint32_t length) {
    // An answer of 5000 bytes shows 4096 and reports 904 more.
    const uint32_t shown = length < kDumpLimit ? length : kDumpLimit;
    for (uint32_t line = 0; line < shown; line += 16) {
        std::printf("    %04x ", line);
        std::string ascii;
        // Runs to 16 even on a short last row and pads it with blanks, so the text column stays
        // aligned: 20 bytes give a second row of 4 values and 12 gaps.
        for (uint32_t i = line; i < line + 16; ++i) {
            if (i < shown) {
                std::printf(" %02x", data[i]);
                ascii.push_back(data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '.');
            } else {
                std::printf("   ");
            }
        }
        std::printf("  |%s|\n", ascii.c_str());
    }
    if (shown < length) {
        std::printf("    ... %u more bytes\n", length - shown);
    }
}

}  // namespace

std::string DescribeAskCode(int32_t code, const ClientLibrary& library) {
    switch (code) {
        case KS_ASK_UNBOUND:
            return "-1 (the session is not bound to a client library)";
        case KS_ASK_NO_RESPONSE_ADDRESS:
            return "-2 (no address for the response)";
        case KS_ASK_NO_RECORD:
            return "-3 (no record could be made from the request)";
        default:
            break;
    }
    const std::string text = library.Text(code);
    return text.empty() ? std::to_string(code) : std::to_string(code) + " (" + text + ")";
}

void PrintResponse(IVelion& session, const ResponseRecord* response, const ClientLibrary& library) {
    const int32_t status = session.GetStatus(response);
    const std::string text = library.Text(status);
    // The temporary string lives until the whole printf statement ends, so its c_str() is still
    // valid when printed.
    std::printf("status %d%s\n", status, text.empty() ? "" : (" (" + text + ")").c_str());
    int32_t count = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // A return equal to the index means there is an answer at that place. This first pass only
    // counts, so that the total can be printed ahead of the answers; a mismatch at index 0 gives
    // "answers 0".
    while (session.GetAnswer(response, count, &data, &length) == count) {
        ++count;
    }
    std::printf("answers %d\n", count);
    for (int32_t index = 0; index < count; ++index) {
        session.GetAnswer(response, index, &data, &length);
        std::printf("answer %d: %u bytes", index, length);
        // Null data is reported as such, while an empty answer with a valid pointer shows just its
        // 0 bytes.
        if (data == nullptr || length == 0) {
            std::printf(data == nullptr ? ", no data\n" : "\n");
            continue;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(data), length);
        if (const std::optional<AnswerText> readable = ReadAsText(bytes)) {
            std::printf(", %s \"%s\"", readable->wide ? "wide text" : "text", readable->utf8.c_str());
        }
        std::printf("\n");
        PrintHexDump(data, length);
    }
}

}  // namespace kshost
