// The module driven the way the host service drives it: loaded by path at run time, the two
// exports resolved, the plug-in object created, Init with a host object of ours, Start, then
// sessions; at the end Uninit, KsDestroyObject and the module unloaded.
#pragma once

#include <kscloud/kscloud.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kshost {

// The module to load when none is named: the SONAME file (libkscloud.so.1) or kscloud.dll,
// beside kshost, else in ../lib, else in the folder above kshost's.
std::filesystem::path DefaultModule();

// kshost's own folder.
std::filesystem::path ProgramFolder();

// The loader's own words (on Linux) for each place the module tries for the client library, in
// its order, through the module's own search: beside kshost, then the newest common-libs
// folder, else the bare name; joined by "; ", empty when it said nothing.
std::string ClientLibraryLoaderText();

// Why the module's Init failed with code, for the user: the code, what it means for the client
// library, and, on Linux, the loader's own words for each place the module tried.
std::string InitFailure(uint32_t code);

class ModuleHost {
public:
    // Loads the module and creates the plug-in object; throws Failure(kExitModule). When it
    // goes: Uninit when bound, KsDestroyObject, then the module is unloaded.
    explicit ModuleHost(const std::filesystem::path& module);

    // Init with the host object; the module's code.
    uint32_t Init();
    // Init and Start; throws Failure(kExitInit) explaining a failed Init.
    void Bind();

    kscloud::Plugin& plugin() { return _plugin; }
    const std::filesystem::path& path() const { return _path; }

private:
    // The object the module's Init reads a value from (its second slot).
    class HostObject final : public IKsHost {
    public:
        void Reserved() override {}
        uintptr_t Value() override { return 0x6B73686F7374; }  // "kshost"
    };

    std::filesystem::path _path;
    HostObject _host;
    kscloud::Module _module;
    kscloud::Plugin _plugin;  // goes before the module
};

// One session of the plug-in object, released when it goes.
class Session {
public:
    // CreateSession("ivelion.1"); throws Failure(kExitSession) when the module gives none.
    explicit Session(kscloud::Plugin& plugin);

    IVelion* operator->() { return _session.get(); }
    IVelion& get() { return *_session.get(); }
    kscloud::Session& sdk() { return _session; }

private:
    kscloud::Session _session;
};

// The client library that the module loaded, found in the process's list of modules: its file,
// and the two entry points the module never calls for us (the texts of its codes, its options).
class ClientLibrary {
public:
    // The client library's file among the loaded modules, or nothing when none is loaded.
    static std::optional<std::filesystem::path> Find();

    // Holds a reference of its own on the loaded library while it lives; empty when none.
    ClientLibrary();
    ~ClientLibrary();
    ClientLibrary(const ClientLibrary&) = delete;
    ClientLibrary& operator=(const ClientLibrary&) = delete;

    // The library's text for a code; empty when it has none.
    std::string Text(int32_t code) const;
    // A library-wide option's value (handle 0), or nothing.
    std::optional<intptr_t> Get(intptr_t option) const;

private:
    ks::platform::ModuleHandle _module = nullptr;
    ksvelion_text_fn _text = nullptr;
    ksvelion_get_option_fn _getOption = nullptr;
};

}  // namespace kshost
