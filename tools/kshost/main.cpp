// kshost: a host program for the kscloud module.
#include <cstdio>
#include <exception>

#include "commands.h"
#include "common/output.h"
#include "common/system.h"
#include "failure.h"
#include "module_file.h"
#include "module_host.h"
#include "os.h"
#include "text.h"

namespace {

// Needs the program name as the first element, since begin() + 1 on an empty vector is out of
// range. Work that fails throws, and main turns the exception into the exit status.
int Run(const std::vector<std::string>& arguments) {
    using namespace kshost;
    const Options options =
        ParseCommandLine(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (options.help) {
        std::fputs(options.helpText.c_str(), stdout);
        return kExitSuccess;
    }
    switch (options.command) {
        case Command::kVersion: {
            // The module's version is the one its file carries, read without loading it.
            std::printf("kshost %s\n", KSHOST_VERSION);
            const std::filesystem::path module = ModuleToLoad(options);
            // Asked before FileVersion, which on Linux sees an unreadable file as empty bytes and
            // could report it as merely having no version.
            if (const std::string problem = UnreadableBecause(module); !problem.empty()) {
                throw Failure(kExitModule, "cannot read the module " + PathToUtf8(module) + ": " + problem);
            }
            const std::string version = FileVersion(module);
            std::printf("module %s: %s\n", PathToUtf8(module).c_str(),
                        version.empty() ? "no version recorded in the file" : version.c_str());
            return kExitSuccess;
        }
        case Command::kAsk:
        case Command::kPush:
            return RunAsk(options);
        case Command::kInfo:
            return RunInfo(options);
        case Command::kLoad:
            return RunLoad(options);
        case Command::kUsage:
            break;
    }
    // Reached through kUsage: the help text again, but on stderr and with kExitUsage, so a script
    // reading stdout gets none of it.
    std::fputs(options.helpText.c_str(), stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    kshost::PrepareConsole();
    if (!kstools::StandardOutputIsOpen()) {
        std::fprintf(stderr, "kshost: cannot write the output: the standard output is closed\n");
        return kshost::kExitOutput;
    }
    try {
        const int status = Run(kstools::Arguments(argc, argv));
        return kstools::OutputWritten("kshost: cannot write the output") ? status : kshost::kExitOutput;
    } catch (const kshost::Failure& failure) {
        kstools::OutputWritten("kshost: cannot write the output");
        std::fprintf(stderr, "kshost: %s\n", failure.what());
        return failure.status();
    } catch (const std::exception& error) {
        kstools::OutputWritten("kshost: cannot write the output");
        std::fprintf(stderr, "kshost: %s\n", error.what());
        return kshost::kExitUsage;
    }
}
