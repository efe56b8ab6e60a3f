// Requests built from the command line through the session's slots, as a host builds them.
#pragma once

#include <kscloud/kscloud.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "module_host.h"

namespace kshost {

// A question ready to hand to the module: its text (for --text and --wide) or its bytes.
struct PreparedQuestion {
    Question::Kind kind;
    std::string text;     // --text
    std::u16string wide;  // --wide
    std::string bytes;    // --hex, --file
};

// The most bytes a --file question may hold; a larger file is refused before it is read.
inline constexpr std::uintmax_t kMaxQuestionFile = std::uintmax_t{64} << 20;

// Reads every question (hex parsed, files read); throws Failure(kExitUsage) naming the one that
// cannot be read.
std::vector<PreparedQuestion> PrepareQuestions(const std::vector<Question>& questions);

// A request of the session, destroyed when it goes unless handed to an asynchronous ask.
class Request {
public:
    // Service (set from wide text), timeout when given, and the questions in order: --text as
    // narrow text, --wide as UTF-16 text, each with its terminator, bytes as they are.
    // Throws Failure(kExitUsage) when the module refuses a question.
    Request(Session& session, const Options& options, const std::vector<PreparedQuestion>& questions);

    KsRequest* get() const { return _request.get(); }
    kscloud::Request& sdk() { return _request; }

private:
    kscloud::Request _request;
};

}  // namespace kshost
