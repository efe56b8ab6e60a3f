// Reading a response as the module and its host read it: the 24 bytes of the record, then the
// answers by the inline (count 1) or array (count 2 or more) form.
#pragma once

#include <kscloud/kscloud.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kscheck {

// The most bytes one answer may sensibly hold; a longer one is taken for a wrong length.
inline constexpr uint32_t kMaxAnswerBytes = 256u << 20;
// The most answers one response may sensibly hold.
inline constexpr int32_t kMaxAnswers = 1 << 20;

struct ResponseCopy {
    std::array<unsigned char, sizeof(ResponseRecord)> header{};
    int32_t status = 0;
    int32_t count = 0;
    bool wellFormed = true;
    std::string problem;               // why it is not well formed
    std::vector<bool> nullAnswers;     // answers with a null pointer
    std::vector<std::string> answers;  // the bytes of every answer
};

// Copies the record's 24 bytes and, when readAnswers, judges its form and copies every answer
// it gives (following its pointers only when the form is sound).
ResponseCopy CopyResponse(const ResponseRecord* response, bool readAnswers);

// A number as the reports write addresses and codes: "0x1f".
std::string Hex(uint64_t value);

// A short account of a response: "status 0, 2 answers (3 and 0 bytes)".
std::string Summary(const ResponseCopy& copy);

}  // namespace kscheck
