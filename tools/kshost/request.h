// Requests built from the command line through the session's slots, as a host builds them.
#pragma once

#include <kscloud/kscloud.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace kshost {

// A question ready to hand to the module: its text (for --text and --wide) or its bytes.
struct PreparedQuestion {
    Question::Kind kind;
    std::string text;     // --text
    std::u16string wide;  // --wide
    std::string bytes;    // --hex, --file
};

// Reads every question (hex parsed, files read); throws Failure(kExitUsage) naming the one that
// cannot be read.
std::vector<PreparedQuestion> PrepareQuestions(const std::vector<Question>& questions);

// A request of the session, destroyed with it unless handed over (an asynchronous ask without
// callback would own it; kshost always sets one, so it stays kshost's to destroy).
class Request {
public:
    // Service (set from wide text), timeout when given, and the questions in order: --text
    // through the narrow text slot, --wide through the wide one, bytes through the byte slot.
    // Throws Failure(kExitUsage) when the module refuses a question.
    Request(IVelion& session, const Options& options, const std::vector<PreparedQuestion>& questions);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    KsRequest* get() const { return _request; }

private:
    IVelion& _session;
    KsRequest* _request;
};

}  // namespace kshost
