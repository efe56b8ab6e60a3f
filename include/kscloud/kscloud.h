/*
 * kscloud: the host's view of the cloud-query plug-in module.
 *
 * A host loads the module (kscloud.dll / libkscloud.so) at run time, resolves the two exports,
 * creates the plug-in object by name and identity, and drives it through its virtual slots.
 * The records, the identities, the entry-point types and the exports are plain C. C++ hosts
 * see the interfaces as abstract classes; C hosts see each object as a pointer to its table of
 * typed slots (object->table->Slot(object, ...)); hosts of any other kind call the tables by
 * index (the KS_*_SLOT_* numbers). All three reach the same frozen slot order.
 *
 * Text: wide text is UTF-16 in 16-bit units, NUL-terminated, of the type KsWideChar: wchar_t on
 * Windows (L"..." literals and what the Windows API returns), char16_t elsewhere (u"...").
 * KS_WIDE("...") spells a literal of that type on both. Narrow text is UTF-8.
 *
 * Only the compiler's own headers are included, so a host built without a C runtime can use
 * this header as it is.
 */
#ifndef KSCLOUD_KSCLOUD_H
#define KSCLOUD_KSCLOUD_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#if !defined(_WIN32)
#include <uchar.h>
#endif
#endif

/* The module's version. Modules of one major version keep the binary interface of this
 * header: a host built against 1.0 drives every 1.x module. */
#define KSCLOUD_VERSION_MAJOR 1
#define KSCLOUD_VERSION_MINOR 0
#define KSCLOUD_VERSION_PATCH 0

#if defined(_WIN32)
#define KSCLOUD_EXPORT __declspec(dllexport)
#define KSVC_EXPORT __declspec(dllexport)
#else
#define KSCLOUD_EXPORT __attribute__((visibility("default")))
#define KSVC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KSCLOUD_INLINE inline
#else
#define KSCLOUD_INLINE static inline
#endif

/* The null pointer and the casts of the inline helpers, in the form each language's strict
 * warnings accept: nullptr and the named casts in C++ (hosts build with
 * -Wzero-as-null-pointer-constant and -Wold-style-cast), NULL and plain casts in C. */
#ifdef __cplusplus
#define KSCLOUD_NULL_ nullptr
#define KSCLOUD_STATIC_CAST_(type, value) static_cast<type>(value)
#define KSCLOUD_REINTERPRET_CAST_(type, value) reinterpret_cast<type>(value)
#else
#define KSCLOUD_NULL_ NULL
#define KSCLOUD_STATIC_CAST_(type, value) ((type)(value))
#define KSCLOUD_REINTERPRET_CAST_(type, value) ((type)(value))
#endif

/* The Microsoft C++ ABI (MSVC, clang-cl, clang for *-windows-msvc) lays out virtual functions
 * differently from the Itanium ABI (g++, MinGW, clang elsewhere); see the interfaces below. */
#if defined(_WIN32) && defined(_MSC_VER)
#define KSCLOUD_MICROSOFT_ABI 1
#else
#define KSCLOUD_MICROSOFT_ABI 0
#endif

/* Wide text: 16-bit UTF-16 units under either name; the module's binary is the same. */
#if defined(_WIN32)
typedef wchar_t KsWideChar;
#define KS_WIDE(literal) L##literal
#else
typedef char16_t KsWideChar;
#define KS_WIDE(literal) u##literal
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- identities ------------------------------------------------------------------------ */

/* The 16-byte GUID layout. */
typedef struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} Guid;

/* Accepted by KsCreateObject. */
static const Guid CloudCreateIdA = {
    0x414E2323u, 0x04D0u, 0x9833u, {0x76, 0x41, 0x88, 0x7C, 0x5D, 0x82, 0x52, 0xE9}};
static const Guid CloudCreateIdB = {
    0x66551AB3u, 0xFCA3u, 0xBC90u, {0x5F, 0x42, 0xC5, 0xF7, 0x92, 0xE2, 0x4B, 0x51}};
