/* A client library in C, on the contract alone: the service "echo" answers each question with
 * its own bytes; an asynchronous ask completes inside the call, which the contract allows, so
 * the library has no thread to end. */
#include <kscloud/kscloud.h>

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

enum { C_OK = 0, C_INVALID = 1, C_UNKNOWN_SERVICE = 2, C_NO_MEMORY = 3, C_UNKNOWN_OPTION = 4 };

/* Declared from the header's list, so that a definition of another type does not build. */
#define C_DECLARE(name, result, parameters) KSVC_EXPORT result name parameters;
KSVELION_ENTRY_POINTS(C_DECLARE)
#undef C_DECLARE

/* Every session is the same to this library: one handle for all would do, but a handle of its
 * own each tells the host's sessions apart in its logs. */
static atomic_uintptr_t next_handle = 1;

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    if (handle == NULL) {
        return C_INVALID;
    }
    *handle = atomic_fetch_add(&next_handle, 1);
    return C_OK;
}

KSVC_EXPORT int32_t ksvelion_uninit(SessionHandle handle) {
    (void)handle;
    return C_OK;
}

KSVC_EXPORT int32_t ksvelion_push_info(SessionHandle handle, const RequestRecord* request) {
    (void)handle;
    return request == NULL ? C_INVALID : C_OK;
}

/* One block: the record, the two arrays, then the answers' bytes; one free gives it back. */
static int32_t echo(const RequestRecord* request, ResponseRecord** response) {
    if (request == NULL || response == NULL) {
        return C_INVALID;
    }
    if (strcmp(request->service, "echo") != 0) {
        return C_UNKNOWN_SERVICE;
    }
    const uint32_t count = request->count;
    size_t size = sizeof(ResponseRecord) + count * (sizeof(void*) + sizeof(uint32_t)) + 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data;
        uint32_t length;
        KsRequestItem(request, i, &data, &length);
        size += length;
    }
    unsigned char* block = malloc(size);
    if (block == NULL) {
        return C_NO_MEMORY;
    }
    ResponseRecord* record = (ResponseRecord*)block;
    const void** items = (const void**)(block + sizeof(ResponseRecord));
    uint32_t* lengths = (uint32_t*)(block + sizeof(ResponseRecord) + count * sizeof(void*));
    unsigned char* bytes = (unsigned char*)(lengths + count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* data;
        uint32_t length;
        KsRequestItem(request, i, &data, &length);
        if (length > 0) {
            memcpy(bytes, data, length);
        }
        items[i] = bytes;
        lengths[i] = length;
        bytes += length;
    }
    record->status = C_OK;
    /* One answer is copied into the record; two or more point at the arrays in the block. */
    KsResponseSetItems(record, (int32_t)count, items, lengths);
    *response = record;
    return C_OK;
}

KSVC_EXPORT int32_t ksvelion_ask(SessionHandle handle, const RequestRecord* request,
                                 ResponseRecord** response) {
    (void)handle;
    if (response != NULL) {
        *response = NULL;
    }
    return echo(request, response);
}

KSVC_EXPORT int32_t ksvelion_ask_async(SessionHandle handle, const RequestRecord* request,
                                       KsCompletion completion, void* context) {
    (void)handle;
    ResponseRecord* response = NULL;
    const int32_t code = completion == NULL ? C_INVALID : echo(request, &response);
    if (code == C_OK) {
        completion(response, context);
    }
    return code;
}

KSVC_EXPORT int32_t ksvelion_free_response(ResponseRecord* response) {
    free(response);
    return C_OK;
}

KSVC_EXPORT const char* ksvelion_text(int32_t code) {
    switch (code) {
        case C_OK:
            return "success";
        case C_INVALID:
            return "invalid argument";
        case C_UNKNOWN_SERVICE:
            return "unknown service";
        case C_NO_MEMORY:
            return "out of memory";
        case C_UNKNOWN_OPTION:
            return "unknown option";
        default:
            return "unknown code";
    }
}

KSVC_EXPORT int32_t ksvelion_set_option(SessionHandle handle, intptr_t option, intptr_t value,
                                        intptr_t extra) {
    (void)handle;
    (void)value;
    (void)extra;
    /* Option 8: nothing is pending and no thread runs, so there is nothing to end. */
    return option == KSVELION_OPTION_STOP ? C_OK : C_UNKNOWN_OPTION;
}

KSVC_EXPORT int32_t ksvelion_get_option(SessionHandle handle, intptr_t option, intptr_t* value) {
    (void)handle;
    (void)option;
    (void)value;
    return C_UNKNOWN_OPTION;
}
