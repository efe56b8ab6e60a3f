/*
 * Loads the client library at run time and binds its entry points into a Ksvc, which keeps the
 * module loaded for its lifetime. Paths start from the folder of SelfPath(), not the working
 * directory. A Request owns the strings that its record points into, so it must outlive each use
 * of that record.
 */
#include "ksvc_library.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.h"

namespace ks::e2e {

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
    const std::string missing =
        test::BindEntries(*this, [&](const char* name) { return platform::ResolveSymbol(_module, name); });
    // A throwing constructor never reaches ~Ksvc(), so the module has to be freed here.
    if (!missing.empty()) {
        platform::FreeModule(_module);
        throw std::runtime_error("the client library lacks " + missing);
    }
}

Ksvc::~Ksvc() {
    platform::FreeModule(_module);
}

intptr_t Ksvc::Get(intptr_t option, SessionHandle handle) const {
    // EXPECT_EQ does not stop the test, so after a failed read the caller may still get this -1.
    intptr_t value = -1;
    EXPECT_EQ(ksvelion_get_option(handle, option, &value), 0) << "option " << option;
    return value;
}

Request::Request(std::string service, std::vector<std::string> questions, int32_t timeout)
    : _service(std::move(service)), _questions(std::move(questions)), _timeout(timeout) {}

const RequestRecord& Request::record() {
    _record = RequestRecord{};
    _record.service = _service.c_str();
    _record.timeout = _timeout;
    // Emptied so that a repeated call does not append the questions twice.
    _pointers.clear();
    _lengths.clear();
    for (const std::string& question : _questions) {
        _pointers.push_back(question.data());
        _lengths.push_back(static_cast<uint32_t>(question.size()));
    }
    KsRequestSetItems(&_record, static_cast<uint32_t>(_questions.size()), _pointers.data(), _lengths.data());
    return _record;
}

std::string Text(const std::string& text) {
    // The extra one takes in the terminating zero: "abc" gives 4 bytes, empty text gives 1.
    return std::string(text.c_str(), text.size() + 1);
}

}  // namespace ks::e2e