/* Answered by the plug-in object's GetInterface; KsDestroyObject asks for CloudInterfaceIdB. */
static const Guid CloudInterfaceIdA = {
    0x02EE2645u, 0x32F5u, 0xB0FDu, {0xF1, 0x49, 0xF2, 0xC2, 0xCE, 0x0F, 0x72, 0xA2}};
static const Guid CloudInterfaceIdB = {
    0x3E5425EAu, 0x5370u, 0xAE58u, {0x2A, 0x44, 0x94, 0x79, 0xC0, 0xBD, 0x52, 0x25}};

/* True when both identities are given and equal. Field by field, never by casting the bytes to
 * wider integers: an identity may sit at any address. */
KSCLOUD_INLINE bool KsGuidEqual(const Guid* a, const Guid* b) {
    if (a == KSCLOUD_NULL_ || b == KSCLOUD_NULL_ || a->data1 != b->data1 || a->data2 != b->data2 ||
        a->data3 != b->data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a->data4[i] != b->data4[i]) {
            return false;
        }
    }
    return true;
}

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
 * count 2 or more: data points to count byte pointers, lengths to count uint32_t lengths.
 * KsRequestItem reads question i in either form; KsRequestSetItems writes the form count needs. */
typedef struct RequestRecord {
    const char* service; /* NUL-terminated UTF-8, never null */
    int32_t timeout;
    uint32_t count;
    const void* data;
    uintptr_t lengths;
} RequestRecord;

/* What the client library answers (the module reads these 24 bytes; the library may keep more
 * of its own after them). The same inline/array forms as RequestRecord, by count; KsResponseItem
 * reads answer i, KsResponseSetItems writes them. */
typedef struct ResponseRecord {
    int32_t status;
    int32_t count;
    const void* data;
    uintptr_t lengths;
} ResponseRecord;

/* Item index of a record's data and lengths, in the form count gives them. The caller has
 * checked index against count. */
KSCLOUD_INLINE void KsRecordItem_(uint32_t count, const void* data, uintptr_t lengths, uint32_t index,
                                  const uint8_t** item, uint32_t* length) {
    if (count == 1) {
        *item = KSCLOUD_STATIC_CAST_(const uint8_t*, data);
        *length = KSCLOUD_STATIC_CAST_(uint32_t, lengths);
    } else {
        *item = KSCLOUD_STATIC_CAST_(const uint8_t*, KSCLOUD_STATIC_CAST_(const void* const*, data)[index]);
        *length = KSCLOUD_REINTERPRET_CAST_(const uint32_t*, lengths)[index];
    }
}

/* Question index of a request record: its bytes and length, and true; false with null and 0
 * when index is not below count (or record is null). data and length must be given. */
KSCLOUD_INLINE bool KsRequestItem(const RequestRecord* record, uint32_t index, const uint8_t** data,
                                  uint32_t* length) {
    *data = KSCLOUD_NULL_;
    *length = 0;
    if (record == KSCLOUD_NULL_ || index >= record->count) {
        return false;
    }
    KsRecordItem_(record->count, record->data, record->lengths, index, data, length);
    return true;
}

/* Answer index of a response record, as KsRequestItem; a negative index or count gives false. */
KSCLOUD_INLINE bool KsResponseItem(const ResponseRecord* record, int32_t index, const uint8_t** data,
                                   uint32_t* length) {
    *data = KSCLOUD_NULL_;
    *length = 0;
    if (record == KSCLOUD_NULL_ || index < 0 || index >= record->count) {
        return false;
    }
    KsRecordItem_(KSCLOUD_STATIC_CAST_(uint32_t, record->count), record->data, record->lengths,
                  KSCLOUD_STATIC_CAST_(uint32_t, index), data, length);
    return true;
}

/* Writes count items into a record's data and lengths, in the form count gives them. The
 * caller has checked the arrays against count. */
KSCLOUD_INLINE void KsRecordSetItems_(uint32_t count, const void* const* items, const uint32_t* lengths,
                                      const void** data, uintptr_t* record_lengths) {
    if (count == 0) {
        *data = KSCLOUD_NULL_;
        *record_lengths = 0;
    } else if (count == 1) {
        *data = items[0];
        *record_lengths = lengths[0];
    } else {
        *data = items;
        *record_lengths = KSCLOUD_REINTERPRET_CAST_(uintptr_t, lengths);
    }
}

