#include "command_line.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "failure.h"
#include "ksvc_options.h"
#include "text.h"

namespace kshost {

namespace {

constexpr const char kOverview[] =
    "kshost: a host for the kscloud module. It loads the module the way the host service\n"
    "does (Init with a host object, Start, a session \"ivelion.1\") and drives it from the\n"
    "command line.\n"
    "\n"
    "Usage:\n"
    "  kshost ask  --service NAME [QUESTION]... [--timeout MS] [--async] [SESSION OPTION]...\n"
    "  kshost push --service NAME [QUESTION]... [--timeout MS] [SESSION OPTION]...\n"
    "  kshost load --service NAME --count N --threads T [--async] [QUESTION]... [SESSION OPTION]...\n"
    "  kshost info\n"
    "  kshost --version\n"
    "  kshost COMMAND --help\n"
    "\n"
    "Every command takes --module PATH, the module to load (default: the one beside kshost).\n"
    "The module reads its configuration from CommonAppData/Kestrune/kshost.ini (on Linux,\n"
    "CommonAppData is $KS_COMMON_APPDATA, or /var/lib when that is not set).\n"
    "\n"
    "Exit status: 0 success; 1 a bad command line or an unreadable question; 2 the module\n"
    "cannot be loaded; 3 the module's Init failed (no client library bound); 4 no session, or\n"
    "an option refused; 5 an ask failed, or a load run did not get every answer.\n";

constexpr const char kQuestionsAndOptions[] =
    "  --module PATH        the module to load (default: the one beside kshost)\n"
    "\n"
    "Questions, in the order given (a request may have none):\n"
    "  --text T             the UTF-8 text T with its terminating zero\n"
    "  --wide T             T as UTF-16LE with its two-byte terminating zero\n"
    "  --hex HEX            bytes as pairs of hex digits; spaces or colons may separate them\n"
    "  --file F             the bytes of the file F\n"
    "\n"
    "Session options (option numbers of the reference client library):\n"
    "  --latency MS         artificial latency of every ask, in milliseconds\n"
    "  --failure-rate PCT   share of the asks that fail, in percent\n"
    "  --option N=V         the client library's option N set to V\n";

constexpr const char kAskHelp[] =
    "Usage: kshost ask --service NAME [QUESTION]... [--timeout MS] [--async] [SESSION OPTION]...\n"
    "\n"
    "Builds one request and asks it, then prints the response's status and every answer: its\n"
    "length, a hex dump and, where it reads as text, the text. The exit status is 0 whenever a\n"
    "response came back, whatever its status; an ask that fails prints the code and ends with 5.\n"
    "\n"
    "  --service NAME       the service (the reference client library: echo, lookup)\n"
    "  --timeout MS         the request's timeout (default: the module's, 2000 ms)\n"
    "  --async              ask asynchronously and wait for the completion\n";

constexpr const char kPushHelp[] =
    "Usage: kshost push --service NAME [QUESTION]... [--timeout MS] [SESSION OPTION]...\n"
    "\n"
    "Builds one request and pushes it as information: no answer comes back, and the\n"
    "module reports no result (its log shows the request when the log is on).\n"
    "\n"
    "  --service NAME       the service\n"
    "  --timeout MS         the request's timeout (default: the module's, 2000 ms)\n";

constexpr const char kLoadHelp[] =
    "Usage: kshost load --service NAME --count N --threads T [--async] [QUESTION]... [SESSION OPTION]...\n"
    "\n"
    "Asks the same request N times from T threads on one session and checks every\n"
    "answer (for \"echo\", that it equals the question). Shows progress on a terminal and\n"
    "ends with the throughput, the latency percentiles (p50, p90, p99, max) and the\n"
    "reference client library's response counters, which must balance.\n"
    "Without a question, the request carries the text \"hello\".\n"
    "\n"
    "  --service NAME       the service\n"
    "  --count N            number of asks (1 or more)\n"
    "  --threads T          number of asking threads (1 to 256)\n"
    "  --timeout MS         the request's timeout (default: the module's, 2000 ms)\n"
    "  --async              asynchronous asks, completions counted; at most 256 pending per\n"
    "                       thread\n";

constexpr const char kInfoHelp[] =
    "Usage: kshost info [--module PATH]\n"
    "\n"
    "Loads and initialises the module, then shows where the module and the client library\n"
    "were found, the configuration file's path and whether it exists, and the log's\n"
    "settings and file as the module reads them from that file.\n";

constexpr const char kVersionHelp[] = "Usage: kshost --version\n";

template <class Number>
Number ParseNumber(const std::string& option, const std::string& text, Number least, Number most) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value < least || value > most) {
        throw Failure(kExitUsage, option + ": '" + text + "' is not a number from " + std::to_string(least) +
                                      " to " + std::to_string(most));
    }
    return value;
}

