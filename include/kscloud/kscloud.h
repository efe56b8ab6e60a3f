/*
 * kscloud: the host's view of the cloud-query plug-in module.
 *
 * A host loads the module (kscloud.dll / libkscloud.so) at run time, resolves the two exports,
 * creates the plug-in object by name and identity, and drives it through its virtual slots.
 * The records, the identities, the entry-point types and the exports are plain C; the
 * interfaces are C++ abstract classes whose slot order is frozen (a C host calls the slots by
 * index, see the KS_*_SLOT_* constants).
 *
 * Text: wide text is UTF-16 (char16_t, NUL-terminated); narrow text is UTF-8.
 */
#ifndef KSCLOUD_KSCLOUD_H
#define KSCLOUD_KSCLOUD_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(_WIN32)
#define KSCLOUD_EXPORT __declspec(dllexport)
#define KSVC_EXPORT __declspec(dllexport)
#else
#define KSCLOUD_EXPORT __attribute__((visibility("default")))
#define KSVC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- identities ------------------------------------------------------------------------ */

/* The 16-byte GUID layout. Compare identities with memcmp or KsGuidEqual, never by casting
 * the bytes to wider integers: an identity may sit at any address. */
typedef struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} Guid;

/* Accepted by KsCreateObject. */
static const Guid CloudCreateIdA = {0x414E2323u, 0x04D0u, 0x9833u, {0x76, 0x41, 0x88, 0x7C, 0x5D, 0x82, 0x52, 0xE9}};
static const Guid CloudCreateIdB = {0x66551AB3u, 0xFCA3u, 0xBC90u, {0x5F, 0x42, 0xC5, 0xF7, 0x92, 0xE2, 0x4B, 0x51}};
/* Answered by the plug-in object's GetInterface; KsDestroyObject asks for CloudInterfaceIdB. */
static const Guid CloudInterfaceIdA = {0x02EE2645u, 0x32F5u, 0xB0FDu, {0xF1, 0x49, 0xF2, 0xC2, 0xCE, 0x0F, 0x72, 0xA2}};
static const Guid CloudInterfaceIdB = {0x3E5425EAu, 0x5370u, 0xAE58u, {0x2A, 0x44, 0x94, 0x79, 0xC0, 0xBD, 0x52, 0x25}};

/* ---- result codes ---------------------------------------------------------------------- */

/* Windows error codes returned by the exports and by Init. */
#define KS_ERROR_SUCCESS 0u
#define KS_ERROR_NOT_ENOUGH_MEMORY 8u
#define KS_ERROR_INVALID_PARAMETER 87u
#define KS_ERROR_NOINTERFACE 632u

/* Session results besides 0 and the client library's own codes. */
#define KS_ASK_UNBOUND (-1)
#define KS_ASK_NO_RESPONSE_ADDRESS (-2)
#define KS_ASK_NO_RECORD (-3)

/* ---- client library contract ----------------------------------------------------------- */

/* An opaque session of the client library; 0 means none. */
typedef uintptr_t SessionHandle;

/* What the module hands to the client library for one ask or push (32 bytes).
 * count 0: data and lengths are 0.
 * count 1: data is the question's byte pointer, lengths holds its length in the low 32 bits.
 * count 2 or more: data points to count byte pointers, lengths to count uint32_t lengths. */
typedef struct RequestRecord {
    const char* service; /* NUL-terminated UTF-8, never null */
    int32_t timeout;
    uint32_t count;
    const void* data;
    uintptr_t lengths;
} RequestRecord;

/* What the client library answers (the module reads these 24 bytes; the library may keep more
 * of its own after them). The same inline/array forms as RequestRecord, by count. */
typedef struct ResponseRecord {
    int32_t status;
    int32_t count;
    const void* data;
    uintptr_t lengths;
} ResponseRecord;

/* Completion of an asynchronous ask, and the host's answer callback: the same shape. */
typedef void (*KsCompletion)(ResponseRecord* response, void* context);
typedef KsCompletion AnswerCallback;

