#include "services.h"

#include "ksvc_options.h"

namespace ksref {

std::optional<Service> FindService(std::string_view name) {
    if (name == "echo") {
        return Service::kEcho;
    }
    if (name == "lookup") {
        return Service::kLookup;
    }
    return std::nullopt;
}

ksvc::Response Answer(Service service, const LookupTable* table, const ksvc::Request& request) {
    // Most asks carry a question or two: their answers' views need no allocation of their own.
    constexpr uint32_t kInline = 8;
    ksvc::Bytes inlineAnswers[kInline];
    std::vector<ksvc::Bytes> manyAnswers;
    ksvc::Bytes* answers = inlineAnswers;
    if (request.size() > kInline) {
        manyAnswers.resize(request.size());
        answers = manyAnswers.data();
    }
    int32_t status = KSVC_OK;
    for (uint32_t i = 0; i < request.size(); ++i) {
        ksvc::Bytes question = request[i];
        if (service == Service::kEcho) {
            answers[i] = question;
            continue;
        }
        // A question made from text carries its terminating zero; the key is the text.
        if (!question.empty() && question.back() == '\0') {
            question.remove_suffix(1);
        }
        const std::string* found = table->Find(question);
        if (found == nullptr) {
            status = KSVC_STATUS_NOT_FOUND;
            answers[i] = ksvc::Bytes();
        } else {
            answers[i] = *found;
        }
    }
    return ksvc::Response::Make(status, answers, request.size());
}

}  // namespace ksref
