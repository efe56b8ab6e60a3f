#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "failure.h"
#include "ksvc_options.h"
#include "text.h"

namespace kshost {

namespace {

constexpr const char kOverview[] =
    "kshost: a host for the kscloud module. It loads the module the way the host service\n"
    "does (Init with a host object, Start, a session \"ivelion.1\") and drives it from the\n"
    "command line.\n";

constexpr const char kOverviewFooter[] =
    "Every command takes --module PATH and -h/--help. An option's value may follow it or be\n"
    "joined to it with '=' (--service=echo); after '--' every word is taken as it is. An\n"
    "option that takes one value is refused when it is given twice, and a misspelt option\n"
    "or command is answered with the name it most likely meant.\n"
    "Without --module, kshost loads " KSHOST_MODULE_FILE
    " from its own folder, else from\n"
    "../lib beside that folder (an installed tree: bin/kshost, lib/" KSHOST_MODULE_FILE
    "),\n"
    "else from the folder above its own (kshost in a folder of its own inside the library\n"
    "folder).\n"
    "The module reads its configuration from CommonAppData/Kestrune/kshost.ini (on Linux,\n"
    "CommonAppData is $KS_COMMON_APPDATA, or /var/lib when that is not set).\n"
    "\n"
    "Exit status: 0 success; 1 a bad command line or an unreadable question; 2 the module\n"
    "cannot be loaded or read; 3 the module's Init failed (no client library bound); 4 no\n"
    "session, or an option refused; 5 an ask failed or timed out (synchronous or\n"
    "asynchronous), or a load run did not get every answer; 6 info found a problem; 7 the\n"
    "output could not be written; 130 a load run stopped by Ctrl-C.\n";

constexpr const char kModuleHelp[] =
    "the module to load (default: " KSHOST_MODULE_FILE " beside kshost; kshost --help tells where else)";

constexpr const char kAskDescription[] =
    "Builds one request and asks it, then prints the response's status and every answer: its\n"
    "length, a hex dump and, where it reads as text, the text. Words after the options (or\n"
    "after '--') are text questions, as --text.\n";

constexpr const char kAskFooter[] =
    "The exit status is 0 when a response came back, whatever its status (\"lookup\" answers\n"
    "a key it does not know with status 1 and an empty answer). An ask that failed or timed\n"
    "out prints the code and ends with 5, in both forms: synchronously the ask returns the\n"
    "code; asynchronously the completion brings a response with that code as its status and\n"
    "no answer.\n";

constexpr const char kPushDescription[] =
    "Builds one request and pushes it as information: no answer comes back, and the\n"
    "module reports no result (its log shows the request when the log is on). Words after\n"
    "the options (or after '--') are text questions, as --text.\n";

constexpr const char kLoadDescription[] =
    "Asks the same request N times from T threads on one session and checks every answer\n"
    "(for \"echo\", that it equals the question). Prints its parameters first; on a terminal\n"
    "a progress line shows the asks back, the elapsed time, the rate and the time left.\n"
    "Ends with the throughput, the latency percentiles (p50, p90, p99, max) and the\n"
    "reference client library's response counters, which must balance. Without a question,\n"
    "the request carries the text \"hello\"; words after the options (or after '--') are\n"
    "text questions, as --text.\n";

constexpr const char kLoadFooter[] =
    "Ctrl-C stops the run: no new ask is made, the asks in flight are waited for, and the\n"
    "statistics so far are printed; the exit status is then 130.\n"
    "With --json the result is one JSON object on the standard output, for scripts:\n"
    "  {\"service\", \"count\", \"threads\", \"async\", \"back\", \"answered\", \"wrong\",\n"
    "   \"interrupted\", \"seconds\", \"rate\", \"latency_ms\": {\"p50\", \"p90\", \"p99\", \"max\"},\n"
    "   \"failed\": {\"<code>\": n}, \"statuses\": {\"<status>\": n},\n"
    "   \"responses_out\", \"responses_freed\", \"asks_served\", \"error\"}\n"
    "(the last four are null when the client library does not report them, or no error).\n";

constexpr const char kInfoDescription[] =
    "Tells where the module and the client library were found, and what the module will do\n"
    "with its configuration and its log, and why: the configuration file, the keys of the\n"
    "log as the module reads them, the log file and its folder. Each problem comes with its\n"
    "fix in one line. It changes nothing to find out: the module is loaded but not\n"
    "initialised, and the client library is looked for with the module's own search.\n";

constexpr const char kInfoFooter[] =
    "Exit status: 0 when nothing is wrong; 2 the module cannot be loaded; 3 no client\n"
    "library can be bound; 6 any other problem. With --json the same findings are one JSON\n"
    "object on the standard output:\n"
    "  {\"kshost\", \"module\", \"client_library\", \"configuration\", \"log\": {facts},\n"
    "   \"notes\": [{\"section\", \"note\"}], \"problems\": [{\"section\", \"problem\", \"fix\"}],\n"
    "   \"status\"}\n";

// CLI11 lists options with the same group text under one heading, so this constant is both the
// heading and what brings the question options and the TEXT words together.
constexpr const char kQuestionsGroup[] = "Questions, in the order given (a request may have none)";
constexpr const char kSessionGroup[] = "Session options (option numbers of the reference client library)";

// Reads the whole text as one decimal number within least and most, both included, and throws a
// usage failure naming the option otherwise. For --threads (1 to 256), "300" parses but is out of
// range, "8x" stops before the end, and an empty text gives an error.
template <class Number>
Number ParseNumber(const std::string& option, const std::string& text, Number least, Number most) {
    Number value{};
    const char* end = text.data() + text.size();
    // from_chars skips no leading space, accepts no plus sign, and for an unsigned Number no minus
    // sign either. A number too large for the type comes back as an error and does not wrap round,
    // so the range check below sees true values.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || value < least || value > most) {
        throw Failure(kExitUsage, option + ": '" + text + "' is not a number from " + std::to_string(least) +
                                      " to " + std::to_string(most));
    }
    return value;
}

// The edit distance of two words (a swap of neighbours counts as one edit), for suggesting what
// a misspelt word may have meant.
std::size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits between the first i letters of a and the first j letters of
    // b; the extra row and column stand for an empty start.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        for (std::size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                // Against an empty word the distance is the length of the other one: that many
                // letters to add or remove.
                d[i][j] = i + j;
                continue;
            }
            // The three choices are dropping a letter of a, adding a letter of b, and replacing
            // one by the other, which costs nothing when they are equal.
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two crossed neighbours cost one edit from the state before both. For "laod" and
            // "load" at i = j = 3, 'o' and 'a' match crosswise, so d[3][3] becomes d[1][1] + 1 =
            // 1, where the step above gave 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// "; did you mean 'x'?" for the nearest of the names, when one is near enough to be meant.
