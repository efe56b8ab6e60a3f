// ksvc-check: checks a client library against the contract the module relies on, loading it as
// the module does and running each check in a process of its own.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <sstream>

#include "check.h"
#include "common/output.h"
#include "common/system.h"
#include "os.h"
#include "runner.h"

namespace {

using kscheck::Check;

// "3,102:ksvelion_ask" into codes; false on a malformed entry.
bool ParseCodes(const std::string& text, std::map<int32_t, std::string>& codes) {
    // Splits at commas, then at the first colon. "3,102:ksvelion_ask" gives 3 with the source
    // "--codes" and 102 with the source "ksvelion_ask". An empty text gives no entries and counts
    // as well formed.
    std::istringstream list(text);
    for (std::string entry; std::getline(list, entry, ',');) {
        const std::size_t colon = entry.find(':');
        const std::string number = entry.substr(0, colon);
        char* end = nullptr;
        // Base 0 also accepts hexadecimal and octal: 0x10 is 16 and 010 is 8.
        const long code = std::strtol(number.c_str(), &end, 0);
        // strtol stops at the first character it can't use, so "3x" leaves end on the x. An empty
        // number needs its own test, because end then already stands on the terminator; this
        // rejects ":ksvelion_ask" and the gap in "3,,4".
        if (number.empty() || *end != 0) {
            return false;
        }
        // When a code is given twice, the first entry stays.
        codes.emplace(static_cast<int32_t>(code),
                      colon == std::string::npos ? "--codes" : entry.substr(colon + 1));
    }
    return true;
}

void PrintList() {
    for (const Check& check : kscheck::AllChecks()) {
        std::printf("%-17s  %s\n", check.name, check.rule);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kscheck::Settings settings;
    std::string onlyList;
    std::string child;
    std::string codes;
    bool json = false;
    bool list = false;

    CLI::App app{
        "Checks a kscloud client library (libksvc.so / ksvc.dll) against the contract the module "
        "relies on. Each check runs in a process of its own; a crash, a hang or a sanitizer report "
        "is that check's failure.",
        "ksvc-check"};
    app.add_option("library", settings.library, "the client library's file");
    app.add_flag("--list", list, "list the checks and the rule each checks, then stop");
    app.add_option("--only", onlyList, "run only these checks (names separated by commas)");
    app.add_option("--level", settings.level, "1 quick (the default, seconds), 2 thorough, 3 soak (minutes)")
        ->check(CLI::Range(1, 3));
    app.add_option("--service", settings.service, "the service asked (default \"echo\")");
    app.add_option(
        "--question", settings.question,
        "the question asked, as text (default \"ksvc-check\"); a service unknown to the checker is "
        "asked what its author says");
    app.add_option(
           "--timeout", settings.timeoutSeconds,
           "seconds each check may take before it counts as hung (60, 120 and 600 at levels 1, 2 and 3)")
        ->check(CLI::PositiveNumber);
    app.add_option("--codes", codes,
                   "more result codes for the text check, e.g. 3 or 3:ksvelion_ask (separated by commas)");
    app.add_flag("--json", json, "write the report as JSON");
    app.add_flag("--strict", settings.strict, "count warnings as failures");
    app.add_option("--child", child, "run one check in this process (used by ksvc-check itself)")
        ->group("");  // hidden

    const std::vector<std::string> arguments = kstools::Arguments(argc, argv);
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return error.get_exit_code() == 0 ? status : kscheck::kExitUsage;
    }
    if (app.count("--timeout") == 0) {
        // The longer levels make longer checks.
        settings.timeoutSeconds = settings.level >= 3 ? 600 : settings.level == 2 ? 120 : 60;
    }
    if (!kstools::StandardOutputIsOpen()) {
        std::fprintf(stderr, "ksvc-check: cannot write the report: the standard output is closed\n");
        return kscheck::kExitOutput;
    }
    if (list) {
        PrintList();
        return kscheck::kExitPassed;
    }
    if (settings.library.empty()) {
        std::fprintf(stderr, "ksvc-check: name the client library to check (see --help)\n");
        return kscheck::kExitUsage;
    }
    if (!ParseCodes(codes, settings.codes)) {
        std::fprintf(
            stderr,
            "ksvc-check: --codes takes numbers, each perhaps followed by :entry, e.g. 3,102:ksvelion_ask\n");
        return kscheck::kExitUsage;
    }
    if (!child.empty()) {
        const Check* check = kscheck::FindCheck(child);
        return check == nullptr ? kscheck::kExitUsage : kscheck::RunOneCheck(settings, *check);
    }

    std::vector<std::string> only;
    std::istringstream names(onlyList);
    for (std::string name; std::getline(names, name, ',');) {
        only.push_back(name);
    }
    std::vector<const Check*> selected;
    for (const Check& check : kscheck::AllChecks()) {
        bool wanted = only.empty();
        for (const std::string& name : only) {
            wanted = wanted || name == check.name;
        }
        if (wanted) {
            selected.push_back(&check);
        }
    }
    for (const std::string& name : only) {
        if (kscheck::FindCheck(name) == nullptr) {
            std::fprintf(stderr, "ksvc-check: no check is called '%s' (see --list)\n", name.c_str());
            return kscheck::kExitUsage;
        }
    }
    return kscheck::RunChecks(settings, selected, json);
}
