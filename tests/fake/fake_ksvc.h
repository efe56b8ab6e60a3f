/*
 * The fake client library: a real libksvc.so / ksvc.dll for tests. It exports the nine entry
 * points of the client library and one more, fake_control(), through which the test that
 * loaded it scripts the results and reads back every call.
 *
 *   const FakeControl* fake = ...resolve "fake_control" in the loaded module...();
 *   fake->set_result(FAKE_ASK, 7);                    // ksvelion_ask returns 7
 *   FakeAnswer answers[] = {{"abc", 3}, {NULL, 5}};  // a null answer pointer, length 5
 *   fake->set_response(0, 2, answers);                // later asks answer with status 0
 *   ...drive the module...
 *   fake->wait_idle(10000);                           // every pending completion delivered
 *   FakeCall call;
 *   fake->call(0, &call);                             // the first call, with a copy of its request
 *
 * Builds: tests/fake makes fake_ksvc (all nine entry points) in ${CMAKE_BINARY_DIR}/fake and
 * fake_ksvc_noopt (the same without ksvelion_get_option) in ${CMAKE_BINARY_DIR}/fake-noopt;
 * both have the client library's own file name. fake_library.h finds and loads them.
 *
 * Rules:
 * - Every function here and every entry point is thread-safe (one lock inside). Completions
 *   and nothing else run without that lock, so a completion may call back into the fake.
 * - The copies a FakeCall points to stay valid until reset() or until the library is
 *   unloaded; texts until it is unloaded; responses until ksvelion_free_response.
 * - Asynchronous completions run on worker threads of the fake's own. Once a worker has
 *   started, the library pins itself in the process (it is never unloaded, so a completion
 *   still pending when the module releases it cannot run into unmapped code). Call
 *   wait_idle() before checking what completions did; join() ends the workers. Neither is
 *   ever called from a static destructor or from the library's entry point.
 * - Each test case runs in a process of its own, so the fake starts with the defaults below.
 *
 * Defaults: every entry point returns 0; ksvelion_init hands out 0x1000, 0x1001, ...; a
 * response has status 0 and no answers; ksvelion_text gives "fake text <code>"; completions
 * run on one worker thread with no delay; recording is on.
 *
 * Environment, read once when the fake is first used (for tests that run a child host):
 *   KSVC_FAKE_<ENTRY>_RESULT  result of that entry point; ENTRY is INIT, UNINIT, PUSH_INFO,
 *                             ASK, ASK_ASYNC, FREE_RESPONSE, SET_OPTION or GET_OPTION
 *   KSVC_FAKE_STATUS          status of every response
 *   KSVC_FAKE_ANSWERS         answers of every response: texts (their bytes, no terminator)
 *                             separated by '|'; an empty value is one empty answer
 *   KSVC_FAKE_COUNT           count of every response, whatever its answers (read after them)
 *   KSVC_FAKE_ASYNC_DELAY_MS  delay before each completion
 *   KSVC_FAKE_ASYNC_THREADS   number of worker threads
 *   KSVC_FAKE_ASYNC_MODE      how completions run (FakeAsyncMode)
 *   KSVC_FAKE_NULL_RESPONSE   when not 0, asks succeed with a null response (set_null_response)
 */
#ifndef KSCLOUD_TESTS_FAKE_KSVC_H
#define KSCLOUD_TESTS_FAKE_KSVC_H

#include <kscloud/kscloud.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The entry points, in the order of VelionDll's members. */
typedef enum FakeEntry {
    FAKE_INIT = 0,
    FAKE_UNINIT,
    FAKE_PUSH_INFO,
    FAKE_ASK,
    FAKE_ASK_ASYNC,
    FAKE_FREE_RESPONSE,
    FAKE_TEXT,
    FAKE_SET_OPTION,
    FAKE_GET_OPTION,
    FAKE_ENTRY_COUNT
} FakeEntry;

/* How ksvelion_ask_async completes an accepted ask. */
typedef enum FakeAsyncMode {
    FAKE_ASYNC_THREAD = 0, /* on a worker thread of the fake, after the delay */
    FAKE_ASYNC_INLINE = 1, /* on the caller's thread, before ksvelion_ask_async returns */
    /* on a worker thread; ksvelion_ask_async waits until no completion is pending or running,
     * then reads the record once more before returning, as the contract lets it */
    FAKE_ASYNC_THREAD_THEN_READ = 2
} FakeAsyncMode;

/* One answer of a scripted response. data null gives a null answer pointer (with length as
 * given); length 0 with data set gives a zero-length answer at a valid address. */
