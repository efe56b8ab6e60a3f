/*
 * A minimal host of the kscloud module in C. The same steps as host.cpp, written as a C host
 * reaches the objects: each object points to its table of slots (kscloud.h gives the tables as
 * structures of typed function pointers), and every call passes the object itself first:
 * session->table->Ask(session, request, &response).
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

/* The host's own object for Init: a table whose Value slot gives a value, which the module
 * calls once and keeps. Reserved is never called. */
static void host_reserved(IKsHost* self) {
    (void)self;
}
static uintptr_t host_value(IKsHost* self) {
    (void)self;
    return 0x4558414d504c45;
}
static const IKsHostTable host_table = {host_reserved, host_value};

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
static int ask_echo(ICloud* cloud) {
    IVelion* session = cloud->table->CreateSession(cloud, KS_WIDE("ivelion.1"));
    if (session == NULL) {
        fprintf(stderr, "CreateSession gave no session: the client library refused it\n");
        return 4;
    }
    const IVelionTable* slots = session->table;
    KsRequest* request = slots->CreateRequest(session);
    if (request == NULL) {
        slots->Release(session);
        return 4;
    }
    slots->SetService(session, request, "echo");
    slots->SetTimeout(session, request, 5000);
    slots->AddQuestionText(session, request, text_question); /* copied at once, with its terminator */
    slots->AddQuestion(session, request, byte_question, sizeof byte_question);

    int status = 5;
    ResponseRecord* response = NULL;
    int32_t code = slots->Ask(session, request, &response);
    if (code != 0) {
        /* -1 unbound, -2 no response address, -3 no request; else the client library's code. */
        fprintf(stderr, "Ask failed with %d\n", (int)code);
    } else {
        printf("ask \"echo\": code 0, status %d\n", (int)slots->GetStatus(session, response));
        const uint8_t* data = NULL;
        uint32_t length = 0;
        int32_t count = 0;
        int same = 1;
        /* GetAnswer answers -1 past the last answer. */
        for (; slots->GetAnswer(session, response, count, &data, &length) != -1; ++count) {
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
        slots->FreeResponse(session, response);
    }
    /* The request stays the host's after a synchronous ask. */
    slots->DestroyRequest(session, request);
    slots->Release(session);
    return status;
}

static int drive(KsCreateObjectFn create, KsDestroyObjectFn destroy) {
    void* object = NULL;
    uint32_t created = create(KS_WIDE("icloud"), &CloudCreateIdA, &object);
    if (created != KS_ERROR_SUCCESS) {
        fprintf(stderr, "KsCreateObject failed with %u\n", (unsigned)created);
        return 3;
    }

    /* Init, Uninit and KsDestroyObject run one at a time, while no other thread uses the module. */
    ICloud* cloud = (ICloud*)object;
    IKsHost host = {&host_table};
    uint32_t code = cloud->table->Init(cloud, &host);
    int status = 3;
    if (code == 0) {
        cloud->table->Start(cloud);
        status = ask_echo(cloud);
    } else {
        /* 126: no client library beside this program, in a commonlibs folder or on the system's
         * search path; 127: it lacks an entry point; 193: it is not a loadable library. */
        fprintf(stderr, "Init failed with %u\n", (unsigned)code);
    }
    cloud->table->Uninit(cloud);
    destroy(0, object);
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