/* Option that the plug-in's Stop sends with a null session handle. */
#define KSVELION_OPTION_STOP 8

/* The nine entry points a client library exports under these names. */
typedef int32_t (*ksvelion_init_fn)(SessionHandle* handle);
typedef int32_t (*ksvelion_uninit_fn)(SessionHandle handle);
typedef int32_t (*ksvelion_push_info_fn)(SessionHandle handle, const RequestRecord* request);
typedef int32_t (*ksvelion_ask_fn)(SessionHandle handle, const RequestRecord* request, ResponseRecord** response);
typedef int32_t (*ksvelion_ask_async_fn)(SessionHandle handle, const RequestRecord* request, KsCompletion completion,
                                         void* context);
typedef int32_t (*ksvelion_free_response_fn)(ResponseRecord* response);
typedef const char* (*ksvelion_text_fn)(int32_t code);
typedef int32_t (*ksvelion_set_option_fn)(SessionHandle handle, intptr_t option, intptr_t value, intptr_t extra);
typedef int32_t (*ksvelion_get_option_fn)(SessionHandle handle, intptr_t option, intptr_t* value);

/* ---- the module's exports -------------------------------------------------------------- */

/* Creates the plug-in object for the name "icloud" or "cloud.1" and a creation identity.
 * Returns 0, 87 (a null argument or a wrong identity), 632 (a wrong name) or 8 (no memory). */
typedef uint32_t (*KsCreateObjectFn)(const char16_t* name, const Guid* identity, void** out);
/* Destroys an object made by KsCreateObject. The first argument is not used. */
typedef void (*KsDestroyObjectFn)(uintptr_t unused, void* object);

KSCLOUD_EXPORT uint32_t KsCreateObject(const char16_t* name, const Guid* identity, void** out);
KSCLOUD_EXPORT void KsDestroyObject(uintptr_t unused, void* object);

/* ---- slot numbers, for hosts that call the tables by index ----------------------------- */

/* Every slot takes the object itself as its first argument. */
enum {
    KS_CLOUD_SLOT_GET_INTERFACE = 0,  /* void* (self, const Guid*) */
    KS_CLOUD_SLOT_INIT = 1,           /* uint32_t (self, void* host) */
    KS_CLOUD_SLOT_UNINIT = 2,         /* void (self) */
    KS_CLOUD_SLOT_START = 3,          /* uint32_t (self) */
    KS_CLOUD_SLOT_STOP = 4,           /* uint32_t (self) */
    KS_CLOUD_SLOT_DESTROY = 5,        /* void (self) */
    KS_CLOUD_SLOT_CREATE_SESSION = 6  /* void* (self, const char16_t*) */
};

/* The host object given to Init: only its slot 1, uintptr_t (self), is called. */
enum { KS_HOST_SLOT_VALUE = 1 };

enum {
    KS_VELION_SLOT_RELEASE = 0,            /* void (self) */
    KS_VELION_SLOT_SET_OPTION = 1,         /* int32_t (self, intptr_t option, intptr_t value) */
    KS_VELION_SLOT_PUSH_INFO = 2,          /* void (self, request) */
    KS_VELION_SLOT_ASK_ASYNC = 3,          /* int32_t (self, request) */
    KS_VELION_SLOT_ASK = 4,                /* int32_t (self, request, ResponseRecord**) */
    KS_VELION_SLOT_CREATE_REQUEST = 5,     /* request (self) */
    KS_VELION_SLOT_DESTROY_REQUEST = 6,    /* void (self, request) */
    KS_VELION_SLOT_SET_TIMEOUT = 7,        /* void (self, request, int32_t) */
    KS_VELION_SLOT_SET_SERVICE_WIDE = 8,   /* void (self, request, const char16_t*) */
    KS_VELION_SLOT_SET_SERVICE = 9,        /* void (self, request, const char*) */
    KS_VELION_SLOT_SET_CALLBACK = 10,      /* void (self, request, AnswerCallback, void*) */
    KS_VELION_SLOT_ADD_QUESTION_WIDE = 11, /* void (self, request, const char16_t*) */
    KS_VELION_SLOT_ADD_QUESTION_TEXT = 12, /* void (self, request, const char*) */
    KS_VELION_SLOT_ADD_QUESTION = 13,      /* bool (self, request, const void*, uint32_t) */
    KS_VELION_SLOT_FREE_RESPONSE = 14,     /* void (self, ResponseRecord*) */
    KS_VELION_SLOT_GET_STATUS = 15,        /* int32_t (self, const ResponseRecord*) */
    KS_VELION_SLOT_GET_ANSWER = 16         /* int32_t (self, const ResponseRecord*, int32_t, const uint8_t**, uint32_t*) */
};

