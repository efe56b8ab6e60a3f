/*
 * Chooses a service by its exact name, unpacks a request's questions into views and builds the
 * response. No question or answer bytes are copied until MakeResponse puts them into the
 * response's own block. The views therefore need the request record's data, and the table, to stay
 * alive until Answer returns.
 */
#include "services.h"

#include <cstring>

#include "ksvc_options.h"
#include "response.h"

namespace ksvc {

std::optional<Service> FindService(const char* name) {
    if (std::strcmp(name, "echo") == 0) {
        return Service::kEcho;
    }
    if (std::strcmp(name, "lookup") == 0) {
        return Service::kLookup;
    }
    return std::nullopt;
}

bool ReadQuestions(const RequestRecord& record, std::vector<std::string_view>& questions) {
    questions.clear();
    // Two or more questions come through two arrays, which must both be there.
    if (record.count >= 2 && (record.data == nullptr || record.lengths == 0)) {
        return false;
    }
    questions.reserve(record.count);
    for (uint32_t i = 0; i < record.count; ++i) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        KsRequestItem(&record, i, &data, &length);
        // A null pointer with length 0 is accepted as an empty question.
        if (data == nullptr && length != 0) {
            return false;
        }
        questions.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    return true;
}

int32_t Answer(Service service, const LookupTable* table, const std::vector<std::string_view>& questions,
               ResponseRecord** response) {
    int32_t status = KSVC_OK;
    std::vector<std::string_view> answers;
    answers.reserve(questions.size());
    if (service == Service::kEcho) {
        answers = questions;
    } else {
        if (table == nullptr) {
            return KSVC_E_NO_TABLE;
        }
        for (std::string_view key : questions) {
            // A question made from text carries its terminating zero; the key is the text.
            if (!key.empty() && key.back() == '\0') {
                // Only one zero is removed: a key of "ab" and two zeros is looked up as "ab" and
                // one zero.
                key.remove_suffix(1);
            }
            const std::string* found = table->Find(key);
            if (found == nullptr) {
                status = KSVC_STATUS_NOT_FOUND;
                // The empty answer holds the missing key's place, so answer i still belongs to
                // question i; later keys are still looked up.
                answers.emplace_back();
            } else {
                answers.emplace_back(*found);
            }
        }
    }
    *response = MakeResponse(status, answers);
    // A missing key shows only in the response's status; the result is still KSVC_OK.
    return *response == nullptr ? KSVC_E_NO_RESOURCES : KSVC_OK;
}

}  // namespace ksvc
