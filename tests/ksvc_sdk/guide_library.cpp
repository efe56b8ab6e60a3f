// A client library on the client SDK: the service "upper" answers each question with its bytes
// in upper case.
#include <kscloud/ksvc.hpp>

#include <string>
#include <vector>

namespace {

constexpr int32_t kUnknownService = 1;

// One object per session; this library keeps nothing of its own per session.
class UpperSession {
public:
    int32_t Ask(const ksvc::Request& request, ksvc::Response& response) {
        if (request.service() != "upper") {
            return kUnknownService;
        }
        std::vector<std::string> upper;
        for (const ksvc::Bytes question : request) {
            std::string answer(question);
            for (char& c : answer) {
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            upper.push_back(std::move(answer));
        }
        response = ksvc::Response::Make(0, std::vector<ksvc::Bytes>(upper.begin(), upper.end()));
        return 0;
    }

    // Without an AskAsync of its own, the SDK runs Ask on its workers over a copy of the request.

    static constexpr ksvc::CodeText kTexts[] = {
        {kUnknownService, "unknown service (this library answers \"upper\")"},
    };
};

}  // namespace

KSVC_LIBRARY(UpperSession)
