/* A host written in C, as one built by another compiler would be: it loads the module at run
 * time, resolves the two exports by name and calls the plug-in object's and the session's
 * slots by index through their tables. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <kscloud/kscloud.h>

#include "c_check.h"
#include "c_host.h"

/* In these slot types the object is an explicit first parameter, where a C++ member call passes
   this. The casts below switch off type checking, so a signature here must agree with the
   interface's slot or the arguments are misread. */
typedef void* (*GetInterfaceSlot)(void* self, const Guid* identity);
typedef uint32_t (*InitSlot)(void* self, void* host);
typedef void (*VoidSlot)(void* self);
typedef uint32_t (*CodeSlot)(void* self);
typedef void* (*CreateSessionSlot)(void* self, const KsWideChar* name);
typedef void* (*CreateRequestSlot)(void* self);
typedef void (*DestroyRequestSlot)(void* self, void* request);
typedef int32_t (*AskSlot)(void* self, void* request, ResponseRecord** response);
typedef int32_t (*AskAsyncSlot)(void* self, void* request);
typedef int32_t (*GetStatusSlot)(void* self, const ResponseRecord* response);
typedef int32_t (*SetOptionSlot)(void* self, intptr_t option, intptr_t value);

/* An object's first word points to its table of function pointers, so one dereference gives the
   table and the index picks the entry. The index is not checked against the table's size. */
static void* slot(void* object, int index) {
    return (*(void***)object)[index];
}

/* The host's own object: the module calls only its slot 1. */
static uintptr_t host_value(void* self) {
    (void)self;
    return 0x1234;
}
static void host_unused(void* self) {
    (void)self;
}
/* Slot 0 is filled only so that host_value lands at index 1. */
static void* host_table[2] = {(void*)host_unused, (void*)host_value};
/* The table pointer is the sole member and so lies at offset 0, the layout that slot() relies on
   for the module's objects too. */
struct Host {
    void** table;
};

typedef void (*SetTimeoutSlot)(void* self, void* request, int32_t timeout);
typedef void (*SetServiceWideSlot)(void* self, void* request, const KsWideChar* service);
typedef void (*SetServiceSlot)(void* self, void* request, const char* service);
typedef void (*SetCallbackSlot)(void* self, void* request, AnswerCallback callback, void* context);
typedef void (*AddWideSlot)(void* self, void* request, const KsWideChar* text);
typedef void (*AddTextSlot)(void* self, void* request, const char* text);
typedef bool (*AddBytesSlot)(void* self, void* request, const void* data, uint32_t length);
typedef void (*PushSlot)(void* self, void* request);
typedef void (*FreeResponseSlot)(void* self, ResponseRecord* response);
typedef int32_t (*GetAnswerSlot)(void* self, const ResponseRecord* response, int32_t index,
                                 const uint8_t** data, uint32_t* length);

/* What the asynchronous completion saw; the plug-in's Stop waits for it (option 8). */
struct Completion {
    /* The callback receives just a response and one context pointer, so the session and the
       request it must work on travel in here. */
    void* session;
    void* request;
    int calls;
    int status;
    /* Serves both as the count of answers read and as the index of the next one to read. */
    int answers;
};

/* With a callback set, the session neither frees the response nor destroys the request on
   completion, so this function must do both, and only after it has read the status and the
   answers. */
static void on_answer(ResponseRecord* response, void* context) {
    struct Completion* completion = (struct Completion*)context;
    void* session = completion->session;
    completion->status = ((GetStatusSlot)slot(session, KS_VELION_SLOT_GET_STATUS))(session, response);
    const uint8_t* data = NULL;
    uint32_t length = 0;
    /* GetAnswer returns the index it was given, or -1 past the end. With two answers, indexes 0
       and 1 succeed, index 2 ends the loop, and answers is left at 2. */
    while (((GetAnswerSlot)slot(session, KS_VELION_SLOT_GET_ANSWER))(session, response, completion->answers,
                                                                     &data, &length) != -1) {
        ++completion->answers;
    }
    ((FreeResponseSlot)slot(session, KS_VELION_SLOT_FREE_RESPONSE))(session, response);
    ((DestroyRequestSlot)slot(session, KS_VELION_SLOT_DESTROY_REQUEST))(session, completion->request);
    /* Counted last, so a count of 1 also tells that the reading and freeing above were gone
       through. */
    ++completion->calls;
}

/* Every one of the seventeen session slots, against the reference library's "echo" service,
 * which answers each question with its own bytes. */
