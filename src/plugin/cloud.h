// The plug-in object that the host creates through KsCreateObject.
#pragma once

#include <kscloud/kscloud.h>

#include <cstdint>

#include "client/velion_dll.h"

namespace ks {

// One table of virtual slots, in this order: GetInterface, Init, Uninit, Start, Stop, Destroy,
// CreateSession, then the destructor. The object is its own ICloud, IServPlugin and
// IKsBaseInterface (single, non-virtual inheritance, no data in the interfaces).
class Cloud final : public ICloud {
public:
    Cloud() noexcept = default;

    void* GetInterface(const Guid* identity) noexcept override;
    uint32_t Init(void* host) noexcept override;
    void Uninit() noexcept override;
    uint32_t Start() noexcept override;
    uint32_t Stop() noexcept override;
    void Destroy() noexcept override;
    IVelion* CreateSession(const KsWideChar* name) noexcept override;
    virtual ~Cloud();

    // What Init took from the host, and the binding to the client library, for reading: only
    // the object's own lifecycle changes them.
    uintptr_t StoredHostValue() const noexcept { return _hostValue; }
    const VelionDll& Library() const noexcept { return _velionDll; }

private:
    uintptr_t _hostValue = 0;
    VelionDll _velionDll{};
    // Successful loads of the client library so far: a session belongs to the load that made
    // its handle, and a later load leaves it unbound.
    uint64_t _loads = 0;
};

}  // namespace ks
