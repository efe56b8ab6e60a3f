/* The header's inline helpers as a C host uses them: reading item i of a request or response
 * record in both of its forms, writing a record's items in the form its count calls for, and
 * comparing identities. */
#include <stdio.h>
#include <string.h>

#include <kscloud/kscloud.h>

#include "c_check.h"

/* The two items differ in address and in length (3 and 1), so a read that mixes up their indexes
   shows in either value. */
static const uint8_t first[] = {1, 2, 3};
static const uint8_t second[] = {9};
static const void* const both_data[] = {first, second};
static const uint32_t both_lengths[] = {sizeof first, sizeof second};

/* One read: a record of count items, the index asked for, and what must come back. With one item,
   data is the item itself and lengths its length; with two, data is the array of pointers. */
struct Case {
    const char* name;
    int32_t count;
    const void* data;
    /* Used as it stands only for counts below 2; the two-item rows hold 0 here and check_items
       puts in the address of both_lengths. */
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

/* Runs each row through the response reader and the request reader, which must agree although one
   takes a signed index and the other an unsigned one. */
static void check_items(void) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        uintptr_t lengths = c->count >= 2 ? (uintptr_t)both_lengths : c->lengths;
        ResponseRecord response = {0, c->count, c->data, lengths};
        RequestRecord request = {"echo", 2000, (uint32_t)c->count, c->data, lengths};
        /* Neither 1 is a right answer, so a reader that finds nothing passes only if it resets the
           outputs to NULL and 0. */
        const uint8_t* data = (const uint8_t*)1;
        uint32_t length = 1;
        bool found = KsResponseItem(&response, c->index, &data, &length);
        if (found != (c->expected != NULL) || data != c->expected || length != c->expected_length) {
            fprintf(stderr, "response, %s: found %d, %u bytes\n", c->name, (int)found, (unsigned)length);
            ++failures;
        }
        data = (const uint8_t*)1;
        length = 1;
        /* Index -1 becomes 4294967295 here, which must be refused as past a count of 2. */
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
    /* The upper half of lengths, 7, must not reach the result: the length is 3. Where uintptr_t
       has 32 bits, the cast has already dropped it. */
    CHECK(KsResponseItem(&wide, 0, &data, &length) && data == first && length == 3);
    /* data and length still hold the item read just above, so this also shows that a null record
       clears them. */
    CHECK(!KsResponseItem(NULL, 0, &data, &length) && data == NULL && length == 0);
}

static const uint8_t third[] = {4, 5, 6, 7};
static const void* const three_data[] = {first, second, third};
static const uint32_t three_lengths[] = {sizeof first, sizeof second, sizeof third};

/* The form a library sees, which need not be read through the header: none, the lone item
 * itself, or the two arrays. */
static bool in_form(uint32_t count, const void* data, uintptr_t lengths, const void* const* items,
                    const uint32_t* item_lengths) {
    switch (count) {
        case 0:
            return data == NULL && lengths == 0;
        case 1:
            /* The lone item's pointer and length stand in the record itself, so for the first item
               lengths is the number 3, not an address. */
            return data == three_data[0] && lengths == three_lengths[0];
        default:
            /* From two items on, the record holds the addresses of the caller's arrays, which must
               therefore stay alive and unchanged while the record is read. */
            return data == (const void*)items && lengths == (uintptr_t)item_lengths;
    }
}

/* Writes 0 to 3 items into both kinds of record, checks the raw fields with in_form, then reads
   the items back. After that come the inputs that the writers must refuse. */
