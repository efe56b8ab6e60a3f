#include "library.h"

#include <string>
#include <utility>
#include <vector>

#include "common/system.h"
#include "guard.h"
#include "os.h"
#include "platform/platform.h"

namespace kscheck {

void CodeLog::Note(int32_t code, const char* entry) {
    std::lock_guard<std::mutex> hold(_lock);
    // emplace leaves an existing entry alone: if ksvelion_ask returned 102 first, a later 102 from
    // ksvelion_push_info changes nothing.
    _codes.emplace(code, entry);
}

std::map<int32_t, std::string> CodeLog::Codes() {
    std::lock_guard<std::mutex> hold(_lock);
    return _codes;
}

bool Library::Load(const std::filesystem::path& path, std::string& problem) {
    Release();
    // The module loads by full path.
    const std::u8string full = std::filesystem::absolute(path).u8string();
    const std::string utf8(full.begin(), full.end());
    const std::u16string wide = ks::platform::Utf16(utf8);
    _dll._hDll = ks::platform::LoadModule(wide.c_str());
    if (_dll._hDll == nullptr) {
        problem = "the library did not load (error " + std::to_string(ks::platform::LastError()) + ")";
        return false;
    }
    if (_dll.ResolveImports()) {
        _path = path;
        uintptr_t begin = 0;
        uintptr_t end = 0;
        if (ModuleRange(reinterpret_cast<const void*>(_dll.ksvelion_init), begin, end)) {
            NoteLibraryRange(begin, end);
        }
        return true;
    }
#define KSCHECK_ENTRY_(name, result, parameters) {reinterpret_cast<const void*>(_dll.name), #name},
    const std::pair<const void*, const char*> entries[] = {KSVELION_ENTRY_POINTS(KSCHECK_ENTRY_)};
#undef KSCHECK_ENTRY_
    problem = "missing entry points:";
    for (const auto& [address, name] : entries) {
        if (address == nullptr) {
            problem += std::string(" ") + name;
        }
    }
    problem += " (the module refuses the library: its Init fails with 127)";
    _dll.Unload();
    return false;
}

void Library::Release() {
    if (_dll._hDll == nullptr) {
        return;
    }
    // From here a fault in its addresses is its code running while or after it is unloaded.
    NoteLibraryUnloaded(true);
    _dll.Unload();
    NoteLibraryUnloaded(!kstools::StillLoaded(_path));
}

int32_t Library::Init(SessionHandle* handle) {
    const int32_t code = _dll.ksvelion_init(handle);
    // Failures are noted like successes, since the text check needs the codes of both.
    _codes.Note(code, "ksvelion_init");
    return code;
}

int32_t Library::Uninit(SessionHandle handle) {
    const int32_t code = _dll.ksvelion_uninit(handle);
    _codes.Note(code, "ksvelion_uninit");
    return code;
}

int32_t Library::PushInfo(SessionHandle handle, const RequestRecord* request) {
    const int32_t code = _dll.ksvelion_push_info(handle, request);
    _codes.Note(code, "ksvelion_push_info");
    return code;
}

int32_t Library::Ask(SessionHandle handle, const RequestRecord* request, ResponseRecord** response) {
    const int32_t code = _dll.ksvelion_ask(handle, request, response);
    _codes.Note(code, "ksvelion_ask");
    return code;
}

int32_t Library::AskAsync(SessionHandle handle, const RequestRecord* request, KsCompletion completion,
                          void* context) {
    // The completion may run before this call returns, on this thread or another. The log's lock
    // is taken after the library has returned, so a completion that calls the library again
    // doesn't meet a lock held by this call.
    const int32_t code = _dll.ksvelion_ask_async(handle, request, completion, context);
    _codes.Note(code, "ksvelion_ask_async");
    return code;
}

void Library::FreeResponse(ResponseRecord* response) {
    // As the module does: never with null, and the result is not looked at. A completion that
    // comes after the library was released finds nothing to call.
    if (response != nullptr && _dll.ksvelion_free_response != nullptr) {
        _dll.ksvelion_free_response(response);
    }
}

const char* Library::Text(int32_t code) {
    // Returns the library's own pointer, possibly null; there is no result code to note.
    return _dll.ksvelion_text(code);
}

int32_t Library::SetOption(SessionHandle handle, intptr_t option, intptr_t value) {
    const int32_t code = _dll.ksvelion_set_option(handle, option, value, 0);
    _codes.Note(code, "ksvelion_set_option");
    return code;
}

int32_t Library::Stop() {
    // Goes through SetOption, so its code is logged under ksvelion_set_option.
    return SetOption(0, KSVELION_OPTION_STOP, 0);
}

std::string Library::Describe(int32_t code) {
    // The text is copied into the returned string, which therefore doesn't depend on the library
    // staying loaded. A code 102 without text becomes "102 (no text)".
    const char* text = _dll.ksvelion_text != nullptr ? _dll.ksvelion_text(code) : nullptr;
    return std::to_string(code) + (text != nullptr ? " (" + std::string(text) + ")" : " (no text)");
}

}  // namespace kscheck