std::string Suggestion(const std::string& word, const std::vector<std::string>& names) {
    // The value joined with '=' would distort the comparison: "--servce=echo" is compared as
    // "--servce". Without a '=' find gives npos and the whole word is kept.
    const std::string given = word.substr(0, word.find('='));
    // The start of exactly one name is taken as meaning it.
    const std::string* best = nullptr;
    std::size_t starts = 0;
    for (const std::string& name : names) {
        // The four letters include the dashes of an option, so "--la" is long enough to mean
        // --latency, while "--t" is too short to count as a start.
        if (given.size() >= 4 && name.rfind(given, 0) == 0) {
            best = &name;
            ++starts;
        }
    }
    // Several names with the same start decide nothing, so best is cleared and distance chooses.
    // "--he" begins both --help and --hex; the latter is one edit away and wins.
    if (starts != 1) {
        // Else the nearest name, when it is a slip of a key or two away.
        best = nullptr;
        // The bound is exclusive and grows with the word: "laod" has 4 letters, 4 / 3 = 1, so the
        // bound is 2 and one edit is accepted; "--servce" has 8, so two are. The lower limit of 1
        // lets very short words still have one slip.
        std::size_t bestDistance = std::max<std::size_t>(1, given.size() / 3) + 1;
        for (const std::string& name : names) {
            if (const std::size_t distance = Distance(given, name); distance < bestDistance) {
                best = &name;
                // Lowering the bound to the distance just found means a later name must be
                // strictly nearer, so among equals the first in the list stays.
                bestDistance = distance;
            }
        }
    }
    return best != nullptr ? "; did you mean '" + *best + "'?" : std::string();
}