static int drive_session(void* object) {
    /* failures is shared by the whole program; comparing with this starting value at the end tells
       whether this function added to it. */
    int before = failures;
    void* session =
        ((CreateSessionSlot)slot(object, KS_CLOUD_SLOT_CREATE_SESSION))(object, KS_WIDE("ivelion.1"));
    CHECK(session != NULL);
    if (session == NULL) {
        return 1;
    }
    CHECK(((SetOptionSlot)slot(session, KS_VELION_SLOT_SET_OPTION))(session, 12345, 0) != KS_ASK_UNBOUND);

    void* request = ((CreateRequestSlot)slot(session, KS_VELION_SLOT_CREATE_REQUEST))(session);
    CHECK(request != NULL);
    ((SetServiceWideSlot)slot(session, KS_VELION_SLOT_SET_SERVICE_WIDE))(session, request, KS_WIDE("echo"));
    ((SetTimeoutSlot)slot(session, KS_VELION_SLOT_SET_TIMEOUT))(session, request, 5000);
    ((AddWideSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION_WIDE))(session, request, KS_WIDE("ab"));
    ((AddTextSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION_TEXT))(session, request, "xyz");
    /* The leading zero byte would end a text at once, so this question arrives whole only if it is
       carried by its length. */
    static const uint8_t bytes[] = {0x00, 0xFF, 0x10};
    CHECK(((AddBytesSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION))(session, request, bytes, 3));
    /* An empty question is refused before the request is touched, so the request still holds three
       questions for the ask below. */
    CHECK(!((AddBytesSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION))(session, request, bytes, 0));

    /* The response address is checked before the request is read and before the library is called,
       so this request can still be asked afterwards. */
    CHECK(((AskSlot)slot(session, KS_VELION_SLOT_ASK))(session, request, NULL) == KS_ASK_NO_RESPONSE_ADDRESS);
    /* A null request fails while the record is being filled, so the library is not called here
       either. */
    CHECK(((AskAsyncSlot)slot(session, KS_VELION_SLOT_ASK_ASYNC))(session, NULL) == KS_ASK_NO_RECORD);
    ResponseRecord* response = NULL;
    CHECK(((AskSlot)slot(session, KS_VELION_SLOT_ASK))(session, request, &response) == 0 && response != NULL);
    if (response != NULL) {
        CHECK(((GetStatusSlot)slot(session, KS_VELION_SLOT_GET_STATUS))(session, response) == 0);
        /* The answers are the questions as the record carried them: wide text with its two-byte
         * terminator, narrow text with its terminator, the bytes as they were. */
        static const uint8_t wide[] = {'a', 0, 'b', 0, 0, 0};
        static const uint8_t narrow[] = {'x', 'y', 'z', 0};
        const uint8_t* expected[] = {wide, narrow, bytes};
        /* "ab" is 2 units and a terminator at 2 bytes each, 6 in all; "xyz" is 3 bytes and its
           NUL, 4; the raw bytes stay 3. The wide bytes are listed low byte first, as a
           little-endian platform stores them. */
        const uint32_t lengths[] = {6, 4, 3};
        for (int32_t i = 0; i < 3; ++i) {
            const uint8_t* data = NULL;
            uint32_t length = 0;
            CHECK(((GetAnswerSlot)slot(session, KS_VELION_SLOT_GET_ANSWER))(session, response, i, &data,
                                                                            &length) == i);
            /* The length is compared first, so memcmp does not run past the end of the expected
               array when the answer has another size. */
            CHECK(length == lengths[i] && data != NULL && memcmp(data, expected[i], length) == 0);
        }
        /* Index 3 is one past the last answer. Both outputs start with values other than null and
           zero, so the check below shows that the failing call cleared them. */
        const uint8_t* data = (const uint8_t*)1;
        uint32_t length = 1;
        CHECK(((GetAnswerSlot)slot(session, KS_VELION_SLOT_GET_ANSWER))(session, response, 3, &data,
                                                                        &length) == -1);
        CHECK(data == NULL && length == 0);
        ((FreeResponseSlot)slot(session, KS_VELION_SLOT_FREE_RESPONSE))(session, response);
    }
    ((PushSlot)slot(session, KS_VELION_SLOT_PUSH_INFO))(session, request);
    ((DestroyRequestSlot)slot(session, KS_VELION_SLOT_DESTROY_REQUEST))(session, request);

    /* Asynchronous, with a callback that reads, frees and destroys through the slots. */
    struct Completion completion = {session, NULL, 0, -1, 0};
    /* Stored in the completion because the callback is what destroys this request. */
    completion.request = ((CreateRequestSlot)slot(session, KS_VELION_SLOT_CREATE_REQUEST))(session);
    ((SetServiceSlot)slot(session, KS_VELION_SLOT_SET_SERVICE))(session, completion.request, "echo");
    ((AddTextSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION_TEXT))(session, completion.request, "one");
    ((AddTextSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION_TEXT))(session, completion.request, "two");
    ((SetCallbackSlot)slot(session, KS_VELION_SLOT_SET_CALLBACK))(session, completion.request, on_answer,
                                                                  &completion);
    /* Once the ask is accepted the request is the completion's, and this function does not touch
       or destroy it again. */
    CHECK(((AskAsyncSlot)slot(session, KS_VELION_SLOT_ASK_ASYNC))(session, completion.request) == 0);
    /* Stop has to come before the results are read, and before this function returns: the callback
       writes to completion, which lives on this stack frame. */
    CHECK(((CodeSlot)slot(object, KS_CLOUD_SLOT_STOP))(object) == 0);
    /* Two questions were added, "one" and "two", so two echoed answers are expected; the status
       began at -1, so 0 can only have come from the callback. */
    CHECK(completion.calls == 1 && completion.status == 0 && completion.answers == 2);

    ((VoidSlot)slot(session, KS_VELION_SLOT_RELEASE))(session);
    return failures == before ? 0 : 1;
}

