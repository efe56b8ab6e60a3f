/*
 * Makes, binds and ends sessions over the client library's entry-point table. CreateVelion checks
 * the name and has Create_ tie a new session to the table's current load and open the library's
 * session. Later calls fetch the table through Table(), which gives null once the load count has
 * moved on, so they then do nothing or return -1. Release comes last, since it deletes the object.
 */
#include "session/velion.h"

#include <cstddef>
#include <iterator>
#include <tuple>

#include "log/dump_log.h"
#include "support/boundary.h"

namespace ks {
namespace {

constexpr char16_t kInterfaceName[] = u"ivelion.1";

// Unit by unit, terminator included, stopping at the first difference: a caller's buffer is
// never read past the unit that tells it apart.
bool IsInterfaceName(const char16_t* name) noexcept {
    // std::size counts the terminator, so 10 units are compared: "ivelion.10" matches for nine and
    // fails at index 9, where the terminator is expected.
    for (std::size_t i = 0; i < std::size(kInterfaceName); ++i) {
        if (name[i] != kInterfaceName[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

IVelion* CreateVelion(const char16_t* name, VelionDll* table, const uint64_t* loads) noexcept {
    return Guarded<IVelion*>(nullptr, [&]() -> IVelion* {
        if (name == nullptr || !IsInterfaceName(name)) {
            return nullptr;
        }
        Velion* velion = new Velion;
        IVelion* session = velion;
        if (!velion->Create_(table, loads)) {
            // Release instead of delete: the destructor is protected, and Release also closes a
            // handle that a failing init stored.
            session->Release();
            return nullptr;
        }
        return session;
    });
}

bool Velion::Create_(VelionDll* table, const uint64_t* loads) noexcept {
    const ksvelion_init_fn init = table != nullptr ? table->ksvelion_init : nullptr;
    if (_pDll != nullptr || init == nullptr || loads == nullptr) {
        return false;
    }
    // The address is kept beside the count read now, and Table() compares the two. All three
    // fields are set before init runs, because after a failure both LogLibraryError and Release
    // reach the library through Table().
    _pLoads = loads;
    _load = *loads;
    _pDll = table;
    const int32_t code = init(&_hSession);
    if (code != 0) {
        LogLibraryError(u"Velion::Create_", code);
        return false;
    }
    return true;
}

void Velion::Release() noexcept {
    Guarded([&] {
        // A handle that a failed ksvelion_init left behind is closed as well.
        const VelionDll* table = Table();
        // After another load Table() is null and the library is not called: the old handle means
        // nothing to the new load.
        if (table != nullptr && table->ksvelion_uninit != nullptr && _hSession != 0) {
            table->ksvelion_uninit(_hSession);
        }
        delete this;
    });
}

int32_t Velion::SetOption(intptr_t option, intptr_t value) noexcept {
    return Guarded(-1, [&] {
        const VelionDll* table = Table();
        const ksvelion_set_option_fn setOption = table != nullptr ? table->ksvelion_set_option : nullptr;
        if (setOption == nullptr) {
            return -1;
        }
        return setOption(_hSession, option, value, 0);
    });
}

void Velion::FreeResponse(ResponseRecord* response) noexcept {
    Guarded([&] {
        const VelionDll* table = Table();
        const ksvelion_free_response_fn freeResponse =
            table != nullptr ? table->ksvelion_free_response : nullptr;
        if (response != nullptr && freeResponse != nullptr) {
            freeResponse(response);
        }
    });
}

void Velion::LogLibraryError(const char16_t* operation, int32_t code) const noexcept {
    LogWith(LogLevel::kError, u"[ %25s ] error %d : %hs", [&] {
        // A missing text entry prints as a null text rather than being called.
        const VelionDll* table = Table();
        const ksvelion_text_fn text = table != nullptr ? table->ksvelion_text : nullptr;
        return std::tuple(operation, code, text != nullptr ? text(code) : static_cast<const char*>(nullptr));
    });
}

}  // namespace ks
