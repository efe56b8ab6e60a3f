#include "module_host.h"

#include "client/common_libs.h"
#include "client/velion_dll.h"
#include "errors.h"
#include "failure.h"
#include "os.h"
#include "text.h"

namespace kshost {

std::filesystem::path ProgramFolder() {
    char16_t buffer[ks::platform::kMaxPath];
    const std::size_t length = ks::platform::ExecutablePath(buffer, ks::platform::kMaxPath);
    // A length that fills the buffer or exceeds it is refused like a failure, so a cut path is
    // never used.
    if (length == 0 || length >= ks::platform::kMaxPath) {
        throw Failure(kExitModule, "cannot tell kshost's own folder");
    }
    return std::filesystem::path(std::u16string(buffer, length)).parent_path();
}

// Beside kshost, as the build lays it out; else where an installed tree keeps libraries
// (prefix/bin/kshost with prefix/lib/<module>); else in the folder above kshost's, where a
// package keeps kshost in a folder of its own inside the library folder. The first that
// exists, or the one beside kshost, to name in the message when none does.
std::filesystem::path DefaultModule() {
    const std::filesystem::path folder = ProgramFolder();
    const std::filesystem::path beside = folder / KSHOST_MODULE_FILE;
    for (const std::filesystem::path& candidate : {beside, folder.parent_path() / "lib" / KSHOST_MODULE_FILE,
                                                   folder.parent_path() / KSHOST_MODULE_FILE}) {
        // With an error code, a candidate that cannot be examined counts as absent instead of
        // throwing, and the search goes on.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return beside;
}

std::string ClientLibraryLoaderText() {
    std::vector<std::u16string> tried;
    char16_t folder[ks::platform::kMaxPath] = {};
    if (ks::ExecutableFolder(folder)) {
        tried.push_back(std::u16string(folder) + ks::kClientLibraryName);
    }
    std::u16string commonLibs;
    tried.push_back(ks::GetCommonLibsPath(commonLibs) ? commonLibs + ks::kClientLibraryName
                                                      : std::u16string(ks::kClientLibraryName));
    std::string said;
    for (const std::u16string& place : tried) {
        const std::string text = LoaderText(std::filesystem::path(place));
        if (!text.empty()) {
            said += (said.empty() ? "" : "; ") + text;
        }
    }
    return said;
}

std::string InitFailure(uint32_t code) {
    const std::string message =
        "the module's Init failed with " + DescribeSystemError(code) + ": " + ExplainInitFailure(code);
    const std::string said = ClientLibraryLoaderText();
    return said.empty() ? message : message + "; the loader says: " + said;
}

ModuleHost::ModuleHost(const std::filesystem::path& module) : _path(module) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(module, error);
    if (!error) {
        _path = absolute.lexically_normal();
    }
    auto loaded = kscloud::Module::Load(_path.native());
    if (!loaded) {
        if (loaded.error().value() == 127) {
            throw Failure(kExitModule, PathToUtf8(_path) +
                                           " is not the module: it lacks KsCreateObject or KsDestroyObject");
        }
        const std::string loader = LoaderText(_path);
        throw Failure(kExitModule, "cannot load the module " + PathToUtf8(_path) + ": error " +
                                       DescribeSystemError(static_cast<uint32_t>(loaded.error().value())) +
                                       (loader.empty() ? "" : "; the loader says: " + loader));
    }
    _module = std::move(*loaded);
    auto created = _module.CreatePlugin();
    if (!created) {
        throw Failure(kExitModule, "the module refused to create its object: KsCreateObject returned " +
                                       DescribeSystemError(static_cast<uint32_t>(created.error().value())));
    }
    _plugin = std::move(*created);
}

uint32_t ModuleHost::Init() {
    return static_cast<uint32_t>(_plugin.Init(_host).value());
}

void ModuleHost::Bind() {
    const uint32_t code = Init();
    if (code != 0) {
        throw Failure(kExitInit, InitFailure(code));
    }
    (void)_plugin.Start();  // always 0
}

Session::Session(kscloud::Plugin& plugin) {
    auto session = plugin.CreateSession();
    if (!session) {
        throw Failure(kExitSession,
                      "the module gave no session \"ivelion.1\": the client library's ksvelion_init failed "
                      "(with the log on, the module writes its code)");
    }
    _session = std::move(*session);
}

std::optional<std::filesystem::path> ClientLibrary::Find() {
    // Only the file name is compared, so the library is found whatever folder it was loaded from;
    // the first match wins.
    for (const std::filesystem::path& module : LoadedModules()) {
        if (SameFileName(module, KSHOST_CLIENT_LIBRARY_FILE)) {
            return module;
        }
    }
    return std::nullopt;
}

ClientLibrary::ClientLibrary() {
    const std::optional<std::filesystem::path> file = Find();
    if (!file) {
        // Every pointer stays null, and then Text gives an empty string and Get gives nothing.
        return;
    }
    // Loading the path of a loaded library only takes one more reference on it.
    _module = ks::platform::LoadModule(file->u16string().c_str());
    // The entry points are looked up separately: if one is lacking, only its pointer is null and
    // the other still works.
    if (_module != nullptr) {
        _text = reinterpret_cast<ksvelion_text_fn>(ks::platform::ResolveSymbol(_module, "ksvelion_text"));
        _getOption = reinterpret_cast<ksvelion_get_option_fn>(
            ks::platform::ResolveSymbol(_module, "ksvelion_get_option"));
    }
}

// Gives back just the reference the constructor took; references held by others keep the library
// loaded.
ClientLibrary::~ClientLibrary() {
    if (_module != nullptr) {
        ks::platform::FreeModule(_module);
    }
}

std::string ClientLibrary::Text(int32_t code) const {
    // Both a lacking entry point and a null answer become an empty string, since a std::string
    // cannot be built from null.
    const char* text = _text != nullptr ? _text(code) : nullptr;
    return text != nullptr ? text : "";
}

std::optional<intptr_t> ClientLibrary::Get(intptr_t option) const {
    intptr_t value = 0;
    // A nonzero return means no value, which keeps a failed query apart from an option whose value
    // is 0.
    if (_getOption == nullptr || _getOption(0, option, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kshost