int main(void) {
    void* module = ks_c_load_beside_self(ks_c_module_name());
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", ks_c_module_name());
        return 1;
    }
    KsCreateObjectFn create = (KsCreateObjectFn)ks_c_symbol(module, "KsCreateObject");
    KsDestroyObjectFn destroy = (KsDestroyObjectFn)ks_c_symbol(module, "KsDestroyObject");
    CHECK(create != NULL && destroy != NULL);
    /* CHECK only counts and goes on, so a missing export needs its own return before it is called
       through a null pointer. */
    if (create == NULL || destroy == NULL) {
        return 1;
    }

    /* Starts as a non-null value, so that finding null after a refused creation shows that the
       call itself cleared it. */
    void* object = (void*)1;
    /* The name is matched with its case and judged apart from the identity: an unknown name gives
       KS_ERROR_NOINTERFACE, while a known name with an identity not meant for creation gives
       KS_ERROR_INVALID_PARAMETER. */
    CHECK(create(KS_WIDE("ICloud"), &CloudCreateIdA, &object) == KS_ERROR_NOINTERFACE && object == NULL);
    CHECK(create(KS_WIDE("icloud"), &CloudInterfaceIdA, &object) == KS_ERROR_INVALID_PARAMETER &&
          object == NULL);
    CHECK(create(KS_WIDE("icloud"), &CloudCreateIdA, NULL) == KS_ERROR_INVALID_PARAMETER);
    CHECK(create(KS_WIDE("icloud"), &CloudCreateIdA, &object) == KS_ERROR_SUCCESS && object != NULL);

    /* Both interface identities lead to the same object pointer, whereas the identity used for
       creation is not an interface and gives null. */
    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudInterfaceIdA) ==
          object);
    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudInterfaceIdB) ==
          object);
    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudCreateIdA) == NULL);

    /* Unbound: Start and Stop answer 0, Uninit does nothing, no session can be made. */
    CHECK(((CodeSlot)slot(object, KS_CLOUD_SLOT_START))(object) == 0);
    CHECK(((CodeSlot)slot(object, KS_CLOUD_SLOT_STOP))(object) == 0);
    ((VoidSlot)slot(object, KS_CLOUD_SLOT_UNINIT))(object);
    CHECK(((CreateSessionSlot)slot(object, KS_CLOUD_SLOT_CREATE_SESSION))(object, KS_WIDE("ivelion.1")) ==
          NULL);

    /* Init: the reference client library sits beside this program in the build's output
     * folder, so the object binds and every session slot can be driven by index. */
    struct Host host = {host_table};
    /* The result decides whether the session part runs at all: an object that did not bind makes
       no sessions, so going on would only repeat the same failure. */
    uint32_t code = ((InitSlot)slot(object, KS_CLOUD_SLOT_INIT))(object, &host);
    printf("Init returned %u\n", (unsigned)code);
    CHECK(code == 0);
    if (code == 0) {
        /* A failure inside drive_session is counted there and once more here, so failures may
           exceed the number of broken conditions; only zero or not zero matters at the end. */
        CHECK(drive_session(object) == 0);
        ((VoidSlot)slot(object, KS_CLOUD_SLOT_UNINIT))(object);
        /* After Uninit the object is still alive but refuses sessions again, as it did before
           Init. drive_session has released its session by then. */
        CHECK(((CreateSessionSlot)slot(object, KS_CLOUD_SLOT_CREATE_SESSION))(object, KS_WIDE("ivelion.1")) ==
              NULL);
    }
    destroy(12345, object);

    /* The object's own Destroy slot frees it as well. */
    void* second = NULL;
    /* A second name, paired with the second creation identity, is accepted as well. */
    CHECK(create(KS_WIDE("cloud.1"), &CloudCreateIdB, &second) == KS_ERROR_SUCCESS && second != NULL);
    if (second != NULL) {
        ((VoidSlot)slot(second, KS_CLOUD_SLOT_DESTROY))(second);
    }

    /* Unloading waits until both objects are destroyed, because their tables and the code that
       frees them lie in the module. */
    ks_c_unload(module);
    if (failures == 0) {
        printf("c_host: all checks passed\n");
    }
    /* The exit code is 0 or 1 rather than the count, since some platforms keep only its low 8 bits
       and 256 failures would then read as success. */
    return failures == 0 ? 0 : 1;
}