Command CommandNamed(const std::string& name) {
    if (name == "ask") {
        return Command::kAsk;
    }
    if (name == "push") {
        return Command::kPush;
    }
    if (name == "info") {
        return Command::kInfo;
    }
    if (name == "load") {
        return Command::kLoad;
    }
    throw Failure(kExitUsage, "unknown command '" + name + "' (see kshost --help)");
}

std::string HelpCommand(const std::string& name) {
    return name == "kshost" ? "kshost --help" : "kshost " + name + " --help";
}

bool AsksRequest(Command command) {
    return command == Command::kAsk || command == Command::kPush || command == Command::kLoad;
}

}  // namespace

void PrintHelp(Command command, std::FILE* stream) {
    switch (command) {
        case Command::kAsk:
            std::fputs(kAskHelp, stream);
            std::fputs(kQuestionsAndOptions, stream);
            return;
        case Command::kPush:
            std::fputs(kPushHelp, stream);
            std::fputs(kQuestionsAndOptions, stream);
            return;
        case Command::kLoad:
            std::fputs(kLoadHelp, stream);
            std::fputs(kQuestionsAndOptions, stream);
            return;
        case Command::kInfo:
            std::fputs(kInfoHelp, stream);
            return;
        case Command::kVersion:
            std::fputs(kVersionHelp, stream);
            return;
        case Command::kUsage:
            std::fputs(kOverview, stream);
            return;
    }
}

Options ParseCommandLine(const std::vector<std::string>& arguments) {
    Options options;
    bool commandGiven = false;
    std::string name = "kshost";  // the command's name once it is known
    bool serviceGiven = false;
    bool countGiven = false;
    bool threadsGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) {
                throw Failure(kExitUsage, argument + " needs a value");
            }
            return arguments[++i];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.command = Command::kVersion;
            commandGiven = true;
        } else if (argument == "--module") {
            options.module = PathFromUtf8(value());
        } else if (!commandGiven && argument.rfind("--", 0) != 0) {
            options.command = CommandNamed(argument);
            commandGiven = true;
            name = argument;
        } else if (!AsksRequest(options.command)) {
            throw Failure(kExitUsage,
                          name + ": unknown option '" + argument + "' (see " + HelpCommand(name) + ")");
        } else if (argument == "--service") {
            options.service = value();
            serviceGiven = true;
        } else if (argument == "--timeout") {
            options.timeout = ParseNumber<int32_t>(argument, value(), std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
        } else if (argument == "--text") {
            options.questions.push_back({Question::kText, value()});
        } else if (argument == "--wide") {
            options.questions.push_back({Question::kWide, value()});
        } else if (argument == "--hex") {
            options.questions.push_back({Question::kHex, value()});
        } else if (argument == "--file") {
            options.questions.push_back({Question::kFile, value()});
        } else if (argument == "--async" && options.command != Command::kPush) {
            options.async = true;
        } else if (argument == "--latency") {
            options.sessionOptions.emplace_back(KSVC_OPTION_LATENCY_MS,
                                                ParseNumber<intptr_t>(argument, value(), 0, INTPTR_MAX));
        } else if (argument == "--failure-rate") {
            options.sessionOptions.emplace_back(KSVC_OPTION_FAILURE_PERCENT,
                                                ParseNumber<intptr_t>(argument, value(), 0, 100));
        } else if (argument == "--option") {
            const std::string& setting = value();
            const std::size_t equals = setting.find('=');
            if (equals == std::string::npos) {
                throw Failure(kExitUsage, "--option: '" + setting + "' is not N=V");
            }
            options.sessionOptions.emplace_back(
                ParseNumber<intptr_t>(argument, setting.substr(0, equals), INTPTR_MIN, INTPTR_MAX),
                ParseNumber<intptr_t>(argument, setting.substr(equals + 1), INTPTR_MIN, INTPTR_MAX));
        } else if (argument == "--count" && options.command == Command::kLoad) {
            options.count = ParseNumber<uint64_t>(argument, value(), 1, UINT64_MAX);
            countGiven = true;
        } else if (argument == "--threads" && options.command == Command::kLoad) {
            options.threads = ParseNumber<uint32_t>(argument, value(), 1, 256);
            threadsGiven = true;
        } else {
            throw Failure(kExitUsage,
                          name + ": unknown option '" + argument + "' (see " + HelpCommand(name) + ")");
        }
    }
    if (options.help) {
        return options;
    }
    if (AsksRequest(options.command) && !serviceGiven) {
        throw Failure(kExitUsage, name + ": --service NAME is required (see " + HelpCommand(name) + ")");
    }
    if (options.command == Command::kLoad && (!countGiven || !threadsGiven)) {
        throw Failure(kExitUsage, "load: --count N and --threads T are required (see kshost load --help)");
    }
    return options;
}

}  // namespace kshost