typedef struct FakeAnswer {
    const void* data;
    uint32_t length;
} FakeAnswer;

/* A deep copy of a RequestRecord as an entry point received it. */
typedef struct FakeRequest {
    bool present;        /* false: the entry point got a null record (nothing below is set) */
    const char* service; /* copy of the service name; null when the record's was null */
    int32_t timeout;
    uint32_t count;
    const void* raw_data; /* the record's data and lengths fields as they were */
    uintptr_t raw_lengths;
    /* count copies of the questions, read by the record's inline (count 1) or array form;
     * questions[i] is null where the record gave a null pointer, and both are null when the
     * record's arrays were null */
    const uint8_t* const* questions;
    const uint32_t* lengths;
} FakeRequest;

/* One call of an entry point. Fields that do not apply to the entry are 0. */
typedef struct FakeCall {
    int32_t entry;                  /* FakeEntry */
    SessionHandle handle;           /* the handle argument; init: the handle it gave out (0 if none) */
    int32_t result;                 /* what the entry point returned (text: 0) */
    bool null_pointer;              /* init: null handle address; ask: null response address;
                                       ask_async: null completion; get_option: null value address */
    FakeRequest request;            /* push_info, ask, ask_async */
    intptr_t option;                /* set_option, get_option */
    intptr_t value;                 /* set_option */
    intptr_t extra;                 /* set_option's fourth argument */
    int32_t code;                   /* text: the code asked about */
    const char* text;               /* text: what it returned */
    const ResponseRecord* response; /* ask: handed out; ask_async: to be delivered;
                                       free_response: the argument */
    KsCompletion completion;        /* ask_async */
    void* context;                  /* ask_async */
} FakeCall;

typedef struct FakeCounters {
    uint64_t calls[FAKE_ENTRY_COUNT]; /* calls per entry point */
    uint64_t responses_out;           /* responses handed out (by ask, or to a completion) */
    uint64_t responses_freed;         /* of those, freed through ksvelion_free_response */
    uint64_t bad_frees;               /* free_response of null, of an unknown pointer or twice */
    uint64_t completions_queued;      /* accepted asynchronous asks */
    uint64_t completions_done;        /* completions that have returned */
    uint64_t texts;                   /* texts fetched through ksvelion_text */
    uint64_t changed_reads;           /* FAKE_ASYNC_THREAD_THEN_READ: records that read differently
                                         after their completion than when the call began */
} FakeCounters;

typedef struct FakeControl {
    /* Back to the defaults (environment included), records and counters cleared; waits for
     * pending completions first. Responses handed out before stay valid. */
    void (*reset)(void);

    /* ---- script ---- */
    void (*set_result)(int32_t entry, int32_t result);
    /* The handle the next successful ksvelion_init hands out; later ones count up from it. */
    void (*set_next_handle)(SessionHandle handle);
    /* The response of later asks: count is stored as given (a negative one too); answers
     * holds max(count, 0) entries, copied. */
    void (*set_response)(int32_t status, int32_t count, const FakeAnswer* answers);
    /* When true, a successful ksvelion_ask stores a null response pointer and completions
     * deliver a null response. */
    void (*set_null_response)(bool null_response);
    /* What ksvelion_text returns for code; text null makes it return null. */
    void (*set_text)(int32_t code, const char* text);
    /* Completions of accepted asynchronous asks: the mode, a delay in milliseconds and the
     * number of worker threads (at least 1; workers are never taken away). */
    void (*set_async)(int32_t mode, uint32_t delay_ms, uint32_t threads);
    /* Whether calls are recorded (counters always count). Off for benchmarks and stress. */
    void (*set_recording)(bool recording);

    /* ---- threads ---- */
    /* Waits until no completion is pending or running; false after timeout_ms. */
    bool (*wait_idle)(uint32_t timeout_ms);
    /* Delivers every pending completion, then ends and joins the workers. */
    void (*join)(void);

    /* ---- records ---- */
    size_t (*call_count)(void);
    /* Copies call number index (0 is the first) into out; false when there is none. */
    bool (*call)(size_t index, FakeCall* out);
    /* Copies the number-th call of entry (0 is its first) into out; false when there is none. */
    bool (*call_of)(int32_t entry, size_t number, FakeCall* out);
    void (*counters)(FakeCounters* out);

    /* The full path this library was loaded from (UTF-8). */
    const char* (*module_path)(void);
} FakeControl;

typedef const FakeControl* (*fake_control_fn)(void);

KSVC_EXPORT const FakeControl* fake_control(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KSCLOUD_TESTS_FAKE_KSVC_H */
