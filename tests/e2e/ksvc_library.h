// The reference client library loaded by path, as the plug-in loads it, with its nine entry
// points, and requests built in the record forms the plug-in hands over.
#pragma once

#include <kscloud/kscloud.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ks::e2e {

// The folder that holds kshost, the module and the reference client library.
std::filesystem::path OutputFolder();
// The reference client library and its lookup table in OutputFolder().
std::filesystem::path KsvcFile();
std::filesystem::path LookupTableFile();

class Ksvc {
public:
    explicit Ksvc(const std::filesystem::path& file = KsvcFile());
    ~Ksvc();
    Ksvc(const Ksvc&) = delete;
    Ksvc& operator=(const Ksvc&) = delete;

    // An option's value (the test fails when it cannot be read).
    intptr_t Get(intptr_t option, SessionHandle handle = 0) const;

    ksvelion_init_fn init = nullptr;
    ksvelion_uninit_fn uninit = nullptr;
    ksvelion_push_info_fn push_info = nullptr;
    ksvelion_ask_fn ask = nullptr;
    ksvelion_ask_async_fn ask_async = nullptr;
    ksvelion_free_response_fn free_response = nullptr;
    ksvelion_text_fn text = nullptr;
    ksvelion_set_option_fn set_option = nullptr;
    ksvelion_get_option_fn get_option = nullptr;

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

// The answers of a response, read in its inline or array form.
std::vector<std::string> Answers(const ResponseRecord& response);

}  // namespace ks::e2e
