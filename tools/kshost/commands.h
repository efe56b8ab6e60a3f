// kshost's sub-commands. Each returns the exit status, or throws Failure.
#pragma once

#include "command_line.h"
#include "module_host.h"

namespace kshost {

int RunAsk(const Options& options);  // ask and push
int RunInfo(const Options& options);
int RunLoad(const Options& options);

// Sets the command line's session options; throws Failure(kExitSession) when one is refused.
void ApplySessionOptions(Session& session, const Options& options, const ClientLibrary& library);

// The module to load: --module, or the one beside kshost.
std::filesystem::path ModuleToLoad(const Options& options);

}  // namespace kshost
