/* The nine entry points of a client library that does nothing, for the fault libraries whose
 * point lies elsewhere (what they need to load, where their entry points live). The including
 * file defines KS_STUB_HANDLE, the handle every session gets, and KS_STUB_TEXT, the text of
 * every code, and includes <kscloud/kscloud.h> first. */
KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    if (handle == NULL) {
        return 1;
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
    (void)response;
    return 50;
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    (void)handle;
    (void)request;
    (void)completion;
    (void)context;
    return 50;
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
    (void)value;
    return 0;
}
