#include "plugin/cloud.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "config/host_config.h"
#include "log/dump_log.h"
#include "paths/host_paths.h"
#include "plugin/identity.h"
#include "session/velion.h"
#include "support/boundary.h"

namespace ks {
namespace {

using platform::kMaxPath;

// Init's result when the load failed but the thread holds no error code: the loader refuses a
// second load without setting one, and a failure must never read as success.
constexpr uint32_t kErrorAlreadyInitialized = 1247;

constexpr char16_t kDefaultPrefix[] = u"[CLD][-SRV-]";

// Calls slot 1 of the host's object. The object may come from another compiler or from C, so
// its table is read as what it is, an array of function addresses taking the object first,
// rather than through a C++ class the object never was.
uintptr_t HostValue(void* host) noexcept {
    using ValueSlot = uintptr_t (*)(void* self);
    const void* const* table = nullptr;
    std::memcpy(&table, host, sizeof table);
    ValueSlot slot = nullptr;
    std::memcpy(&slot, &table[KS_HOST_SLOT_VALUE], sizeof slot);
    return slot(host);
}

}  // namespace

void* Cloud::GetInterface(const Guid* identity) noexcept {
    if (SameIdentity(identity, CloudInterfaceIdA) || SameIdentity(identity, CloudInterfaceIdB)) {
        return this;
    }
    return nullptr;
}

uint32_t Cloud::Init(void* host) noexcept {
    return Guarded<uint32_t>(platform::kErrorNotEnoughMemory, [&]() -> uint32_t {
        if (host != nullptr) {
            _hostValue = HostValue(host);
        }

        if (HostConfig::Get() == nullptr) {
            char16_t configPath[kMaxPath];
            ConfigFilePath(configPath);
            HostConfig::Create().Load(configPath);
        }
        const HostConfig& config = *HostConfig::Get();

        // A prefix or a path set before Init (by the host's process) is kept.
        LogSettings settings = GetLogSettings();
        if (settings.prefix.empty()) {
            settings.prefix = kDefaultPrefix;
        }
        char16_t logPath[kMaxPath];
        LogFilePath(config.Find(u"dump.dir"), logPath);
        if (settings.path.empty()) {
            settings.path = logPath;
        }
        const int32_t mode = config.GetInt(u"dump.mode");
        if (mode != -1) {
            settings.mode = static_cast<uint32_t>(mode) & 7u;
        }
        if (config.GetInt(u"dump.enabled") != 0) {
            SwitchLogOn(settings);
        } else {
            SetLogSettings(settings);
        }

        if (_velionDll.Load()) {
            ++_loads;
            return 0;
        }
        const uint32_t code = platform::LastError();
        Uninit();
        return code != 0 ? code : kErrorAlreadyInitialized;
    });
}

void Cloud::Uninit() noexcept {
    Stop();
    _velionDll.Unload();
    _hostValue = 0;
}

uint32_t Cloud::Start() noexcept {
    Log(LogLevel::kTrace, u"[ %25s ]", u"Cloud::Start");
    return 0;
}

uint32_t Cloud::Stop() noexcept {
    if (_velionDll.ksvelion_set_option == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(_velionDll.ksvelion_set_option(0, KSVELION_OPTION_STOP, 0, 0));
}

void Cloud::Destroy() noexcept {
    delete this;
}

IVelion* Cloud::CreateSession(const KsWideChar* name) noexcept {
    return Guarded<IVelion*>(nullptr, [&] { return CreateVelion(KsUtf16Text(name), &_velionDll, &_loads); });
}

Cloud::~Cloud() {
    Log(LogLevel::kTrace, u"[ %25s ]", u"Cloud::~Cloud");
    Stop();
    _velionDll.Unload();
    _hostValue = 0;
    DumpLog::Instance(DumpLog::kDestroy);
    HostConfig::Destroy();
}

}  // namespace ks
