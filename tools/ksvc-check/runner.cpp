#include "runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/lines.h"
#include "common/output.h"
#include "common/system.h"
#include "guard.h"
#include "os.h"

namespace kscheck {

namespace {

constexpr char kResultTag[] = "ksvc-check-result: ";
constexpr char kCodeTag[] = "ksvc-check-code: ";
constexpr char kWarningTag[] = "ksvc-check-warning: ";

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass:
            return "PASS";
        case Verdict::kWarn:
            return "WARN";
        case Verdict::kFail:
            return "FAIL";
        default:
            return "SKIP";
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can only match at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The first line of a sanitizer's report, when the output holds one.
std::string SanitizerReport(const std::vector<std::string>& lines) {
    static const char* const kMarkers[] = {"ERROR: AddressSanitizer",  "ERROR: LeakSanitizer",
                                           "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                                           "runtime error:",           "ERROR: UndefinedBehaviorSanitizer"};
    for (const std::string& line : lines) {
        for (const char* marker : kMarkers) {
            if (line.find(marker) != std::string::npos) {
                return line;
            }
        }
    }
    return {};
}

// What the child wrote besides its result, for a failure's details: a sanitizer's report from
// its start, else the last lines.
std::vector<std::string> Details(const std::vector<std::string>& lines, const std::string& report,
                                 std::size_t most) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line == report) {
            kept.clear();
        }
        if (!StartsWith(line, kResultTag) && !StartsWith(line, kCodeTag) && !StartsWith(line, kWarningTag) &&
            !line.empty()) {
            kept.push_back(line);
        }
        if (!report.empty() && !kept.empty() && kept.front() == report && kept.size() == most) {
            return kept;
        }
    }
    if (kept.size() > most) {
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(most));
    }
    return kept;
}

