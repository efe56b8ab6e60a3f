// A cloud-query session: one session of the client library, reached through the plug-in's
// entry-point table, behind the host's interface IVelion.
#pragma once

#include <kscloud/kscloud.h>

#include <cstdint>

#include "client/velion_dll.h"

namespace ks {

// The loads of a table whose library is never loaded again (a table of the tests' own).
inline constexpr uint64_t kOnlyLoad = 0;

// The seventeen slots of IVelion come first, in the host's order; the destructor is declared
// after them, so it takes table entries the host never sees. Operations that the interface
// defines in terms of other slots (the wide SetService, the two text AddQuestion forms, a failed
// creation, the completion of an asynchronous ask) call those slots through the interface.
class Velion : public IVelion {
public:
    Velion() noexcept = default;
    Velion(const Velion&) = delete;
    Velion& operator=(const Velion&) = delete;

    // Binds the session to table and opens its client-library session; false when already
    // bound, when table or its ksvelion_init is missing, or when ksvelion_init fails. loads
    // counts the loads the table has held; the session belongs to the current one.
    bool Create_(VelionDll* table, const uint64_t* loads) noexcept;

    void Release() noexcept override;
    int32_t SetOption(intptr_t option, intptr_t value) noexcept override;
    void PushInfo(KsRequest* request) noexcept override;
    int32_t Ask(KsRequest* request) noexcept override;
    int32_t Ask(KsRequest* request, ResponseRecord** response) noexcept override;
    KsRequest* CreateRequest() noexcept override;
    void DestroyRequest(KsRequest* request) noexcept override;
    void SetTimeout(KsRequest* request, int32_t timeout) noexcept override;
    void SetService(KsRequest* request, const KsWideChar* service) noexcept override;
    void SetService(KsRequest* request, const char* service) noexcept override;
    void SetCallback(KsRequest* request, AnswerCallback callback, void* context) noexcept override;
    void AddQuestion(KsRequest* request, const KsWideChar* text) noexcept override;
    void AddQuestion(KsRequest* request, const char* text) noexcept override;
    bool AddQuestion(KsRequest* request, const void* data, uint32_t length) noexcept override;
    void FreeResponse(ResponseRecord* response) noexcept override;
    int32_t GetStatus(const ResponseRecord* response) noexcept override;
    int32_t GetAnswer(const ResponseRecord* response, int32_t index, const uint8_t** data,
                      uint32_t* length) noexcept override;

    // The completion handed to ksvelion_ask_async; context is the request that was asked.
    static void OnAskCompleted(ResponseRecord* response, void* context) noexcept;

    // The table, or null while the session is unbound.
    const VelionDll* Table() const noexcept { return *_pLoads == _load ? _pDll : nullptr; }
    // The client library's session; 0 until its ksvelion_init filled it.
    SessionHandle Handle() const noexcept { return _hSession; }

protected:
    // Sessions end through Release only.
    virtual ~Velion() = default;

private:
    // Not owned; null until bound. Entry points are read through it at each call, so the
    // session sees the table as the plug-in holds it at that moment.
    VelionDll* _pDll = nullptr;
    SessionHandle _hSession = 0;
    // The handle is the load's that made it: once the table holds another load of the library
    // (the plug-in uninitialised and initialised again) the session is unbound.
    const uint64_t* _pLoads = &kOnlyLoad;
    uint64_t _load = 0;

    // The level-3 message for a failed client-library call; the library's text for the code is
    // fetched only when the message is printed.
    void LogLibraryError(const char16_t* operation, int32_t code) const noexcept;
};

// Makes a bound session for the interface name "ivelion.1" (exact, with its terminator);
// null for any other name, a null name, or when the session cannot be bound. loads counts the
// loads of the library that table has held (see Create_).
IVelion* CreateVelion(const char16_t* name, VelionDll* table, const uint64_t* loads) noexcept;

}  // namespace ks