/* Gives a request record count questions, question i being items[i], lengths[i] bytes long;
 * only count, data and lengths are written. count 0: the arrays are not read and may be null.
 * count 1: the question's pointer and length are copied into the record, the arrays are not
 * kept. count 2 or more: the record points at the caller's two arrays, which must outlive it
 * and stay unchanged while it is in use. False and nothing written for a null record; false
 * and no questions for a count of 1 or more with a null array. */
KSCLOUD_INLINE bool KsRequestSetItems(RequestRecord* record, uint32_t count, const void* const* items,
                                      const uint32_t* lengths) {
    if (record == KSCLOUD_NULL_) {
        return false;
    }
    if (count > 0 && (items == KSCLOUD_NULL_ || lengths == KSCLOUD_NULL_)) {
        KsRecordSetItems_(0, KSCLOUD_NULL_, KSCLOUD_NULL_, &record->data, &record->lengths);
        record->count = 0;
        return false;
    }
    KsRecordSetItems_(count, items, lengths, &record->data, &record->lengths);
    record->count = count;
    return true;
}

/* Gives a response record count answers, as KsRequestSetItems; a negative count gives false
 * and no answers, as a null array does. */
KSCLOUD_INLINE bool KsResponseSetItems(ResponseRecord* record, int32_t count, const void* const* items,
                                       const uint32_t* lengths) {
    if (record == KSCLOUD_NULL_) {
        return false;
    }
    if (count < 0 || (count > 0 && (items == KSCLOUD_NULL_ || lengths == KSCLOUD_NULL_))) {
        KsRecordSetItems_(0, KSCLOUD_NULL_, KSCLOUD_NULL_, &record->data, &record->lengths);
        record->count = 0;
        return false;
    }
    KsRecordSetItems_(KSCLOUD_STATIC_CAST_(uint32_t, count), items, lengths, &record->data, &record->lengths);
    record->count = count;
    return true;
}

/* Completion of an asynchronous ask, and the host's answer callback: the same shape. */
typedef void (*KsCompletion)(ResponseRecord* response, void* context);
typedef KsCompletion AnswerCallback;

/* Option that the plug-in's Stop sends with a null session handle. */
#define KSVELION_OPTION_STOP 8

/* The nine entry points a client library exports under these names, in the order the module
 * binds them: X(name, result type, parenthesised parameter list). */
#define KSVELION_ENTRY_POINTS(X)                                                                             \
    X(ksvelion_init, int32_t, (SessionHandle * handle))                                                      \
    X(ksvelion_uninit, int32_t, (SessionHandle handle))                                                      \
    X(ksvelion_push_info, int32_t, (SessionHandle handle, const RequestRecord* request))                     \
    X(ksvelion_ask, int32_t,                                                                                 \
      (SessionHandle handle, const RequestRecord* request, ResponseRecord** response))                       \
    X(ksvelion_ask_async, int32_t,                                                                           \
      (SessionHandle handle, const RequestRecord* request, KsCompletion completion, void* context))          \
    X(ksvelion_free_response, int32_t, (ResponseRecord * response))                                          \
    X(ksvelion_text, const char*, (int32_t code))                                                            \
    X(ksvelion_set_option, int32_t, (SessionHandle handle, intptr_t option, intptr_t value, intptr_t extra)) \
    X(ksvelion_get_option, int32_t, (SessionHandle handle, intptr_t option, intptr_t * value))

/* ksvelion_init_fn and so on: the pointer type of each entry point. */
#define KSVELION_DECLARE_FN_(name, result, parameters) typedef result(*name##_fn) parameters;
KSVELION_ENTRY_POINTS(KSVELION_DECLARE_FN_)
#undef KSVELION_DECLARE_FN_

/* ---- the module's exports -------------------------------------------------------------- */

/* Creates the plug-in object for the name "icloud" or "cloud.1" and a creation identity.
 * Returns 0, 87 (a null argument or a wrong identity), 632 (a wrong name) or 8 (no memory). */
