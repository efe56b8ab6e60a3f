#include "ksvc_library.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.h"

namespace ks::e2e {

namespace {

template <class Function>
void Resolve(platform::ModuleHandle module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(platform::ResolveSymbol(module, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("the client library lacks ") + name);
    }
}

}  // namespace

std::filesystem::path OutputFolder() {
    return (ks::test::SelfPath().parent_path() / KS_E2E_OUTPUT_FROM_TESTS).lexically_normal();
}

std::filesystem::path KsvcFile() {
    return OutputFolder() / KS_E2E_KSVC_FILE;
}

std::filesystem::path LookupTableFile() {
    return OutputFolder() / "ksvc-lookup.tsv";
}

Ksvc::Ksvc(const std::filesystem::path& file) {
    _module = platform::LoadModule(file.u16string().c_str());
    if (_module == nullptr) {
        throw std::runtime_error("cannot load " + file.string() + ": error " +
                                 std::to_string(platform::LastError()));
    }
    Resolve(_module, "ksvelion_init", init);
    Resolve(_module, "ksvelion_uninit", uninit);
    Resolve(_module, "ksvelion_push_info", push_info);
    Resolve(_module, "ksvelion_ask", ask);
    Resolve(_module, "ksvelion_ask_async", ask_async);
    Resolve(_module, "ksvelion_free_response", free_response);
    Resolve(_module, "ksvelion_text", text);
    Resolve(_module, "ksvelion_set_option", set_option);
    Resolve(_module, "ksvelion_get_option", get_option);
}

Ksvc::~Ksvc() {
    platform::FreeModule(_module);
}

intptr_t Ksvc::Get(intptr_t option, SessionHandle handle) const {
    intptr_t value = -1;
    EXPECT_EQ(get_option(handle, option, &value), 0) << "option " << option;
    return value;
}

Request::Request(std::string service, std::vector<std::string> questions, int32_t timeout)
    : _service(std::move(service)), _questions(std::move(questions)), _timeout(timeout) {}

const RequestRecord& Request::record() {
    _record = RequestRecord{};
    _record.service = _service.c_str();
    _record.timeout = _timeout;
    _record.count = static_cast<uint32_t>(_questions.size());
    if (_questions.size() == 1) {
        _record.data = _questions[0].data();
        _record.lengths = _questions[0].size();
    } else if (_questions.size() >= 2) {
        _pointers.clear();
        _lengths.clear();
        for (const std::string& question : _questions) {
            _pointers.push_back(question.data());
            _lengths.push_back(static_cast<uint32_t>(question.size()));
        }
        _record.data = _pointers.data();
        _record.lengths = reinterpret_cast<uintptr_t>(_lengths.data());
    }
    return _record;
}

std::string Text(const std::string& text) {
    return std::string(text.c_str(), text.size() + 1);
}

std::vector<std::string> Answers(const ResponseRecord& response) {
    std::vector<std::string> answers;
    if (response.count == 1) {
        answers.emplace_back(static_cast<const char*>(response.data),
                             static_cast<uint32_t>(response.lengths));
    } else if (response.count >= 2) {
        const auto* pointers = static_cast<const char* const*>(response.data);
        const auto* lengths = reinterpret_cast<const uint32_t*>(response.lengths);
        for (int32_t i = 0; i < response.count; ++i) {
            answers.emplace_back(pointers[i], lengths[i]);
        }
    }
    return answers;
}

}  // namespace ks::e2e
