/* The nine entry points of a client library that does as little as the contract allows: every
 * session gets the same handle, every ask is answered with the same static response (status 0,
 * no answers), an asynchronous ask completes with it on the caller's thread before returning,
 * freeing a response does nothing and every code has the same text. It serves the benchmarks'
 * idle library, against which nothing of a library's own work hides what the module adds to a
 * call, and the fault libraries whose point lies elsewhere (what they need to load, where their
 * entry points live). The including C file defines KS_STUB_HANDLE, the handle of every session,
 * and KS_STUB_TEXT, the text of every code, and includes <kscloud/kscloud.h> first. */

/* Declared from the contract's list, so that a definition of another type does not build. */
#define KS_STUB_DECLARE_(name, result, parameters) KSVC_EXPORT result name parameters;
KSVELION_ENTRY_POINTS(KS_STUB_DECLARE_)
#undef KS_STUB_DECLARE_

enum { KS_STUB_INVALID = 87 };

static ResponseRecord ks_stub_response;

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    if (handle == NULL) {
        return KS_STUB_INVALID;
    }
    *handle = KS_STUB_HANDLE;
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
    if (response == NULL) {
        return KS_STUB_INVALID;
    }
    *response = &ks_stub_response;
    return 0;
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    (void)handle;
    (void)request;
    if (completion == NULL) {
        return KS_STUB_INVALID;
    }
    completion(&ks_stub_response, context);
    return 0;
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    (void)response;
    return 0;
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    (void)code;
    return KS_STUB_TEXT;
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
    if (value != NULL) {
        *value = 0;
    }
    return 0;
}
