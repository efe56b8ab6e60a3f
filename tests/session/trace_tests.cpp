// The request and response trace, read back from the log file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "log_capture.h"
#include "session/trace.h"

namespace ks::test {
namespace {

std::string Preview(const void* bytes, uint32_t size) {
    const HexText preview = HexPreview(bytes, size);
    // The terminator must sit exactly at the reported length, so the text can be used either way.
    EXPECT_EQ(std::strlen(preview.text), preview.length);
    return std::string(preview.text, preview.length);
}

// The values wrap after 255, so byte 256 is 0 again. In short blocks each byte equals its own
// index, which makes a wrong offset easy to see.
std::vector<uint8_t> Counting(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

// Covers from up to but not including to. It is a separate, simpler way to the same text, so the
// expected values do not come from the code under test.
std::string HexOf(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// A null pointer wins over the size, so 1000 bytes at null are not read. A valid pointer with size
// 0 gives an empty text instead of the $null mark.
TEST(VelionTrace, HexPreviewShowsEveryByteUpToTwentyTwo) {
    const uint8_t ten = 10, top = 255;
    const std::vector<uint8_t> full = Counting(22);
    struct Case {
        const char* what;
        const void* bytes;
        uint32_t size;
        std::string preview;
    };
    const Case cases[] = {
        {"null", nullptr, 0, " $null "}, {"null with a size", nullptr, 1000, " $null "},
        {"none", &ten, 0, ""},           {"ten", &ten, 1, " 0a"},
        {"255", &top, 1, " ff"},         {"22 bytes", full.data(), 22, HexOf(full, 0, 22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Preview(c.bytes, c.size), c.preview);
    }
    // Three characters per byte, a blank and two digits: 22 * 3 = 66.
    EXPECT_EQ(Preview(full.data(), 22).size(), 66u);
}

TEST(VelionTrace, HexPreviewOfLongerBlocksShowsTenAtTheHeadAndElevenAtTheTail) {
    // 23 is the first size that is shortened. The larger ones show that the preview no longer
    // grows with the block.
    for (const std::size_t size : {23u, 24u, 100u, 70000u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = Counting(size);
        const std::string preview = Preview(bytes.data(), static_cast<uint32_t>(size));
        EXPECT_EQ(preview, HexOf(bytes, 0, 10) + " ... " + HexOf(bytes, size - 11, size));
        // 30 characters of head, 5 for the dots and 33 of tail make 68, whatever the size.
        EXPECT_EQ(preview.size(), HexText::kMaxLength);
    }
    // Spelled out once without the helper. Of the bytes 00 to 16 only 0a and 0b are left out, and
    // two blanks follow the dots: one ends the separator, the other begins the first tail byte.
    const std::vector<uint8_t> bytes = Counting(23);
    EXPECT_EQ(Preview(bytes.data(), 23),
              " 00 01 02 03 04 05 06 07 08 09 ...  0c 0d 0e 0f 10 11 12 13 14 15 16");
}

std::vector<std::string> Traced(const std::vector<std::string>& lines) {
    return Select(lines, kTraceLine);
}

TEST(VelionTrace, ARequestWithoutQuestionsIsFiveLines) {
    LogCapture log;
    const RequestRecord record{"svc.lookup", 2000, 0, nullptr, 0};
    TraceRequest(record);
    const std::vector<std::string> expected = {
        "<request>",
        "    <service>svc.lookup</service>",
        "    <timeout>2000</timeout>",
        "    <questions>0</questions>",
        "</request>",
    };
    const std::vector<std::string> lines = log.Finish();
    // Counts the unfiltered lines as well, because Traced picks out trace lines and would not show
    // a line of another kind.
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(Traced(lines), expected);
}

TEST(VelionTrace, RequestLines) {
    const uint8_t five[] = {1, 2, 3, 0x0a, 0xff};
    const std::vector<uint8_t> big = Counting(12345);
    // The two sizes on either side of the preview limit, placed in one request so that a full and
    // a shortened item follow each other.
    const std::vector<uint8_t> b22 = Counting(22), b23 = Counting(23);
    // With one question the record holds the data pointer and the length themselves. With more,
    // the pointer leads to an array of pointers and the last field carries the address of the
    // array of lengths.
    const void* two[] = {b22.data(), b23.data()};
    uint32_t twoLengths[] = {22, 23};

    struct Case {
        const char* what;
        RequestRecord record;
        std::vector<std::string> lines;
    };
    // The length is right-aligned in at least four columns: 5 gets three blanks, 22 gets two, and
    // 12345 pushes the bracket one column to the right. The tail of that block starts at 12345 -
    // 11 = 12334.
    const Case cases[] = {
        {"one question of 5 bytes, inline",
         {"s", -1, 1, five, 5},
         {"<request>", "    <service>s</service>", "    <timeout>-1</timeout>",
          "    <questions>1</questions>", "    <question    5> 01 02 03 0a ff</question>", "</request>"}},
        {"two questions through the arrays, in order",
         {"s", 0, 2, two, reinterpret_cast<uintptr_t>(twoLengths)},
         {"<request>", "    <service>s</service>", "    <timeout>0</timeout>", "    <questions>2</questions>",
          "    <question   22>" + HexOf(b22, 0, 22) + "</question>",
          "    <question   23>" + HexOf(b23, 0, 10) + " ... " + HexOf(b23, 12, 23) + "</question>",
          "</request>"}},
        {"a length of five digits widens the field",
         {"s", 0, 1, big.data(), 12345},
         {"<request>", "    <service>s</service>", "    <timeout>0</timeout>", "    <questions>1</questions>",
          "    <question 12345>" + HexOf(big, 0, 10) + " ... " + HexOf(big, 12334, 12345) + "</question>",
          "</request>"}},
        {"a null service",
         {nullptr, 7, 0, nullptr, 0},
         {"<request>", "    <service>$null</service>", "    <timeout>7</timeout>",
          "    <questions>0</questions>", "</request>"}},
        // The length field is signed 32 bits; null bytes keep the preview from reading any.
        {"a length of 2^31 prints signed",
         {"s", 0, 1, nullptr, 0x80000000u},
         {"<request>", "    <service>s</service>", "    <timeout>0</timeout>", "    <questions>1</questions>",
          "    <question -2147483648> $null </question>", "</request>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the lines read back belong to that case alone.
        LogCapture log;
        TraceRequest(c.record);
        EXPECT_EQ(Traced(log.Finish()), c.lines);
    }
}

TEST(VelionTrace, ResponseLines) {
    // The array has six bytes with its terminator, but the length given is 5, so no 00 may appear
    // after 6f.
    const char answer[] = "hello";
    const uint8_t b10 = 10;
    const void* two[] = {answer, &b10};
    uint32_t twoLengths[] = {5, 1};

    struct Case {
        const char* what;
        ResponseRecord record;
        std::vector<std::string> lines;
    };
    // Count and length are both printed as signed 32-bit numbers, so 0xFFFFFFFF appears as -1. The
    // null pointer beside it keeps that huge length from being used for a read.
    const Case cases[] = {
        {"two answers through the arrays",
         {200, 2, two, reinterpret_cast<uintptr_t>(twoLengths)},
         {"<response>", "    <status>200</status>", "    <answers>2</answers>",
          "    <answer    5> 68 65 6c 6c 6f</answer>", "    <answer    1> 0a</answer>", "</response>"}},
        {"a null answer shows $null whatever its length",
         {0, 1, nullptr, 7},
         {"<response>", "    <status>0</status>", "    <answers>1</answers>",
          "    <answer    7> $null </answer>", "</response>"}},
        {"an empty answer shows nothing between the tags",
         {0, 1, answer, 0},
         {"<response>", "    <status>0</status>", "    <answers>1</answers>", "    <answer    0></answer>",
          "</response>"}},
        {"the largest length prints as -1",
         {0, 1, nullptr, 0xFFFFFFFFu},
         {"<response>", "    <status>0</status>", "    <answers>1</answers>",
          "    <answer   -1> $null </answer>", "</response>"}},
        // A negative count is no answers: the bogus arrays are never read.
        {"a negative count",
         {-5, -3, reinterpret_cast<const void*>(uintptr_t{16}), 16},
         {"<response>", "    <status>-5</status>", "    <answers>-3</answers>", "</response>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TraceResponse(c.record);
        EXPECT_EQ(Traced(log.Finish()), c.lines);
    }
}

class VelionTraceRuleOff : public ::testing::TestWithParam<RuleOff> {};

// Nothing is written and no preview is built: the records point at nothing readable, so a
// preview or even a look at the arrays would crash.
TEST_P(VelionTraceRuleOff, NothingIsWrittenAndNothingRead) {
    LogCapture log;
    log.Off(GetParam());
    // Address 16 is not null on purpose: null would take the $null path and read nothing even with
    // the log on.
    const auto* nowhere = reinterpret_cast<const void*>(uintptr_t{16});
    TraceRequest(RequestRecord{"s", 0, 1, nowhere, 5});
    // Three items make the last field an address too, so this call would read both arrays, while
    // the call above would read the bytes directly.
    TraceRequest(RequestRecord{"s", 0, 3, nowhere, 16});
    TraceResponse(ResponseRecord{0, 1, nowhere, 5});
    TraceResponse(ResponseRecord{0, 3, nowhere, 16});
    EXPECT_TRUE(log.Finish().empty());
}

// Runs the test once for each way to turn the rule off, so each of them has to stop the trace
// before it touches a record's data.
INSTANTIATE_TEST_SUITE_P(RuleOff, VelionTraceRuleOff, ::testing::ValuesIn(kEveryRuleOff), RuleOffName);

}  // namespace
}  // namespace ks::test
