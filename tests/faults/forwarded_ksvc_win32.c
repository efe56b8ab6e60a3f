/* The library that forwarding_ksvc.def forwards the client library's entry points to, shipped
 * beside it as libraries that forward are. It writes "ksvc-forwarded.log" beside itself when it
 * is unloaded, so that a test sees it released. */
#include <windows.h>

#include <kscloud/kscloud.h>

KSVC_EXPORT int32_t ksvelion_init(SessionHandle* handle) {
    if (handle == NULL) {
        return 1;
    }
    *handle = 0xF0D;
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
    return "forwarded library";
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

static void AppendUnloadLine(HINSTANCE self) {
    wchar_t path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    wchar_t* name = path + length;
    while (name > path && name[-1] != L'\\') {
        --name;
    }
    lstrcpyW(name, L"ksvc-forwarded.log");
    HANDLE file =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, "unloaded\r\n", 10, &written, NULL);
    CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_DETACH) {
        AppendUnloadLine(self);
    }
    return TRUE;
}