std::string Quoted(const std::string& text) {
    // Empty text must be quoted too, or the argument would vanish from the command line.
    if (!text.empty() && text.find_first_of(" \t\"'\\$`;&|<>()*?") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes in a POSIX shell, so the quoting is
        // closed, an escaped quote is added and the quoting is opened again: it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Report {
    const Check* check;
    Outcome outcome;
    std::vector<std::string> details;
    double seconds = 0;
};

// Gives the form that --codes takes, in ascending order of code because the map is sorted: codes 2
// with b and 1 with a give "1:a,2:b".
std::string CodesArgument(const std::map<int32_t, std::string>& codes) {
    std::string list;
    for (const auto& [code, entry] : codes) {
        list += list.empty() ? "" : ",";
        list += std::to_string(code) + ":" + entry;
    }
    return list;
}

std::vector<std::string> ChildArguments(const Settings& settings, const Check& check) {
    std::vector<std::string> args = {
        "--child",   check.name,       "--level",    std::to_string(settings.level),
        "--service", settings.service, "--question", settings.question};
    if (!settings.codes.empty()) {
        args.push_back("--codes");
        args.push_back(CodesArgument(settings.codes));
    }
    // By the usual convention this ends the options, so a library path that begins with a dash is
    // still taken as a path.
    args.push_back("--");
    args.push_back(settings.library);
    return args;
}

// Runs program with args in a process group of its own, its output gathered, and waits for it
// at most timeoutMs before killing it and whatever it started.
ChildEnd RunChild(const std::filesystem::path& program, const std::vector<std::string>& args, int timeoutMs) {
    ChildEnd end;
    kstools::Child child(program, args, {}, true);
    if (!child.started()) {
        end.how = "cannot start a child process: " + child.startError();
        return end;
    }
    end.started = true;
    const int status = child.Wait(timeoutMs);
    // Must come before DescribeEnd, which reads timedOut to tell a child that was killed from one
    // that crashed.
    end.timedOut = child.timedOut();
    end.output = child.output();
    DescribeEnd(status, child.signalled(), end);
    return end;
}

// Runs one check in a child process and judges how it ended. codes gathers what it saw.
Report RunInChild(const Settings& settings, const Check& check, std::map<int32_t, std::string>& codes,
                  bool& cannotRun) {
    Report report{&check, {}, {}, 0};
    const auto started = std::chrono::steady_clock::now();
    const ChildEnd end =
        RunChild(kstools::SelfPath(), ChildArguments(settings, check), settings.timeoutSeconds * 1000);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!end.started) {
        cannotRun = true;
        report.outcome = Fail("the check's process could not be started: " + end.how);
        return report;
    }
    const std::vector<std::string> lines = kstools::Lines(end.output);
    bool haveResult = false;
    for (const std::string& line : lines) {
        if (StartsWith(line, kResultTag)) {
            const std::string rest = line.substr(sizeof kResultTag - 1);
            const std::string verdict = rest.substr(0, 4);
            report.outcome.verdict = verdict == "PASS"   ? Verdict::kPass
                                     : verdict == "SKIP" ? Verdict::kSkip
                                                         : Verdict::kFail;
            report.outcome.seen = rest.size() > 5 ? rest.substr(5) : std::string();
            haveResult = true;
        } else if (StartsWith(line, kWarningTag)) {
            report.outcome.warnings.push_back(line.substr(sizeof kWarningTag - 1));
        } else if (StartsWith(line, kCodeTag)) {
            std::istringstream fields(line.substr(sizeof kCodeTag - 1));
            int32_t code = 0;
            std::string entry;
            if (fields >> code >> entry) {
                codes.emplace(code, entry);
            }
        }
    }
    const std::string sanitizer = SanitizerReport(lines);
    if (end.timedOut) {
        report.outcome = Fail("no result within " + std::to_string(settings.timeoutSeconds) +
                              " s: the check's process hung and was killed");
    } else if (end.crashed) {
        const bool afterUnload = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(kRanAfterUnload) != std::string::npos;
        });
        report.outcome = Fail(afterUnload ? "the library's code ran after it was unloaded (" + end.how +
                                                " in the addresses it had): end its threads in option 8, or "
                                                "keep the library loaded for the life of the process"
                                          : "the check's process crashed: " + end.how);
    } else if (!sanitizer.empty()) {
        report.outcome = Fail("sanitizer report: " + sanitizer);
    } else if (!haveResult) {
        report.outcome = Fail("the check's process ended (" + end.how + ") without a result");
    } else if (end.code != 0) {
        report.outcome = Fail("the check's process ended with " + end.how + " after its result (" +
                              VerdictName(report.outcome.verdict) + " " + report.outcome.seen + ")");
    }
    if (report.outcome.verdict == Verdict::kPass && !report.outcome.warnings.empty()) {
        report.outcome.verdict = settings.strict ? Verdict::kFail : Verdict::kWarn;
        if (settings.strict) {
            report.outcome.seen += " (failed by --strict for its warning)";
        }
    }
    if (report.outcome.verdict == Verdict::kFail) {
        report.details = Details(lines, sanitizer, 12);
    }
    return report;
}

void PrintHuman(const Report& report, const Settings& settings) {
    std::printf("%s  %-17s  %s\n", VerdictName(report.outcome.verdict), report.check->name,
                report.outcome.seen.c_str());
    if (report.outcome.verdict == Verdict::kFail) {
        for (const std::string& line : report.details) {
            std::printf("      | %s\n", line.c_str());
        }
        std::printf("      reproduce: %s\n", Reproduction(settings, *report.check).c_str());
    }
    for (const std::string& warning : report.outcome.warnings) {
        std::printf("      warning: %s\n", warning.c_str());
    }
    std::fflush(stdout);
}

struct Counts {
    int passed = 0;
    int warned = 0;
    int failed = 0;
    int skipped = 0;
};

void PrintJson(const std::vector<Report>& reports, const Settings& settings, const Counts& counts) {
    std::printf(
        "{\n  \"library\": %s,\n  \"level\": %d,\n  \"strict\": %s,\n  \"service\": %s,\n  \"question\": "
        "%s,\n"
        "  \"checks\": [\n",
        JsonText(settings.library).c_str(), settings.level, settings.strict ? "true" : "false",
        JsonText(settings.service).c_str(), JsonText(settings.question).c_str());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& report = reports[i];
        std::string details;
        for (const std::string& line : report.details) {
            details += (details.empty() ? "" : ", ") + JsonText(line);
        }
        std::string warnings;
        for (const std::string& warning : report.outcome.warnings) {
            warnings += (warnings.empty() ? "" : ", ") + JsonText(warning);
        }
        std::printf(
            "    {\"name\": %s, \"result\": %s, \"seen\": %s, \"seconds\": %.3f, \"warnings\": [%s], "
            "\"details\": [%s]%s}%s\n",
            JsonText(report.check->name).c_str(), JsonText(VerdictName(report.outcome.verdict)).c_str(),
            JsonText(report.outcome.seen).c_str(), report.seconds, warnings.c_str(), details.c_str(),
            report.outcome.verdict == Verdict::kFail
                ? (", \"reproduce\": " + JsonText(Reproduction(settings, *report.check))).c_str()
                : "",
            i + 1 < reports.size() ? "," : "");
    }
    std::printf("  ],\n  \"passed\": %d,\n  \"warned\": %d,\n  \"failed\": %d,\n  \"skipped\": %d\n}\n",
                counts.passed, counts.warned, counts.failed, counts.skipped);
    std::fflush(stdout);
}

}  // namespace