static void check_writers(void) {
    for (uint32_t count = 0; count <= 3; ++count) {
        /* Records that held other items before, and arrays of the caller's own. */
        RequestRecord request = {"echo", 2000, 7, second, 5};
        ResponseRecord response = {42, 7, second, 5};
        const void* items[3];
        uint32_t lengths[3];
        /* Filled anew on each pass, because the pass with one item overwrites the first entries. */
        memcpy(items, three_data, sizeof items);
        memcpy(lengths, three_lengths, sizeof lengths);
        if (!KsRequestSetItems(&request, count, items, lengths) ||
            !KsResponseSetItems(&response, (int32_t)count, items, lengths)) {
            fprintf(stderr, "%u items: not written\n", (unsigned)count);
            ++failures;
        }
        /* The writers may touch only count, data and lengths; the other fields must keep their
           values. */
        CHECK(strcmp(request.service, "echo") == 0 && request.timeout == 2000 && response.status == 42);
        CHECK(request.count == count && response.count == (int32_t)count);
        if (!in_form(count, request.data, request.lengths, items, lengths) ||
            !in_form(count, response.data, response.lengths, items, lengths)) {
            fprintf(stderr, "%u items: not in the form of their count\n", (unsigned)count);
            ++failures;
        }
        /* A lone item was copied into the record: the caller may reuse its arrays at once. */
        if (count == 1) {
            /* The reads below must still give first with length 3; a record that pointed at these
               arrays would give third with 99. */
            items[0] = third;
            lengths[0] = 99;
        }
        /* Goes one index past the end: with two items it reads 0 and 1, and 2 must be refused. */
        for (uint32_t i = 0; i <= count; ++i) {
            const uint8_t* data = (const uint8_t*)1;
            uint32_t length = 1;
            const bool question = KsRequestItem(&request, i, &data, &length);
            const bool expected = i < count;
            /* The outputs are compared only for items that exist; check_items covers what a
               refused read leaves in them. */
            if (question != expected || (expected && (data != three_data[i] || length != three_lengths[i]))) {
                fprintf(stderr, "%u items: question %u reads back wrong\n", (unsigned)count, (unsigned)i);
                ++failures;
            }
            data = (const uint8_t*)1;
            length = 1;
            const bool answer = KsResponseItem(&response, (int32_t)i, &data, &length);
            if (answer != expected || (expected && (data != three_data[i] || length != three_lengths[i]))) {
                fprintf(stderr, "%u items: answer %u reads back wrong\n", (unsigned)count, (unsigned)i);
                ++failures;
            }
        }
    }

    /* Items that cannot be written leave a record of none; no items need no arrays. */
    static const struct {
        const char* name;
        int32_t count;
        const void* const* items;
        const uint32_t* lengths;
        /* What the writer must return; true only for the row with no items, where missing arrays
           do not matter. */
        bool written;
    } refused[] = {
        {"none, no arrays", 0, NULL, NULL, true},
        {"one, no pointers", 1, NULL, three_lengths, false},
        {"one, no lengths", 1, three_data, NULL, false},
        {"three, no pointers", 3, NULL, three_lengths, false},
        {"three, no lengths", 3, three_data, NULL, false},
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        /* Both records start with two valid items, so a writer that refuses without clearing them
           is caught. */
        RequestRecord request = {"echo", 2000, 2, three_data, (uintptr_t)three_lengths};
        ResponseRecord response = {0, 2, three_data, (uintptr_t)three_lengths};
        const bool question =
            KsRequestSetItems(&request, (uint32_t)refused[i].count, refused[i].items, refused[i].lengths);
        const bool answer =
            KsResponseSetItems(&response, refused[i].count, refused[i].items, refused[i].lengths);
        /* This comes to 0 in each row, as the one row that is written has no items; hence data and
           lengths must be empty whatever the result. */
        const uint32_t count = refused[i].written ? (uint32_t)refused[i].count : 0;
        if (question != refused[i].written || request.count != count || request.data != NULL ||
            request.lengths != 0) {
            fprintf(stderr, "request, %s: written %d, %u items\n", refused[i].name, (int)question,
                    (unsigned)request.count);
            ++failures;
        }
        if (answer != refused[i].written || response.count != (int32_t)count || response.data != NULL ||
            response.lengths != 0) {
            fprintf(stderr, "response, %s: written %d, %d items\n", refused[i].name, (int)answer,
                    (int)response.count);
            ++failures;
        }
    }
    ResponseRecord negative = {0, 2, three_data, (uintptr_t)three_lengths};
    /* The arrays are good, so the negative count alone must cause the refusal. Only the response
       record has a signed count to try this with. */
    CHECK(!KsResponseSetItems(&negative, -1, three_data, three_lengths) && negative.count == 0 &&
          negative.data == NULL && negative.lengths == 0);
    /* With no record to clear, the writers must just return false. */
    CHECK(!KsRequestSetItems(NULL, 1, three_data, three_lengths));
    CHECK(!KsResponseSetItems(NULL, 1, three_data, three_lengths));
}

static void check_identities(void) {
    CHECK(KsGuidEqual(&CloudCreateIdA, &CloudCreateIdA));
    CHECK(!KsGuidEqual(&CloudCreateIdA, &CloudCreateIdB));
    /* A null on either side compares unequal instead of being read through. */
    CHECK(!KsGuidEqual(&CloudCreateIdA, NULL) && !KsGuidEqual(NULL, &CloudCreateIdA));
    /* Every byte counts. */
    for (size_t at = 0; at < sizeof(Guid); ++at) {
        Guid copy;
        /* A fresh copy on each turn keeps the difference to one flipped bit in the byte at this
           position, so a comparison that skips that byte is found out. */
        memcpy(&copy, &CloudInterfaceIdB, sizeof copy);
        ((unsigned char*)&copy)[at] ^= 0x01;
        if (KsGuidEqual(&copy, &CloudInterfaceIdB)) {
            fprintf(stderr, "identities differing in byte %u compare equal\n", (unsigned)at);
            ++failures;
        }
    }
}

/* The three groups run whatever the earlier ones found, since a mismatch adds to failures and does
   not stop the program; the exit status is 1 if there was one. */
int main(void) {
    check_items();
    check_writers();
    check_identities();
    if (failures == 0) {
        printf("header_items: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
