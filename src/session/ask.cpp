#include "log/dump_log.h"
#include "session/request.h"
#include "session/trace.h"
#include "session/velion.h"
#include "support/boundary.h"

namespace ks {

int32_t Velion::Ask(KsRequest* request, ResponseRecord** response) noexcept {
    return Guarded(KS_ASK_NO_RECORD, [&] {
        const VelionDll* table = Table();
        const ksvelion_ask_fn ask = table != nullptr ? table->ksvelion_ask : nullptr;
        if (ask == nullptr) {
            return KS_ASK_UNBOUND;
        }
        if (response == nullptr) {
            return KS_ASK_NO_RESPONSE_ADDRESS;
        }
        *response = nullptr;
        RequestRecord record;
        if (!FillRequestRecord(ToRequest(request), record)) {
            return KS_ASK_NO_RECORD;
        }
        // The rule cannot change during the ask: the log is made and destroyed only while no
        // other thread uses the module.
        const bool traced = EmitRule();
        if (traced) {
            TraceRequest(record);
        }
        ResponseRecord* answer = nullptr;
        const int32_t code = ask(_hSession, &record, &answer);
        if (code != 0) {
            LogLibraryError(u"Velion::Ask", code);
            return code;
        }
        *response = answer;
        // A library that reports success without a response has nothing to trace.
        if (answer != nullptr && traced) {
            TraceResponse(*answer);
        }
        return 0;
    });
}

int32_t Velion::Ask(KsRequest* request) noexcept {
    return Guarded(KS_ASK_NO_RECORD, [&] {
        const VelionDll* table = Table();
        const ksvelion_ask_async_fn askAsync = table != nullptr ? table->ksvelion_ask_async : nullptr;
        if (askAsync == nullptr) {
            return KS_ASK_UNBOUND;
        }
        Request* asked = ToRequest(request);
        RequestRecord record;
        if (!FillRequestRecord(asked, record)) {
            return KS_ASK_NO_RECORD;
        }
        if (EmitRule()) {
            TraceRequest(record);
        }
        // Once the library accepts, the request is the pending ask's, and its completion may
        // destroy it before the call returns while the library still reads the record: the
        // call's hold keeps what the record points to until then. The library hands the
        // context to the completion's thread, which orders this increment before that thread's
        // letting go.
        TakeHold(asked);
        const int32_t code = askAsync(_hSession, &record, &Velion::OnAskCompleted, request);
        LetGo(asked);
        if (code != 0) {
            LogLibraryError(u"Velion::Ask", code);
        }
        return code;
    });
}

void Velion::PushInfo(KsRequest* request) noexcept {
    Guarded([&] {
        const VelionDll* table = Table();
        const ksvelion_push_info_fn pushInfo = table != nullptr ? table->ksvelion_push_info : nullptr;
        if (pushInfo == nullptr) {
            return;
        }
        RequestRecord record;
        if (!FillRequestRecord(ToRequest(request), record)) {
            return;
        }
        if (EmitRule()) {
            TraceRequest(record);
        }
        // Pushed information has no answer, and its failures are not the host's concern.
        pushInfo(_hSession, &record);
    });
}

void Velion::OnAskCompleted(ResponseRecord* response, void* context) noexcept {
    Guarded([&] {
        Request* request = static_cast<Request*>(context);
        const VelionDll* table =
            request != nullptr && request->_pOwner != nullptr ? request->_pOwner->Table() : nullptr;
        if (table == nullptr) {
            return;
        }
        // The callback and context are those the request holds now, not when it was asked.
        if (request->_pfnCallback != nullptr) {
            request->_pfnCallback(response, request->_pContext);
            return;
        }
        // A library is never handed a null response to free.
        const ksvelion_free_response_fn freeResponse = table->ksvelion_free_response;
        if (response != nullptr && freeResponse != nullptr) {
            freeResponse(response);
        }
        IVelion& session = *request->_pOwner;
        session.DestroyRequest(ToHandle(request));
    });
}

}  // namespace ks