typedef uint32_t (*KsCreateObjectFn)(const KsWideChar* name, const Guid* identity, void** out);
/* Destroys an object made by KsCreateObject. The first argument is not used. */
typedef void (*KsDestroyObjectFn)(uintptr_t unused, void* object);

KSCLOUD_EXPORT uint32_t KsCreateObject(const KsWideChar* name, const Guid* identity, void** out);
KSCLOUD_EXPORT void KsDestroyObject(uintptr_t unused, void* object);

/* ---- slot numbers ---------------------------------------------------------------------- */

/* Every slot takes the object itself as its first argument. */
enum {
    KS_CLOUD_SLOT_GET_INTERFACE = 0, /* void* (self, const Guid*) */
    KS_CLOUD_SLOT_INIT = 1,          /* uint32_t (self, void* host) */
    KS_CLOUD_SLOT_UNINIT = 2,        /* void (self) */
    KS_CLOUD_SLOT_START = 3,         /* uint32_t (self) */
    KS_CLOUD_SLOT_STOP = 4,          /* uint32_t (self) */
    KS_CLOUD_SLOT_DESTROY = 5,       /* void (self) */
    KS_CLOUD_SLOT_CREATE_SESSION = 6 /* IVelion* (self, const KsWideChar*) */
};

/* The host object given to Init: only its slot 1, uintptr_t (self), is called. */
enum { KS_HOST_SLOT_RESERVED = 0, KS_HOST_SLOT_VALUE = 1 };

enum {
    KS_VELION_SLOT_RELEASE = 0,            /* void (self) */
    KS_VELION_SLOT_SET_OPTION = 1,         /* int32_t (self, intptr_t option, intptr_t value) */
    KS_VELION_SLOT_PUSH_INFO = 2,          /* void (self, request) */
    KS_VELION_SLOT_ASK_ASYNC = 3,          /* int32_t (self, request) */
    KS_VELION_SLOT_ASK = 4,                /* int32_t (self, request, ResponseRecord**) */
    KS_VELION_SLOT_CREATE_REQUEST = 5,     /* request (self) */
    KS_VELION_SLOT_DESTROY_REQUEST = 6,    /* void (self, request) */
    KS_VELION_SLOT_SET_TIMEOUT = 7,        /* void (self, request, int32_t) */
    KS_VELION_SLOT_SET_SERVICE_WIDE = 8,   /* void (self, request, const KsWideChar*) */
    KS_VELION_SLOT_SET_SERVICE = 9,        /* void (self, request, const char*) */
    KS_VELION_SLOT_SET_CALLBACK = 10,      /* void (self, request, AnswerCallback, void*) */
    KS_VELION_SLOT_ADD_QUESTION_WIDE = 11, /* void (self, request, const KsWideChar*) */
    KS_VELION_SLOT_ADD_QUESTION_TEXT = 12, /* void (self, request, const char*) */
    KS_VELION_SLOT_ADD_QUESTION = 13,      /* bool (self, request, const void*, uint32_t) */
    KS_VELION_SLOT_FREE_RESPONSE = 14,     /* void (self, ResponseRecord*) */
    KS_VELION_SLOT_GET_STATUS = 15,        /* int32_t (self, const ResponseRecord*) */
    KS_VELION_SLOT_GET_ANSWER =
        16 /* int32_t (self, const ResponseRecord*, int32_t, const uint8_t**, uint32_t*) */
};

/* A request is opaque to the host. */
typedef struct KsRequest KsRequest;

#ifndef __cplusplus
/* ---- the interfaces as C sees them ----------------------------------------------------- */

/*
 * Each object is a pointer to its table of slots, as COM's C bindings lay it out: the members
 * are the slots in order, each taking the object first. Overloads of the C++ interfaces get a
 * name each, after their slot numbers: AskAsync and Ask, SetServiceWide and SetService,
 * AddQuestionWide, AddQuestionText and AddQuestion.
 *
 *     IVelion* session = cloud->table->CreateSession(cloud, KS_WIDE("ivelion.1"));
 *     int32_t code = session->table->Ask(session, request, &response);
 */
typedef struct ICloud ICloud;
typedef struct IVelion IVelion;
typedef struct IKsHost IKsHost;

