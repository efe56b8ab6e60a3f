/*
 * A minimal host of the kscloud module in C. The same steps as host.cpp, written the way a host
 * built by another compiler reaches the objects: every call goes through the object's table of
 * slots, by the slot numbers of kscloud.h, with the object itself as the first argument.
 *
 *   kscloud_example_c MODULE
 *
 * MODULE is the module file (libkscloud.so.1, kscloud.dll). The client library (libksvc.so,
 * ksvc.dll) must sit beside this program: that is where the module looks for it first.
 * Exit status: 0 the echo came back; 1 bad command line; 2 the module cannot be loaded;
 * 3 the plug-in object cannot be made or bound; 4 no session; 5 the ask failed or the answers
 * differ from the questions.
 */
#include <kscloud/kscloud.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module_loader.h"

/* The slots used here, as C function types. */
typedef uint32_t (*InitSlot)(void* self, void* host);
typedef void (*VoidSlot)(void* self);
typedef uint32_t (*CodeSlot)(void* self);
typedef void* (*CreateSessionSlot)(void* self, const KsWideChar* name);
typedef void* (*CreateRequestSlot)(void* self);
typedef void (*RequestSlot)(void* self, void* request);
typedef void (*SetTimeoutSlot)(void* self, void* request, int32_t timeout);
typedef void (*SetServiceSlot)(void* self, void* request, const char* service);
typedef void (*AddTextSlot)(void* self, void* request, const char* text);
typedef bool (*AddBytesSlot)(void* self, void* request, const void* data, uint32_t length);
typedef int32_t (*AskSlot)(void* self, void* request, ResponseRecord** response);
typedef void (*FreeResponseSlot)(void* self, ResponseRecord* response);
typedef int32_t (*GetStatusSlot)(void* self, const ResponseRecord* response);
typedef int32_t (*GetAnswerSlot)(void* self, const ResponseRecord* response, int32_t index,
                                 const uint8_t** data, uint32_t* length);

/* Slot index of an object: the first word of the object points to its table. */
static void* slot(void* object, int index) {
    return (*(void***)object)[index];
}

/* The host's own object for Init: a table whose slot 1 gives a value, which the module calls
 * once and keeps. Slot 0 is never called. */
static void host_reserved(void* self) {
    (void)self;
}
static uintptr_t host_value(void* self) {
    (void)self;
    return 0x4558414d504c45;
}
static void* const host_table[2] = {(void*)host_reserved, (void*)host_value};
struct Host {
    void* const* table;
};

/* What the host asks, and what "echo" must give back: the same bytes, question by question.
 * A narrow text question carries its terminating zero. */
static const char text_question[] = "hello, cloud";
static const uint8_t byte_question[] = {0x00, 0xff, 0x10};

static int same_answer(int32_t index, const uint8_t* data, uint32_t length) {
    const void* expected = index == 0 ? (const void*)text_question : (const void*)byte_question;
    uint32_t expected_length = index == 0 ? sizeof text_question : sizeof byte_question;
    return index < 2 && length == expected_length && memcmp(data, expected, length) == 0;
}

