// A client library whose entry points do as little as the contract allows: every ask answers
// with the same static response (status 0, no answers), an asynchronous ask completes with it
// on the caller's thread before returning, and freeing a response does nothing. Against it the
// benchmarks see what the module itself adds to a call, with nothing of the library's own work
// to hide it.
#include <kscloud/kscloud.h>

namespace {
ResponseRecord g_response{};
}

extern "C" {

// Declared from the contract's list, so that a definition of another type does not build.
#define IDLE_DECLARE_(name, result, parameters) KSVC_EXPORT result name parameters;
KSVELION_ENTRY_POINTS(IDLE_DECLARE_)
#undef IDLE_DECLARE_

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    if (handle == nullptr) {
        return 87;
    }
    *handle = 1;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {
    (void)handle;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {
    (void)handle;
    (void)request;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,
                                 ResponseRecord** response) {
    (void)handle;
    (void)request;
    *response = &g_response;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    (void)handle;
    (void)request;
    completion(&g_response, context);
    return 0;
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    (void)response;
    return 0;
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    (void)code;
    return "idle";
}

KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,
                                        intptr_t extra) {
    (void)handle;
    (void)option;
    (void)value;
    (void)extra;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) {
    (void)handle;
    (void)option;
    if (value != nullptr) {
        *value = 0;
    }
    return 0;
}

}  // extern "C"
