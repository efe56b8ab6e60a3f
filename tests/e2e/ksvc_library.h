// The reference client library loaded by path, as the plug-in loads it, with its nine entry
// points, and requests built in the record forms the plug-in hands over.
#pragma once

#include <kscloud/kscloud.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "velion_library.h"

namespace ks::e2e {

// The folder that holds kshost, the module and the reference client library.
std::filesystem::path OutputFolder();
// The reference client library and its lookup table in OutputFolder().
std::filesystem::path KsvcFile();
std::filesystem::path LookupTableFile();

class Ksvc : public test::VelionEntries {
public:
    explicit Ksvc(const std::filesystem::path& file = KsvcFile());
    ~Ksvc();
    Ksvc(const Ksvc&) = delete;
    Ksvc& operator=(const Ksvc&) = delete;

    // An option's value (the test fails when it cannot be read).
    intptr_t Get(intptr_t option, SessionHandle handle = 0) const;

private:
    platform::ModuleHandle _module = nullptr;
};

// A request that owns its bytes; record() gives the plug-in's form of it: one question
// inline, two or more through the two arrays.
class Request {
public:
    explicit Request(std::string service, std::vector<std::string> questions = {}, int32_t timeout = 2000);
    const RequestRecord& record();

private:
    std::string _service;
    std::vector<std::string> _questions;
    int32_t _timeout;
    std::vector<const void*> _pointers;
    std::vector<uint32_t> _lengths;
    RequestRecord _record{};
};

// A text question as the plug-in makes it from narrow text: the bytes and the terminating zero.
std::string Text(const std::string& text);

using test::Answers;

}  // namespace ks::e2e