// The help text: the usage line first, then what the command does, its options by group,
// the commands (in the overview), and the notes.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() { column_width(24); }

    // Texts are filed under the address of the app, and the make_ functions look them up by it. An
    // app that was never described still gets help: its usage line shows its name and its summary
    // stays empty.
    void Describe(const CLI::App* app, std::string usage, std::string summary) {
        _usages[app] = std::move(usage);
        _summaries[app] = std::move(summary);
    }

    // Puts the whole page together in place of CLI11's own layout. The name passed in has no
    // effect, since make_usage ignores it and uses the text given to Describe.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) {
            return make_expanded(app);
        }
        std::string text = make_usage(app, name) + "\n" + make_description(app) + make_groups(app, mode) +
                           make_subcommands(app, mode);
        const std::string footer = app->get_footer();
        // push and info have an empty footer, and their pages then end without an extra blank
        // line.
        if (!footer.empty()) {
            text += "\n" + footer;
        }
        // Each group begins with an empty line of its own.
        for (std::size_t at; (at = text.find("\n\n\n")) != std::string::npos;) {
            // One newline is removed per pass and the search starts over, so four in a row shrink
            // to two and no more than one blank line is left anywhere.
            text.erase(at, 1);
        }
        return text;
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        const auto usage = _usages.find(app);
        return "Usage: " + (usage != _usages.end() ? usage->second : app->get_name()) + "\n";
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::string line = "  " + sub->get_name();
        // Pads the name to the summary column. A name that reaches the column still gets one
        // space, so the two texts never run together.
        line.resize(std::max<std::size_t>(line.size() + 1, get_column_width()), ' ');
        const auto summary = _summaries.find(sub);
        return line + (summary != _summaries.end() ? summary->second : std::string()) + "\n";
    }

private:
    std::map<const CLI::App*, std::string> _usages;
    std::map<const CLI::App*, std::string> _summaries;
};

// The command line of one run: the parser and the places its options and words land.
class CommandLine {
public:
    CommandLine() {
        _app.formatter(_help);
        _app.name("kshost");
        _app.description(kOverview);
        _app.footer(kOverviewFooter);
        _app.allow_extras();
        _app.set_help_flag("-h,--help", "show this help and do nothing else");
        _version =
            _app.add_flag("--version")
                ->description(std::string("show kshost's version and the module's, read from its file"));
        AddModule(_app, "the module to load (default: below)");
        Add(Command::kAsk, "ask", "ask one request and show the response",
            "kshost ask --service NAME [QUESTION]... [--timeout MS] [--async] [SESSION OPTION]... [--] "
            "[TEXT]...",
            kAskDescription, kAskFooter);
        Add(Command::kPush, "push", "push one request as information, without an answer",
            "kshost push --service NAME [QUESTION]... [--timeout MS] [SESSION OPTION]... [--] [TEXT]...",
            kPushDescription, "");
        Add(Command::kLoad, "load", "ask one request many times from several threads",
            "kshost load --service NAME --count N --threads T [--async] [--json] [QUESTION]... "
            "[SESSION OPTION]... [--] [TEXT]...",
            kLoadDescription, kLoadFooter);
        Add(Command::kInfo, "info", "tell where everything is and what the module will do with its log",
            "kshost info [--module PATH] [--json]", kInfoDescription, kInfoFooter);
        _help->Describe(&_app,
                        "kshost COMMAND [OPTION]...\n"
                        "       kshost --version [--module PATH]\n"
                        "       kshost [COMMAND] --help",
                        "");
    }

