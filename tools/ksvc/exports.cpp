// The nine entry points, with C linkage and the only symbols the library exports. No exception
// leaves them: an allocation failure or any other throw becomes KSVC_E_NO_RESOURCES.
#include <kscloud/kscloud.h>

#include "ask.h"
#include "ksvc_options.h"
#include "library.h"
#include "options.h"
#include "response.h"
#include "support/boundary.h"
#include "texts.h"

extern "C" {

// Declared from the contract's list, so that a definition of another type does not build.
#define KSVC_DECLARE_(name, result, parameters) KSVC_EXPORT result name parameters;
KSVELION_ENTRY_POINTS(KSVC_DECLARE_)
#undef KSVC_DECLARE_

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::OpenSession(handle); });
}

KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::CloseSession(handle); });
}

KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::PushInfo(handle, request); });
}

KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,
                                 ResponseRecord** response) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::Ask(handle, request, response); });
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    return ks::Guarded(KSVC_E_NO_RESOURCES,
                       [&] { return ksvc::AskAsync(handle, request, completion, context); });
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    if (response == nullptr) {
        return KSVC_E_INVALID_ARGUMENT;
    }
    ksvc::FreeResponse(response);
    return KSVC_OK;
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    return ksvc::Text(code);
}

KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,
                                        intptr_t /*extra*/) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::SetOption(handle, option, value); });
}

KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) {
    return ks::Guarded(KSVC_E_NO_RESOURCES, [&] { return ksvc::GetOption(handle, option, value); });
}

}  // extern "C"
