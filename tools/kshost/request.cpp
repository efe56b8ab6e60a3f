#include "request.h"

#include <fstream>

#include "failure.h"
#include "text.h"

namespace kshost {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The variable high is -1 between bytes and holds the first digit while the second is awaited. So
// "4b:53" gives two bytes, "4 b" fails at the blank and "4b5" fails at the end. Empty input gives
// no bytes, which PrepareQuestions refuses.
std::string ParseHex(const std::string& hex) {
    std::string bytes;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ' || c == ':') {
            if (high >= 0) {
                throw Failure(kExitUsage, "--hex '" + hex + "': a separator splits a byte");
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            throw Failure(kExitUsage, "--hex '" + hex + "': '" + std::string(1, c) + "' is not a hex digit");
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "4b" this is 4 << 4 | 11, which is 0x4b.
            bytes.push_back(static_cast<char>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        throw Failure(kExitUsage, "--hex '" + hex + "': an odd number of hex digits");
    }
    return bytes;
}

// The file's bytes, never more than kMaxQuestionFile of them: a regular file is measured before
// it is read, and anything else (a device such as /dev/zero, a pipe) is read only up to the
// limit, so that no file makes kshost read gigabytes into memory.
std::string ReadQuestionFile(const std::string& name) {
    const std::filesystem::path path = PathFromUtf8(name);
    const auto tooLarge = [&](const std::string& size) {
        return Failure(kExitUsage, "--file '" + name + "': " + (size.empty() ? "" : size + ", ") +
                                       "more than a question file may hold (" +
                                       std::to_string(kMaxQuestionFile >> 20) + " MiB)");
    };
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::directory) {
        throw Failure(kExitUsage, "--file '" + name + "': a folder, not a file");
    }
    std::uintmax_t expected = 0;
    if (status.type() == std::filesystem::file_type::regular) {
        expected = std::filesystem::file_size(path, error);
        if (!error && expected > kMaxQuestionFile) {
            throw tooLarge(std::to_string(expected) + " bytes");
        }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw Failure(kExitUsage, "--file '" + name + "': cannot open the file");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(expected));
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kMaxQuestionFile) {
            throw tooLarge("");
        }
    }
    if (in.bad()) {
        throw Failure(kExitUsage, "--file '" + name + "': cannot read the file");
    }
    return bytes;
}

}  // namespace

std::vector<PreparedQuestion> PrepareQuestions(const std::vector<Question>& questions) {
    std::vector<PreparedQuestion> prepared;
    for (const Question& question : questions) {
        PreparedQuestion entry{question.kind, {}, {}, {}};
        switch (question.kind) {
            case Question::kText:
                entry.text = question.value;
                break;
            case Question::kWide: {
                std::optional<std::u16string> wide = Utf16IfWellFormed(question.value);
                if (!wide) {
                    throw Failure(kExitUsage, "--wide '" + question.value + "': not UTF-8 text");
                }
                entry.wide = std::move(*wide);
                break;
            }
            case Question::kHex:
                entry.bytes = ParseHex(question.value);
                break;
            case Question::kFile:
                entry.bytes = ReadQuestionFile(question.value);
                break;
        }
        // The module takes no question without bytes (a text always has its terminator).
        if ((question.kind == Question::kHex || question.kind == Question::kFile) && entry.bytes.empty()) {
            throw Failure(kExitUsage, (question.kind == Question::kHex ? "--hex '" : "--file '") +
                                          question.value + "': no bytes, and a question cannot be empty");
        }
        prepared.push_back(std::move(entry));
    }
    return prepared;
}

Request::Request(Session& session, const Options& options, const std::vector<PreparedQuestion>& questions) {
    auto request = session.sdk().CreateRequest();
    if (!request) {
        throw Failure(kExitSession, "the module made no request");
    }
    _request = std::move(*request);
    const std::optional<std::u16string> service = Utf16IfWellFormed(options.service);
    if (!service) {
        throw Failure(kExitUsage, "--service '" + options.service + "': not UTF-8 text");
    }
    if (_request.SetService(*service)) {
        throw Failure(kExitUsage, "--service '" + options.service + "': the module cannot take this name");
    }
    if (options.timeout) {
        _request.SetTimeout(*options.timeout);
    }
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const PreparedQuestion& question = questions[i];
        const std::error_code refused = question.kind == Question::kText ? _request.AddText(question.text)
                                        : question.kind == Question::kWide
                                            ? _request.AddText(question.wide)
                                            : _request.AddBytes(question.bytes);
        if (refused) {
            throw Failure(kExitUsage,
                          "the module refused question " + std::to_string(i + 1) + ": " + refused.message());
        }
    }
}

}  // namespace kshost