    // The words must come without the program's own name, which would be refused as a stray word.
    // The parser is meant for one call, since the results stay in the CLI11 objects.
    Options Parse(const std::vector<std::string>& arguments) {
        // The words after "--" are text questions, whatever they look like; CLI11 is given only
        // what comes before.
        const auto end = std::find(arguments.begin(), arguments.end(), std::string("--"));
        // CLI11 takes a vector of arguments last word first. From {ask, --service, echo, --, hi}
        // this makes {echo, --service, ask}; without a "--" it reverses the whole list.
        std::vector<std::string> reversed(std::make_reverse_iterator(end), arguments.rend());
        try {
            _app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            // CallForHelp derives from ParseError, as does ArgumentMismatch, so both handlers must
            // stand before the general one. Returning here skips the later checks, which is why
            // "kshost ask --help" works without --service.
            Options options;
            options.help = true;
            // CLI11 passes the request on to the command that was parsed, so this is the command's
            // page when there is one and the general page otherwise.
            options.helpText = _app.help();
            options.command = Selected() != nullptr ? Selected()->command : Command::kUsage;
            return options;
        } catch (const CLI::ArgumentMismatch& error) {
            // CLI11 names the option first: "--service: 1 required TEXT missing".
            const std::string what = error.what();
            // For the example above the user reads "--service needs a value (see kshost ask
            // --help)".
            throw Failure(kExitUsage,
                          what.substr(0, what.find(':')) + " needs a value (see " + HelpCommand() + ")");
        } catch (const CLI::ParseError& error) {
            throw Failure(kExitUsage, std::string(error.what()) + " (see " + HelpCommand() + ")");
        }
        // This must come before Collect. In "ask --servce echo" the word echo becomes a TEXT
        // question and --service is missing; checking leftovers first reports the misspelling
        // instead of the missing option.
        RefuseExtras();
        Options options;
        const Sub* sub = Selected();
        if (sub == nullptr) {
            options.command = _version->count() > 0 ? Command::kVersion : Command::kUsage;
            options.helpText = _app.help();
        } else {
            options.command = sub->command;
        }
        // All --module options are counted together, so "kshost --module A ask --module B" is
        // refused as given twice.
        if (const std::string* module = Single(_modules, sub != nullptr ? sub->app->get_name() : "")) {
            options.module = PathFromUtf8(*module);
        }
        if (sub != nullptr) {
            Collect(*sub, options);
        }
        // These words are added after Collect has run, so they follow the questions given as
        // options. Only the first "--" divides the line; a second one is a text question like any
        // other word.
        if (end != arguments.end()) {
            if (sub == nullptr || sub->questions.empty()) {
                throw Failure(kExitUsage, "'--' is followed by words, and " +
                                              std::string(sub == nullptr ? "no command" : "this command") +
                                              " takes none (see " + HelpCommand() + ")");
            }
            for (auto word = end + 1; word != arguments.end(); ++word) {
                options.questions.push_back({Question::kText, *word});
            }
        }
        return options;
    }

private:
    // One command with pointers to its options. The options belong to CLI11 and live as long as
    // _app. A null pointer means that the command has no such option, and an empty questions map
    // that it takes no questions, as for info.
    struct Sub {
        Command command;
        CLI::App* app;
        CLI::Option* service = nullptr;
        CLI::Option* timeout = nullptr;
        CLI::Option* async = nullptr;
        CLI::Option* json = nullptr;
        CLI::Option* count = nullptr;
        CLI::Option* threads = nullptr;
        CLI::Option* latency = nullptr;
        CLI::Option* failureRate = nullptr;
        CLI::Option* option = nullptr;
        std::map<const CLI::Option*, Question::Kind> questions;
    };