typedef struct ICloudTable {
    void* (*GetInterface)(ICloud* self, const Guid* identity);
    uint32_t (*Init)(ICloud* self, void* host);
    void (*Uninit)(ICloud* self);
    uint32_t (*Start)(ICloud* self);
    uint32_t (*Stop)(ICloud* self);
    void (*Destroy)(ICloud* self);
    IVelion* (*CreateSession)(ICloud* self, const KsWideChar* name);
} ICloudTable;

struct ICloud {
    const ICloudTable* table;
};

typedef struct IVelionTable {
    void (*Release)(IVelion* self);
    int32_t (*SetOption)(IVelion* self, intptr_t option, intptr_t value);
    void (*PushInfo)(IVelion* self, KsRequest* request);
    int32_t (*AskAsync)(IVelion* self, KsRequest* request);
    int32_t (*Ask)(IVelion* self, KsRequest* request, ResponseRecord** response);
    KsRequest* (*CreateRequest)(IVelion* self);
    void (*DestroyRequest)(IVelion* self, KsRequest* request);
    void (*SetTimeout)(IVelion* self, KsRequest* request, int32_t timeout);
    void (*SetServiceWide)(IVelion* self, KsRequest* request, const KsWideChar* service);
    void (*SetService)(IVelion* self, KsRequest* request, const char* service);
    void (*SetCallback)(IVelion* self, KsRequest* request, AnswerCallback callback, void* context);
    void (*AddQuestionWide)(IVelion* self, KsRequest* request, const KsWideChar* text);
    void (*AddQuestionText)(IVelion* self, KsRequest* request, const char* text);
    bool (*AddQuestion)(IVelion* self, KsRequest* request, const void* data, uint32_t length);
    void (*FreeResponse)(IVelion* self, ResponseRecord* response);
    int32_t (*GetStatus)(IVelion* self, const ResponseRecord* response);
    int32_t (*GetAnswer)(IVelion* self, const ResponseRecord* response, int32_t index, const uint8_t** data,
                         uint32_t* length);
} IVelionTable;

struct IVelion {
    const IVelionTable* table;
};

/* The host's own object for Init: a C host fills a table of its functions. */
typedef struct IKsHostTable {
    void (*Reserved)(IKsHost* self);
    uintptr_t (*Value)(IKsHost* self);
} IKsHostTable;

struct IKsHost {
    const IKsHostTable* table;
};

/* A check at compile time: C11's _Static_assert; in C99, which lacks it, an array type whose
 * size is negative when the condition fails. */
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KSCLOUD_C_ASSERT_(condition, message) _Static_assert(condition, message)
#else
#define KSCLOUD_C_ASSERT_JOIN2_(a, b) a##b
#define KSCLOUD_C_ASSERT_JOIN_(a, b) KSCLOUD_C_ASSERT_JOIN2_(a, b)
#define KSCLOUD_C_ASSERT_(condition, message) \
    typedef char KSCLOUD_C_ASSERT_JOIN_(KsCloudCheck_, __LINE__)[(condition) ? 1 : -1]
#endif

