// kshost's command line: the sub-commands, their options and their help texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kshost {

enum class Command { kUsage, kVersion, kAsk, kPush, kInfo, kLoad };

struct Question {
    enum Kind { kText, kWide, kHex, kFile } kind;
    std::string value;  // as given on the command line (UTF-8)
};

struct Options {
    Command command = Command::kUsage;
    bool help = false;               // --help: show the command's help and do nothing else
    std::string helpText;            // the help asked for, or the overview when no command is given
    std::filesystem::path module;    // empty: the module beside kshost
    std::string service;             // ask, push, load
    std::optional<int32_t> timeout;  // the request's timeout in ms; the module's default otherwise
    std::vector<Question> questions;
    bool async = false;
    // Session options for the client library, in the order given (--latency, --failure-rate,
    // --option N=V).
    std::vector<std::pair<intptr_t, intptr_t>> sessionOptions;
    uint64_t count = 0;    // load
    uint32_t threads = 0;  // load
    bool json = false;     // load, info: the result as one JSON object
};

// Parses the arguments after the program's name; throws Failure(kExitUsage) with a message
// naming what is wrong (and, for a misspelt option or command, what it may have meant).
Options ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace kshost
