// The module's two exports: the factory of the plug-in object and its disposal.
#include <kscloud/kscloud.h>

#include <new>

#include "plugin/cloud.h"
#include "plugin/identity.h"
#include "support/boundary.h"

// The checks run in order: out, name, identity, then the text of name. out is cleared as soon as
// it is known to be non-null, so a later failure leaves the caller a null pointer.
extern "C" KSCLOUD_EXPORT uint32_t KsCreateObject(const KsWideChar* name, const Guid* identity, void** out) {
    return ks::Guarded<uint32_t>(KS_ERROR_NOT_ENOUGH_MEMORY, [&]() -> uint32_t {
        if (out == nullptr) {
            return KS_ERROR_INVALID_PARAMETER;
        }
        *out = nullptr;
        if (name == nullptr) {
            return KS_ERROR_INVALID_PARAMETER;
        }
        if (!ks::SameIdentity(identity, CloudCreateIdA) && !ks::SameIdentity(identity, CloudCreateIdB)) {
            return KS_ERROR_INVALID_PARAMETER;
        }
        // The match is exact, case included: "icloud" passes and "ICloud" does not.
        if (!ks::SameName(KsUtf16Text(name), u"icloud") && !ks::SameName(KsUtf16Text(name), u"cloud.1")) {
            return KS_ERROR_NOINTERFACE;
        }
        auto* cloud = new (std::nothrow) ks::Cloud();
        if (cloud == nullptr) {
            return KS_ERROR_NOINTERFACE;
        }
        *out = static_cast<ICloud*>(cloud);
        return KS_ERROR_SUCCESS;
    });
}

extern "C" KSCLOUD_EXPORT void KsDestroyObject(uintptr_t /*unused*/, void* object) {
    ks::Guarded([&] {
        if (object == nullptr) {
            return;
        }
        // object must be the pointer KsCreateObject stored, as the cast from void* checks nothing.
        // Cloud answers this identity with itself, and Destroy then deletes it, so the pointer is
        // dead afterwards.
        void* plugin = static_cast<IKsBaseInterface*>(object)->GetInterface(&CloudInterfaceIdB);
        if (plugin != nullptr) {
            static_cast<IServPlugin*>(plugin)->Destroy();
        }
    });
}