std::string Reproduction(const Settings& settings, const Check& check) {
    std::string command =
        "ksvc-check --only " + std::string(check.name) + " --level " + std::to_string(settings.level);
    if (settings.strict) {
        command += " --strict";
    }
    if (settings.service != Settings{}.service) {
        command += " --service " + Quoted(settings.service);
    }
    if (settings.question != Settings{}.question) {
        command += " --question " + Quoted(settings.question);
    }
    if (!settings.codes.empty()) {
        command += " --codes " + CodesArgument(settings.codes);
    }
    return command + " " + Quoted(settings.library);
}

int RunChecks(const Settings& settings, const std::vector<const Check*>& checks, bool json) {
    std::vector<Report> reports;
    std::map<int32_t, std::string> codes = settings.codes;
    bool cannotRun = false;
    bool bound = true;
    Counts counts;
    for (const Check* check : checks) {
        Settings mine = settings;
        if (std::string(check->name) == "text") {
            mine.codes = codes;
        }
        Report report{check, Skip("the library does not bind (see the check exports)"), {}, 0};
        if (bound || std::string(check->name) == "exports") {
            report = RunInChild(mine, *check, codes, cannotRun);
        }
        // The exports check failing means no other check has a library to work on.
        if (std::string(check->name) == "exports" && report.outcome.verdict == Verdict::kFail) {
            bound = false;
        }
        counts.passed += report.outcome.verdict == Verdict::kPass;
        counts.warned += report.outcome.verdict == Verdict::kWarn;
        counts.failed += report.outcome.verdict == Verdict::kFail;
        counts.skipped += report.outcome.verdict == Verdict::kSkip;
        if (!json) {
            PrintHuman(report, mine);
        }
        reports.push_back(report);
    }
    if (json) {
        PrintJson(reports, settings, counts);
    } else {
        std::printf("%zu %s: %d passed, %d warned, %d failed, %d skipped (level %d%s)\n", reports.size(),
                    reports.size() == 1 ? "check" : "checks", counts.passed, counts.warned, counts.failed,
                    counts.skipped, settings.level, settings.strict ? ", strict" : "");
    }
    if (!kstools::OutputWritten("ksvc-check: cannot write the report")) {
        return kExitOutput;
    }
    if (cannotRun) {
        return kExitCannotRun;
    }
    return counts.failed > 0 ? kExitFailed : kExitPassed;
}

int RunOneCheck(const Settings& settings, const Check& check) {
    InstallCrashReport();
    KeepAllocatorArenas();
    CodeLog codes;
    Library library(codes);
    std::string problem;
    Outcome outcome;
    if (!library.Load(settings.library, problem)) {
        outcome = std::string(check.name) == "exports" ? Fail(problem)
                                                       : Skip("the library does not bind: " + problem);
    } else {
        CheckRun run{settings, library};
        outcome = check.run(run);
    }
    for (const auto& [code, entry] : codes.Codes()) {
        std::printf("%s%d %s\n", kCodeTag, static_cast<int>(code), entry.c_str());
    }
    for (const std::string& warning : outcome.warnings) {
        std::printf("%s%s\n", kWarningTag, warning.c_str());
    }
    std::printf("%s%s %s\n", kResultTag, VerdictName(outcome.verdict), outcome.seen.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // The library's threads may still run (a library may keep itself loaded): end here,
    // without running exit code under them.
    EndProcess(0);
}

}  // namespace kscheck
