// The client library under check, loaded and bound as the module binds it: by its full path,
// the nine names resolved by the module's own loader (VelionDll), every call's result code
// noted for the text check.
#pragma once

#include <kscloud/kscloud.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "client/velion_dll.h"

namespace kscheck {

// Every result code the library returned, with the first entry point that returned it.
class CodeLog {
public:
    void Note(int32_t code, const char* entry);
    std::map<int32_t, std::string> Codes();

private:
    std::mutex _lock;
    std::map<int32_t, std::string> _codes;
};

class Library {
public:
    explicit Library(CodeLog& codes) : _codes(codes) {}
    ~Library() { Release(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the file and resolves the nine entry points. On false, problem says what failed
    // (the system's error, or the names that are missing) and nothing is held.
    bool Load(const std::filesystem::path& path, std::string& problem);
    // Releases the library as the module does (the entry points cleared, then the module).
    void Release();
    bool loaded() const { return _dll._hDll != nullptr; }

    // The entry points, each result noted.
    int32_t Init(SessionHandle* handle);
    int32_t Uninit(SessionHandle handle);
    int32_t PushInfo(SessionHandle handle, const RequestRecord* request);
    int32_t Ask(SessionHandle handle, const RequestRecord* request, ResponseRecord** response);
    int32_t AskAsync(SessionHandle handle, const RequestRecord* request, KsCompletion completion,
                     void* context);
    void FreeResponse(ResponseRecord* response);
    const char* Text(int32_t code);
    int32_t SetOption(SessionHandle handle, intptr_t option, intptr_t value);
    // What the module's Stop sends: option 8 with a null handle.
    int32_t Stop();

    // Text for a code, for reports: the library's own text, or a note when it has none.
    std::string Describe(int32_t code);

    CodeLog& codes() { return _codes; }

private:
    CodeLog& _codes;
    ks::VelionDll _dll{};
    std::filesystem::path _path;
};

}  // namespace kscheck