    // Options keep every value they are given, so that a repeated one is told apart from a
    // single one and refused (CLI11 would take the last, or say less).
    static CLI::Option* Valued(CLI::App& app, const std::string& name, const std::string& text,
                               const std::string& help) {
        // Without extra arguments an occurrence takes exactly one word, so in "--text a b" the b
        // is left for TEXT. TakeAll keeps all occurrences, which Single counts and Collect walks
        // through.
        return app.add_option(name, help)
            ->option_text(text)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    void AddModule(CLI::App& app, const char* help) {
        _modules.push_back(Valued(app, "--module", "PATH", help));
    }

    void Add(Command command, const char* name, const char* summary, const char* usage,
             const char* description, const char* footer) {
        CLI::App* app = _app.add_subcommand(name, summary);
        app->allow_extras();
        app->set_help_flag("-h,--help", "show this help and do nothing else");
        app->description(std::string(description));
        app->footer(footer);
        app->group("Commands");
        _help->Describe(app, usage, summary);
        Sub sub{command, app};
        AddModule(*app, kModuleHelp);
        if (command != Command::kInfo) {
            sub.service =
                Valued(*app, "--service", "NAME", "the service (the reference client library: echo, lookup)");
            sub.timeout =
                Valued(*app, "--timeout", "MS", "the request's timeout (default: the module's, 2000 ms)");
        }
        if (command == Command::kLoad) {
            sub.count = Valued(*app, "--count", "N", "number of asks (1 or more)");
            sub.threads = Valued(*app, "--threads", "T", "number of asking threads (1 to 256)");
        }
        if (command == Command::kAsk || command == Command::kLoad) {
            sub.async = app->add_flag("--async")->description(std::string(
                command == Command::kAsk ? "ask asynchronously and wait for the completion"
                                         : "asynchronous asks, completions counted; at most 256 pending "
                                           "per thread"));
        }
        if (command == Command::kLoad || command == Command::kInfo) {
            sub.json = app->add_flag("--json")->description(
                std::string(command == Command::kLoad ? "print the result as one JSON object (see below)"
                                                      : "print the findings as one JSON object (see below)"));
        }
        if (command != Command::kInfo) {
            const auto question = [&](const char* option, const char* text, const char* help,
                                      Question::Kind kind) {
                CLI::Option* added = Valued(*app, option, text, help)->group(kQuestionsGroup);
                sub.questions[added] = kind;
            };
            question("--text", "T", "the UTF-8 text T with its terminating zero", Question::kText);
            question("--wide", "T", "T as UTF-16LE with its two-byte terminating zero", Question::kWide);
            question("--hex", "HEX", "bytes as pairs of hex digits; spaces or colons may separate them",
                     Question::kHex);
            question("--file", "F", "the bytes of the file F (64 MiB at most)", Question::kFile);
            // CLI11 keeps a positional's words only when they have a place to go.
            CLI::Option* words =
                app->add_option("TEXT", _words, "each word as --text")->group(kQuestionsGroup);
            sub.questions[words] = Question::kText;
            sub.latency = Valued(*app, "--latency", "MS", "artificial latency of every ask, in milliseconds")
                              ->group(kSessionGroup);
            sub.failureRate = Valued(*app, "--failure-rate", "PCT", "share of the asks that fail, in percent")
                                  ->group(kSessionGroup);
            sub.option =
                Valued(*app, "--option", "N=V", "the client library's option N set to V (repeatable)")
                    ->group(kSessionGroup);
        }
        _subs.push_back(sub);
    }

    // The command named on the line, or null. CLI11 marks a command as parsed on entering it, so
    // this also works after a failed parse and error messages can point to the command's own help.
    const Sub* Selected() const {
        for (const Sub& sub : _subs) {
            if (sub.app->parsed()) {
                return &sub;
            }
        }
        return nullptr;
    }

    std::string HelpCommand() const {
        const Sub* sub = Selected();
        return sub != nullptr ? "kshost " + sub->app->get_name() + " --help" : "kshost --help";
    }

    // Every name a word could have meant here: the command's options, or the commands.
    static std::vector<std::string> OptionNames(const CLI::App& app) {
        std::vector<std::string> names;
        // Only long names are gathered; -h and the positional TEXT have none for this list and are
        // never suggested.
        for (const CLI::Option* option : app.get_options()) {
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
        return names;
    }

    void RefuseExtras() const {
        const Sub* sub = Selected();
        const CLI::App& app = sub != nullptr ? *sub->app : _app;
        const std::vector<std::string> extras = app.remaining();
        // Words before the command's name stay with _app and do not reach the command, so with a
        // command both lists must be empty.
        if (extras.empty() && (sub == nullptr || _app.remaining().empty())) {
            return;
        }
        // The command's own leftovers are reported before those in front of it, and just the first
        // word is named.
        const std::string word = !extras.empty() ? extras.front() : _app.remaining().front();
        const std::string prefix = sub != nullptr ? sub->app->get_name() + ": " : "";
        if (word.rfind("-", 0) == 0) {
            throw Failure(kExitUsage, prefix + "unknown option '" + word + "'" +
                                          Suggestion(word, OptionNames(app)) + " (see " + HelpCommand() +
                                          ")");
        }
        if (sub == nullptr) {
            std::vector<std::string> commands;
            for (const Sub& each : _subs) {
                commands.push_back(each.app->get_name());
            }
            throw Failure(kExitUsage, "unknown command '" + word + "'" + Suggestion(word, commands) +
                                          " (see kshost --help)");
        }
        // Reached for a plain word when a command was given, such as "kshost info foo", since info
        // has no place for TEXT, or for a word before the command's name.
        throw Failure(kExitUsage, prefix + "unexpected argument '" + word + "' (see " + HelpCommand() + ")");
    }

    // The one value of a single-valued option, or null when it was not given.
    static const std::string* Single(const std::vector<CLI::Option*>& places, const std::string& command) {
        // Counts the values over all the places where one option may stand. The pointer returned
        // leads into CLI11's storage, so callers copy the text before the parser goes away.
        const std::string* value = nullptr;
        std::size_t given = 0;
        for (const CLI::Option* option : places) {
            given += option->results().size();
            if (!option->results().empty()) {
                value = &option->results().back();
            }
        }
        if (given > 1) {
            const std::string prefix = command.empty() ? "" : command + ": ";
            const std::string help = command.empty() ? "kshost --help" : "kshost " + command + " --help";
            throw Failure(kExitUsage, prefix + places.front()->get_name() + " is given " +
                                          std::to_string(given) + " times; it takes one value (see " + help +
                                          ")");
        }
        return value;
    }
    // A null option gives a null value, which lets Collect ask for any option without knowing
    // which command has it.
    static const std::string* Single(const Sub& sub, CLI::Option* option) {
        return option != nullptr ? Single(std::vector<CLI::Option*>{option}, sub.app->get_name()) : nullptr;
    }

    // An option the command does not have cannot be required, so the same call serves info, which
    // has no --service.
    static void Require(const Sub& sub, CLI::Option* option, const std::string& what) {
        if (option != nullptr && option->results().empty()) {
            throw Failure(kExitUsage, sub.app->get_name() + ": " + what + " is required (see kshost " +
                                          sub.app->get_name() + " --help)");
        }
    }

    static void Collect(const Sub& sub, Options& options) {
        Require(sub, sub.service, "--service NAME");
        // The test of the command must come first: count and threads are null for all commands but
        // load.
        if (sub.command == Command::kLoad &&
            (sub.count->results().empty() || sub.threads->results().empty())) {
            throw Failure(kExitUsage,
                          "load: --count N and --threads T are required (see kshost load --help)");
        }
        if (const std::string* service = Single(sub, sub.service)) {
            options.service = *service;
        }
        // Any value that fits 32 bits passes, zero and negative ones included. Without the option,
        // Options keeps its default.
        if (const std::string* timeout = Single(sub, sub.timeout)) {
            options.timeout = ParseNumber<int32_t>("--timeout", *timeout, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
        }
        if (const std::string* count = Single(sub, sub.count)) {
            options.count = ParseNumber<uint64_t>("--count", *count, 1, UINT64_MAX);
        }
        if (const std::string* threads = Single(sub, sub.threads)) {
            options.threads = ParseNumber<uint32_t>("--threads", *threads, 1, 256);
        }
        // Called for the refusal of a repeated option alone; the values are read in the loop
        // below, where their order counts.
        Single(sub, sub.latency);
        Single(sub, sub.failureRate);
        options.async = sub.async != nullptr && sub.async->as<bool>();
        options.json = sub.json != nullptr && sub.json->as<bool>();
        // Questions and session options keep the order in which they were given, across kinds.
        std::map<const CLI::Option*, std::size_t> taken;
        // parse_order names an option once for each value it was given. For "--text a --hex 00
        // --text b" it runs text, hex, text, and the counters in taken pick a, 00 and b in turn.
        for (const CLI::Option* option : sub.app->parse_order()) {
            // Besides skipping what has no value, this keeps the remainder below from dividing by
            // zero.
            if (option->results().empty()) {
                continue;
            }
            const std::string& value = option->results()[taken[option]++ % option->results().size()];
            // Options that match none of these branches, such as --service or --count, were
            // already read above and are passed over.
            if (const auto question = sub.questions.find(option); question != sub.questions.end()) {
                options.questions.push_back({question->second, value});
            } else if (option == sub.latency) {
                // The named options become plain entries in the same list as --option. The list is
                // applied front to back, so when two entries set the same number, the one typed
                // later is applied last.
                options.sessionOptions.emplace_back(KSVC_OPTION_LATENCY_MS,
                                                    ParseNumber<intptr_t>("--latency", value, 0, INTPTR_MAX));
            } else if (option == sub.failureRate) {
                options.sessionOptions.emplace_back(KSVC_OPTION_FAILURE_PERCENT,
                                                    ParseNumber<intptr_t>("--failure-rate", value, 0, 100));
            } else if (option == sub.option) {
                // The first '=' divides number and value: "3=-1" sets option 3 to -1. "3=", "=5"
                // and "3=4=5" get past this test but are refused by ParseNumber.
                const std::size_t equals = value.find('=');
                if (equals == std::string::npos) {
                    throw Failure(kExitUsage, "--option: '" + value + "' is not N=V");
                }
                options.sessionOptions.emplace_back(
                    ParseNumber<intptr_t>("--option", value.substr(0, equals), INTPTR_MIN, INTPTR_MAX),
                    ParseNumber<intptr_t>("--option", value.substr(equals + 1), INTPTR_MIN, INTPTR_MAX));
            }
        }
    }

    // Shared by _app and the commands. It is kept here under its own type because Describe is not
    // part of CLI11's formatter interface.
    std::shared_ptr<HelpFormatter> _help = std::make_shared<HelpFormatter>();
    CLI::App _app;
    CLI::Option* _version = nullptr;
    // The --module of _app comes first, then one per command in the order they were added.
    std::vector<CLI::Option*> _modules;
    std::vector<Sub> _subs;
    // Gives CLI11 a place for the TEXT words of all commands that take them. Nothing reads it;
    // Collect takes the words from the option's results.
    std::vector<std::string> _words;
};

}  // namespace

// Each call builds a new parser, so nothing carries over between calls, and the Options returned
// hold copies that outlive it. Bad input leaves as a Failure with kExitUsage.
Options ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine commandLine;
    return commandLine.Parse(arguments);
}

}  // namespace kshost