/* A request is opaque to the host. */
typedef struct KsRequest KsRequest;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(Guid) == 16, "Guid is the 16-byte GUID layout");
static_assert(sizeof(RequestRecord) == 32 && offsetof(RequestRecord, timeout) == 8 &&
                  offsetof(RequestRecord, count) == 12 && offsetof(RequestRecord, data) == 16 &&
                  offsetof(RequestRecord, lengths) == 24,
              "RequestRecord layout is frozen");
static_assert(sizeof(ResponseRecord) == 24 && offsetof(ResponseRecord, count) == 4 &&
                  offsetof(ResponseRecord, data) == 8 && offsetof(ResponseRecord, lengths) == 16,
              "ResponseRecord layout is frozen");

/* ---- interfaces, slots in declaration order -------------------------------------------- */

/* A cloud-query session, made by ICloud::CreateSession("ivelion.1") and ended by Release. */
class IVelion {
public:
    virtual void Release() = 0;
    virtual int32_t SetOption(intptr_t option, intptr_t value) = 0;
    virtual void PushInfo(KsRequest* request) = 0;
    virtual int32_t Ask(KsRequest* request) = 0;
    virtual int32_t Ask(KsRequest* request, ResponseRecord** response) = 0;
    virtual KsRequest* CreateRequest() = 0;
    virtual void DestroyRequest(KsRequest* request) = 0;
    virtual void SetTimeout(KsRequest* request, int32_t timeout) = 0;
    virtual void SetService(KsRequest* request, const char16_t* service) = 0;
    virtual void SetService(KsRequest* request, const char* service) = 0;
    virtual void SetCallback(KsRequest* request, AnswerCallback callback, void* context) = 0;
    virtual void AddQuestion(KsRequest* request, const char16_t* text) = 0;
    virtual void AddQuestion(KsRequest* request, const char* text) = 0;
    virtual bool AddQuestion(KsRequest* request, const void* data, uint32_t length) = 0;
    virtual void FreeResponse(ResponseRecord* response) = 0;
    virtual int32_t GetStatus(const ResponseRecord* response) = 0;
    virtual int32_t GetAnswer(const ResponseRecord* response, int32_t index, const uint8_t** data,
                              uint32_t* length) = 0;

protected:
    ~IVelion() = default;
};

class IKsBaseInterface {
public:
    virtual void* GetInterface(const Guid* identity) = 0;

protected:
    ~IKsBaseInterface() = default;
};

class IServPlugin : public IKsBaseInterface {
public:
    virtual uint32_t Init(void* host) = 0;
    virtual void Uninit() = 0;
    virtual uint32_t Start() = 0;
    virtual uint32_t Stop() = 0;
    virtual void Destroy() = 0;

protected:
    ~IServPlugin() = default;
};

/* The plug-in object. Its address is also its IServPlugin and IKsBaseInterface. */
class ICloud : public IServPlugin {
public:
    virtual IVelion* CreateSession(const char16_t* name) = 0;

protected:
    ~ICloud() = default;
};

/* The object a host passes to Init: the module calls only its second slot. */
class IKsHost {
public:
    virtual void Reserved() = 0;
    virtual uintptr_t Value() = 0;

protected:
    ~IKsHost() = default;
};
#endif /* __cplusplus */

#endif /* KSCLOUD_KSCLOUD_H */
