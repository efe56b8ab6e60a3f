#include "client/velion_dll.h"

#include <cstddef>
#include <string>
#include <tuple>

#include "client/common_libs.h"
#include "log/dump_log.h"
#include "platform/platform.h"

namespace ks {

// The build names the file for its platform.
const char16_t kClientLibraryName[] = u"" KS_CLIENT_LIBRARY_FILE;

namespace {

std::size_t Length(const char16_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// For texts known to fit.
void CopyText(char16_t (&path)[platform::kMaxPath], const char16_t* text) noexcept {
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < platform::kMaxPath; ++i) {
        path[i] = text[i];
    }
    path[i] = 0;
}

// path = folder + separator (when missing) + the library's name. False when that does not
// fit a path buffer: the location is then a failed attempt with the last error 206, reported
// here because a cut path must never be loaded in its place.
bool JoinLibraryPath(char16_t (&path)[platform::kMaxPath], const char16_t* folder) noexcept {
    const std::size_t length = Length(folder);
    bool fits = length < platform::kMaxPath;
    if (fits) {
        CopyText(path, folder);
        fits = platform::PathAddSeparator(path, platform::kMaxPath) &&
               platform::PathAppend(path, platform::kMaxPath, kClientLibraryName);
    }
    if (!fits) {
        path[0] = 0;
        platform::SetLastError(platform::kErrorFilenameExcedRange);
        const char16_t* name = kClientLibraryName;
        LogWith(LogLevel::kError, u"failed to load dll : %d : '%s%s' : path too long",
                [&] { return std::tuple(platform::LastError(), folder, name); });
    }
    return fits;
}

template <class Fn>
Fn Resolve(platform::ModuleHandle module, const char* name) noexcept {
    return reinterpret_cast<Fn>(platform::ResolveSymbol(module, name));
}

}  // namespace

bool VelionDll::Load() noexcept {
    char16_t path[platform::kMaxPath] = {};
    if (_hDll != nullptr) {
        LogWith(LogLevel::kAssert, u"%d : assertion failed : ( %hs ) : %hs",
                [] { return std::tuple(platform::LastError(), "0 == _hDll", "VelionDll::Load"); });
        return false;
    }

    // Beside the host executable. A plain miss here is not reported: the common-libs folders
    // come next. Without the executable's folder there is no such location at all.
    char16_t folder[platform::kMaxPath] = {};
    if (ExecutableFolder(folder) && JoinLibraryPath(path, folder)) {
        _hDll = platform::LoadModule(path);
    }

    if (_hDll == nullptr) {
        // Only the newest common-libs folder is tried; when there is none, or its path does not
        // fit, the bare name goes through the system's standard search.
        std::u16string commonLibs;
        bool tryBareName = true;
        if (GetCommonLibsPath(commonLibs) && JoinLibraryPath(path, commonLibs.c_str())) {
            tryBareName = false;
            _hDll = platform::LoadModule(path);
        }
        if (tryBareName) {
            CopyText(path, kClientLibraryName);
            _hDll = platform::LoadModuleBare(kClientLibraryName);
        }
    }

    if (_hDll == nullptr) {
        const char16_t* attempted = path;
        LogWith(LogLevel::kError, u"failed to load dll : %d : '%s'",
                [&] { return std::tuple(platform::LastError(), attempted); });
        return false;
    }
    if (ResolveImports()) {
        return true;
    }
    const char16_t* loaded = path;
    LogWith(LogLevel::kError, u"failed to load dll : %d : '%s' : resolve imports failed",
            [&] { return std::tuple(platform::LastError(), loaded); });
    // Releasing the library runs its own code (a library flushes its log as it goes), which
    // may leave any code behind: the caller is owed the code of the missing entry point.
    const uint32_t code = platform::LastError();
    Unload();
    platform::SetLastError(code);
    return false;
}

void VelionDll::Unload() noexcept {
    // Sessions test the entry point they need before each call, so the table is cleared
    // before the module goes.
    const platform::ModuleHandle module = _hDll;
    _hDll = nullptr;
#define KS_CLEAR_(name, result, parameters) name = nullptr;
    KSVELION_ENTRY_POINTS(KS_CLEAR_)
#undef KS_CLEAR_
    if (module != nullptr) {
        platform::FreeModule(module);
    }
}

bool VelionDll::ResolveImports() noexcept {
    if (_hDll == nullptr) {
        return false;
    }
    // Every one is looked up, even after a miss.
    bool all = true;
#define KS_RESOLVE_(name, result, parameters) \
    name = Resolve<name##_fn>(_hDll, #name);  \
    all = all && name != nullptr;
    KSVELION_ENTRY_POINTS(KS_RESOLVE_)
#undef KS_RESOLVE_
    return all;
}

}  // namespace ks
