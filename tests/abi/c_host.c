/* A host written in C, as one built by another compiler would be: it loads the module at run
 * time, resolves the two exports by name and calls the plug-in object's and the session's
 * slots by index through their tables. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <kscloud/kscloud.h>

#include "c_host.h"

typedef void* (*GetInterfaceSlot)(void* self, const Guid* identity);
typedef uint32_t (*InitSlot)(void* self, void* host);
typedef void (*VoidSlot)(void* self);
typedef uint32_t (*CodeSlot)(void* self);
typedef void* (*CreateSessionSlot)(void* self, const char16_t* name);
typedef void* (*CreateRequestSlot)(void* self);
typedef void (*DestroyRequestSlot)(void* self, void* request);
typedef int32_t (*AskSlot)(void* self, void* request, ResponseRecord** response);
typedef int32_t (*AskAsyncSlot)(void* self, void* request);
typedef int32_t (*GetStatusSlot)(void* self, const ResponseRecord* response);
typedef int32_t (*SetOptionSlot)(void* self, intptr_t option, intptr_t value);

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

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
static void* host_table[2] = {(void*)host_unused, (void*)host_value};
struct Host {
    void** table;
};

int main(void) {
    void* module = ks_c_load_beside_self(ks_c_module_name());
    if (module == NULL) {
        fprintf(stderr, "cannot load %s\n", ks_c_module_name());
        return 1;
    }
    KsCreateObjectFn create = (KsCreateObjectFn)ks_c_symbol(module, "KsCreateObject");
    KsDestroyObjectFn destroy = (KsDestroyObjectFn)ks_c_symbol(module, "KsDestroyObject");
    CHECK(create != NULL && destroy != NULL);
    if (create == NULL || destroy == NULL) {
        return 1;
    }

    void* object = (void*)1;
    CHECK(create(u"ICloud", &CloudCreateIdA, &object) == KS_ERROR_NOINTERFACE && object == NULL);
    CHECK(create(u"icloud", &CloudInterfaceIdA, &object) == KS_ERROR_INVALID_PARAMETER && object == NULL);
    CHECK(create(u"icloud", &CloudCreateIdA, NULL) == KS_ERROR_INVALID_PARAMETER);
    CHECK(create(u"icloud", &CloudCreateIdA, &object) == KS_ERROR_SUCCESS && object != NULL);

    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudInterfaceIdA) ==
          object);
    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudInterfaceIdB) ==
          object);
    CHECK(((GetInterfaceSlot)slot(object, KS_CLOUD_SLOT_GET_INTERFACE))(object, &CloudCreateIdA) == NULL);

    /* Unbound: Start and Stop answer 0, Uninit does nothing, no session can be made. */
    CHECK(((CodeSlot)slot(object, KS_CLOUD_SLOT_START))(object) == 0);
    CHECK(((CodeSlot)slot(object, KS_CLOUD_SLOT_STOP))(object) == 0);
    ((VoidSlot)slot(object, KS_CLOUD_SLOT_UNINIT))(object);
    CHECK(((CreateSessionSlot)slot(object, KS_CLOUD_SLOT_CREATE_SESSION))(object, u"ivelion.1") == NULL);

    /* Init: the reference client library sits beside this program in the build's output
     * folder, so the object binds and a session can be driven through its slots. */
    struct Host host = {host_table};
    uint32_t code = ((InitSlot)slot(object, KS_CLOUD_SLOT_INIT))(object, &host);
    printf("Init returned %u\n", (unsigned)code);
    if (code == 0) {
        void* session = ((CreateSessionSlot)slot(object, KS_CLOUD_SLOT_CREATE_SESSION))(object, u"ivelion.1");
        CHECK(session != NULL);
        if (session != NULL) {
            void* request = ((CreateRequestSlot)slot(session, KS_VELION_SLOT_CREATE_REQUEST))(session);
            CHECK(request != NULL);
            CHECK(((AskSlot)slot(session, KS_VELION_SLOT_ASK))(session, request, NULL) ==
                  KS_ASK_NO_RESPONSE_ADDRESS);
            CHECK(((AskAsyncSlot)slot(session, KS_VELION_SLOT_ASK_ASYNC))(session, NULL) == KS_ASK_NO_RECORD);
            CHECK(((GetStatusSlot)slot(session, KS_VELION_SLOT_GET_STATUS))(session, NULL) == -1);
            ((DestroyRequestSlot)slot(session, KS_VELION_SLOT_DESTROY_REQUEST))(session, request);
            ((VoidSlot)slot(session, KS_VELION_SLOT_RELEASE))(session);
        }
        ((VoidSlot)slot(object, KS_CLOUD_SLOT_UNINIT))(object);
    }
    destroy(12345, object);

    /* The object's own Destroy slot frees it as well. */
    void* second = NULL;
    CHECK(create(u"cloud.1", &CloudCreateIdB, &second) == KS_ERROR_SUCCESS && second != NULL);
    if (second != NULL) {
        ((VoidSlot)slot(second, KS_CLOUD_SLOT_DESTROY))(second);
    }

    ks_c_unload(module);
    if (failures == 0) {
        printf("c_host: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
