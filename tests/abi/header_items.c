/* The header's inline helpers as a C host uses them: reading item i of a request or response
 * record in both of its forms, and comparing identities. */
#include <stdio.h>
#include <string.h>

#include <kscloud/kscloud.h>

#include "c_check.h"

static const uint8_t first[] = {1, 2, 3};
static const uint8_t second[] = {9};
static const void* const both_data[] = {first, second};
static const uint32_t both_lengths[] = {sizeof first, sizeof second};

struct Case {
    const char* name;
    int32_t count;
    const void* data;
    uintptr_t lengths;
    int32_t index;
    const uint8_t* expected; /* NULL: no such item */
    uint32_t expected_length;
};

static const struct Case cases[] = {
    {"no items", 0, NULL, 0, 0, NULL, 0},
    {"one item inline", 1, first, sizeof first, 0, first, sizeof first},
    {"one item, index past it", 1, first, sizeof first, 1, NULL, 0},
    {"two items, the first", 2, both_data, 0, 0, first, sizeof first},
    {"two items, the second", 2, both_data, 0, 1, second, sizeof second},
    {"two items, index past them", 2, both_data, 0, 2, NULL, 0},
    {"negative index", 2, both_data, 0, -1, NULL, 0},
};

static void check_items(void) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        uintptr_t lengths = c->count >= 2 ? (uintptr_t)both_lengths : c->lengths;
        ResponseRecord response = {0, c->count, c->data, lengths};
        RequestRecord request = {"echo", 2000, (uint32_t)c->count, c->data, lengths};
        const uint8_t* data = (const uint8_t*)1;
        uint32_t length = 1;
        bool found = KsResponseItem(&response, c->index, &data, &length);
        if (found != (c->expected != NULL) || data != c->expected || length != c->expected_length) {
            fprintf(stderr, "response, %s: found %d, %u bytes\n", c->name, (int)found, (unsigned)length);
            ++failures;
        }
        data = (const uint8_t*)1;
        length = 1;
        found = KsRequestItem(&request, (uint32_t)c->index, &data, &length);
        if (found != (c->expected != NULL) || data != c->expected || length != c->expected_length) {
            fprintf(stderr, "request, %s: found %d, %u bytes\n", c->name, (int)found, (unsigned)length);
            ++failures;
        }
    }
    /* A length given inline is its low 32 bits. */
    ResponseRecord wide = {0, 1, first, (uintptr_t)0x0000000700000003ull};
    const uint8_t* data = NULL;
    uint32_t length = 0;
    CHECK(KsResponseItem(&wide, 0, &data, &length) && data == first && length == 3);
    CHECK(!KsResponseItem(NULL, 0, &data, &length) && data == NULL && length == 0);
}

static void check_identities(void) {
    CHECK(KsGuidEqual(&CloudCreateIdA, &CloudCreateIdA));
    CHECK(!KsGuidEqual(&CloudCreateIdA, &CloudCreateIdB));
    CHECK(!KsGuidEqual(&CloudCreateIdA, NULL) && !KsGuidEqual(NULL, &CloudCreateIdA));
    /* Every byte counts. */
    for (size_t at = 0; at < sizeof(Guid); ++at) {
        Guid copy;
        memcpy(&copy, &CloudInterfaceIdB, sizeof copy);
        ((unsigned char*)&copy)[at] ^= 0x01;
        if (KsGuidEqual(&copy, &CloudInterfaceIdB)) {
            fprintf(stderr, "identities differing in byte %u compare equal\n", (unsigned)at);
            ++failures;
        }
    }
}

int main(void) {
    check_items();
    check_identities();
    if (failures == 0) {
        printf("header_items: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