/* One synchronous ask of "echo" on a new session; the exit status. */
static int ask_echo(void* cloud) {
    void* session =
        ((CreateSessionSlot)slot(cloud, KS_CLOUD_SLOT_CREATE_SESSION))(cloud, KS_WIDE("ivelion.1"));
    if (session == NULL) {
        fprintf(stderr, "CreateSession gave no session: the client library refused it\n");
        return 4;
    }
    void* request = ((CreateRequestSlot)slot(session, KS_VELION_SLOT_CREATE_REQUEST))(session);
    if (request == NULL) {
        ((VoidSlot)slot(session, KS_VELION_SLOT_RELEASE))(session);
        return 4;
    }
    ((SetServiceSlot)slot(session, KS_VELION_SLOT_SET_SERVICE))(session, request, "echo");
    ((SetTimeoutSlot)slot(session, KS_VELION_SLOT_SET_TIMEOUT))(session, request, 5000);
    ((AddTextSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION_TEXT))(session, request, text_question);
    ((AddBytesSlot)slot(session, KS_VELION_SLOT_ADD_QUESTION))(session, request, byte_question,
                                                               sizeof byte_question);

    int status = 5;
    ResponseRecord* response = NULL;
    int32_t code = ((AskSlot)slot(session, KS_VELION_SLOT_ASK))(session, request, &response);
    if (code != 0) {
        /* -1 unbound, -2 no response address, -3 no request; else the client library's code. */
        fprintf(stderr, "Ask failed with %d\n", (int)code);
    } else {
        printf("ask \"echo\": code 0, status %d\n",
               (int)((GetStatusSlot)slot(session, KS_VELION_SLOT_GET_STATUS))(session, response));
        GetAnswerSlot get_answer = (GetAnswerSlot)slot(session, KS_VELION_SLOT_GET_ANSWER);
        const uint8_t* data = NULL;
        uint32_t length = 0;
        int32_t count = 0;
        int same = 1;
        /* GetAnswer answers -1 past the last answer. */
        for (; get_answer(session, response, count, &data, &length) != -1; ++count) {
            printf("answer %d: %u bytes:", (int)count, (unsigned)length);
            for (uint32_t i = 0; i < length; ++i) {
                printf(" %02x", data[i]);
            }
            printf("\n");
            same = same && same_answer(count, data, length);
        }
        same = same && count == 2;
        printf(same ? "the echo matches the questions\n" : "the echo differs from the questions\n");
        status = same ? 0 : 5;
        /* The response is the client library's until it goes back through FreeResponse. */
        ((FreeResponseSlot)slot(session, KS_VELION_SLOT_FREE_RESPONSE))(session, response);
    }
    /* The request stays the host's after a synchronous ask. */
    ((RequestSlot)slot(session, KS_VELION_SLOT_DESTROY_REQUEST))(session, request);
    ((VoidSlot)slot(session, KS_VELION_SLOT_RELEASE))(session);
    return status;
}

static int drive(KsCreateObjectFn create, KsDestroyObjectFn destroy) {
    void* cloud = NULL;
    uint32_t created = create(KS_WIDE("icloud"), &CloudCreateIdA, &cloud);
    if (created != KS_ERROR_SUCCESS) {
        fprintf(stderr, "KsCreateObject failed with %u\n", (unsigned)created);
        return 3;
    }

    /* Init, Uninit and KsDestroyObject run one at a time, while no other thread uses the module. */
    struct Host host = {host_table};
    uint32_t code = ((InitSlot)slot(cloud, KS_CLOUD_SLOT_INIT))(cloud, &host);
    int status = 3;
    if (code == 0) {
        ((CodeSlot)slot(cloud, KS_CLOUD_SLOT_START))(cloud);
        status = ask_echo(cloud);
    } else {
        /* 126: no client library beside this program, in a commonlibs folder or on the system's
         * search path; 127: it lacks an entry point; 193: it is not a loadable library. */
        fprintf(stderr, "Init failed with %u\n", (unsigned)code);
    }
    ((VoidSlot)slot(cloud, KS_CLOUD_SLOT_UNINIT))(cloud);
    destroy(0, cloud);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argc > 0 ? argv[0] : "kscloud_example_c");
        return 1;
    }
    void* module = example_load_module(argv[1]);
    if (module == NULL) {
        return 2;
    }
    KsCreateObjectFn create = (KsCreateObjectFn)example_find_export(module, "KsCreateObject");
    KsDestroyObjectFn destroy = (KsDestroyObjectFn)example_find_export(module, "KsDestroyObject");
    int status = 2;
    if (create != NULL && destroy != NULL) {
        status = drive(create, destroy);
    } else {
        fprintf(stderr, "%s lacks KsCreateObject or KsDestroyObject\n", argv[1]);
    }
    example_unload_module(module);
    return status;
}
