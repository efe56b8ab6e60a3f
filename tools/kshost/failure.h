// How kshost ends when something fails: a message for the user and an exit status that tells
// the kind of failure.
#pragma once

#include <stdexcept>
#include <string>

namespace kshost {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitUsage = 1,          // the command line, or a question that cannot be read (bad hex, a file)
    kExitModule = 2,         // the module cannot be loaded, lacks its exports, or refuses the object
    kExitInit = 3,           // the module's Init failed: the client library was not bound
    kExitSession = 4,        // the module gave no session, or the client library refused an option
    kExitAsk = 5,            // an ask failed or timed out, or a load run did not get every answer (or leaked)
    kExitProblem = 6,        // info found a problem (other than those of 2 and 3)
    kExitOutput = 7,         // the standard output could not be written (closed, a full disk)
    kExitInterrupted = 130,  // a load run stopped by Ctrl-C, as shells report SIGINT
};

class Failure : public std::runtime_error {
public:
    Failure(ExitStatus status, const std::string& message) : std::runtime_error(message), _status(status) {}
    ExitStatus status() const { return _status; }

private:
    ExitStatus _status;
};

}  // namespace kshost