/* Each member sits at its slot number. */
#define KS_SLOT_AT_(table, member, slot)                                          \
    KSCLOUD_C_ASSERT_(offsetof(table, member) == (slot) * sizeof(void (*)(void)), \
                      #table "." #member " is slot " #slot)
KS_SLOT_AT_(ICloudTable, GetInterface, KS_CLOUD_SLOT_GET_INTERFACE);
KS_SLOT_AT_(ICloudTable, Init, KS_CLOUD_SLOT_INIT);
KS_SLOT_AT_(ICloudTable, Uninit, KS_CLOUD_SLOT_UNINIT);
KS_SLOT_AT_(ICloudTable, Start, KS_CLOUD_SLOT_START);
KS_SLOT_AT_(ICloudTable, Stop, KS_CLOUD_SLOT_STOP);
KS_SLOT_AT_(ICloudTable, Destroy, KS_CLOUD_SLOT_DESTROY);
KS_SLOT_AT_(ICloudTable, CreateSession, KS_CLOUD_SLOT_CREATE_SESSION);
KS_SLOT_AT_(IKsHostTable, Reserved, KS_HOST_SLOT_RESERVED);
KS_SLOT_AT_(IKsHostTable, Value, KS_HOST_SLOT_VALUE);
KS_SLOT_AT_(IVelionTable, Release, KS_VELION_SLOT_RELEASE);
KS_SLOT_AT_(IVelionTable, SetOption, KS_VELION_SLOT_SET_OPTION);
KS_SLOT_AT_(IVelionTable, PushInfo, KS_VELION_SLOT_PUSH_INFO);
KS_SLOT_AT_(IVelionTable, AskAsync, KS_VELION_SLOT_ASK_ASYNC);
KS_SLOT_AT_(IVelionTable, Ask, KS_VELION_SLOT_ASK);
KS_SLOT_AT_(IVelionTable, CreateRequest, KS_VELION_SLOT_CREATE_REQUEST);
KS_SLOT_AT_(IVelionTable, DestroyRequest, KS_VELION_SLOT_DESTROY_REQUEST);
KS_SLOT_AT_(IVelionTable, SetTimeout, KS_VELION_SLOT_SET_TIMEOUT);
KS_SLOT_AT_(IVelionTable, SetServiceWide, KS_VELION_SLOT_SET_SERVICE_WIDE);
KS_SLOT_AT_(IVelionTable, SetService, KS_VELION_SLOT_SET_SERVICE);
KS_SLOT_AT_(IVelionTable, SetCallback, KS_VELION_SLOT_SET_CALLBACK);
KS_SLOT_AT_(IVelionTable, AddQuestionWide, KS_VELION_SLOT_ADD_QUESTION_WIDE);
KS_SLOT_AT_(IVelionTable, AddQuestionText, KS_VELION_SLOT_ADD_QUESTION_TEXT);
KS_SLOT_AT_(IVelionTable, AddQuestion, KS_VELION_SLOT_ADD_QUESTION);
KS_SLOT_AT_(IVelionTable, FreeResponse, KS_VELION_SLOT_FREE_RESPONSE);
KS_SLOT_AT_(IVelionTable, GetStatus, KS_VELION_SLOT_GET_STATUS);
KS_SLOT_AT_(IVelionTable, GetAnswer, KS_VELION_SLOT_GET_ANSWER);
KSCLOUD_C_ASSERT_(sizeof(ICloudTable) == 7 * sizeof(void (*)(void)), "ICloudTable has the seven host slots");
KSCLOUD_C_ASSERT_(sizeof(IVelionTable) == 17 * sizeof(void (*)(void)),
                  "IVelionTable has the seventeen slots");
#undef KS_SLOT_AT_

#else /* __cplusplus */
} /* extern "C" */

static_assert(sizeof(KsWideChar) == 2, "wide text is 16-bit UTF-16 on every platform");
static_assert(sizeof(Guid) == 16, "Guid is the 16-byte GUID layout");
static_assert(sizeof(RequestRecord) == 32 && offsetof(RequestRecord, timeout) == 8 &&
                  offsetof(RequestRecord, count) == 12 && offsetof(RequestRecord, data) == 16 &&
                  offsetof(RequestRecord, lengths) == 24,
              "RequestRecord layout is frozen");
static_assert(sizeof(ResponseRecord) == 24 && offsetof(ResponseRecord, count) == 4 &&
                  offsetof(ResponseRecord, data) == 8 && offsetof(ResponseRecord, lengths) == 16,
              "ResponseRecord layout is frozen");

/* The same 16-bit units seen as char16_t and as KsWideChar, for code that holds UTF-16 as
 * char16_t on every platform. On Linux both are char16_t already. */
#if defined(_WIN32)
inline const KsWideChar* KsWideText(const char16_t* text) noexcept {
    return reinterpret_cast<const KsWideChar*>(text);
}
inline const char16_t* KsUtf16Text(const KsWideChar* text) noexcept {
    return reinterpret_cast<const char16_t*>(text);
}
#else
inline const KsWideChar* KsWideText(const char16_t* text) noexcept {
    return text;
}
inline const char16_t* KsUtf16Text(const KsWideChar* text) noexcept {
    return text;
}
#endif

#if defined(_WIN32)
/* The factory for sources that hold the name as char16_t; for hosts that link the module. */
template <class = void>
uint32_t KsCreateObject(const char16_t* name, const Guid* identity, void** out) {
    return KsCreateObject(KsWideText(name), identity, out);
}
#endif

/* ---- interfaces ------------------------------------------------------------------------ */

/*
 * Slot order. The Itanium C++ ABI gives virtual functions slots in declaration order. The
 * Microsoft C++ ABI groups the overloads of one name at the place of the first of them and
 * gives them slots in the reverse of their declaration order. The overloads of Ask, SetService
 * and AddQuestion are therefore declared in the opposite order under that ABI, so that both
 * ABIs yield the slot table of the KS_VELION_SLOT_* numbers. Each group stays together, and
 * no other declaration of those names may come before them.
 */

/* A cloud-query session, made by ICloud::CreateSession("ivelion.1") and ended by Release. */
class IVelion {
public:
    virtual void Release() = 0;
    virtual int32_t SetOption(intptr_t option, intptr_t value) = 0;
    virtual void PushInfo(KsRequest* request) = 0;
#if KSCLOUD_MICROSOFT_ABI
    virtual int32_t Ask(KsRequest* request, ResponseRecord** response) = 0; /* slot 4 */
    virtual int32_t Ask(KsRequest* request) = 0;                            /* slot 3, asynchronous */
#else
    virtual int32_t Ask(KsRequest* request) = 0;                                /* slot 3, asynchronous */
    virtual int32_t Ask(KsRequest* request, ResponseRecord** response) = 0;     /* slot 4 */
#endif
    virtual KsRequest* CreateRequest() = 0;
    virtual void DestroyRequest(KsRequest* request) = 0;
    virtual void SetTimeout(KsRequest* request, int32_t timeout) = 0;
#if KSCLOUD_MICROSOFT_ABI
    virtual void SetService(KsRequest* request, const char* service) = 0;       /* slot 9 */
    virtual void SetService(KsRequest* request, const KsWideChar* service) = 0; /* slot 8 */
#else
    virtual void SetService(KsRequest* request, const KsWideChar* service) = 0; /* slot 8 */
    virtual void SetService(KsRequest* request, const char* service) = 0;       /* slot 9 */
#endif
    virtual void SetCallback(KsRequest* request, AnswerCallback callback, void* context) = 0;
#if KSCLOUD_MICROSOFT_ABI
    virtual bool AddQuestion(KsRequest* request, const void* data, uint32_t length) = 0; /* slot 13 */
    virtual void AddQuestion(KsRequest* request, const char* text) = 0;                  /* slot 12 */
    virtual void AddQuestion(KsRequest* request, const KsWideChar* text) = 0;            /* slot 11 */
#else
    virtual void AddQuestion(KsRequest* request, const KsWideChar* text) = 0;   /* slot 11 */
    virtual void AddQuestion(KsRequest* request, const char* text) = 0;         /* slot 12 */
    virtual bool AddQuestion(KsRequest* request, const void* data, uint32_t length) = 0; /* slot 13 */
#endif
    virtual void FreeResponse(ResponseRecord* response) = 0;
    virtual int32_t GetStatus(const ResponseRecord* response) = 0;
    virtual int32_t GetAnswer(const ResponseRecord* response, int32_t index, const uint8_t** data,
                              uint32_t* length) = 0;

#if defined(_WIN32)
    /* Sources shared with other platforms may spell wide text as char16_t (u"..."): the same
     * units. Not virtual, and declared after every slot, so the table is unchanged; templates,
     * so that a null pointer still picks the slot. */
    template <class = void>
    void SetService(KsRequest* request, const char16_t* service) {
        SetService(request, KsWideText(service));
    }
    template <class = void>
    void AddQuestion(KsRequest* request, const char16_t* text) {
        AddQuestion(request, KsWideText(text));
    }
#endif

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
    virtual IVelion* CreateSession(const KsWideChar* name) = 0;
#if defined(_WIN32)
    template <class = void>
    IVelion* CreateSession(const char16_t* name) {
        return CreateSession(KsWideText(name));
    }
#endif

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
