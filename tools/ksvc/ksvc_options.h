/*
 * ksvc, the reference client library: its result codes, response statuses and options.
 *
 * The library answers two services locally, without any network:
 *   "echo"    one answer per question, holding the same bytes;
 *   "lookup"  each question is a key, read as UTF-8 text (one terminating zero at its end is not
 *             part of the key), looked up in the table file "ksvc-lookup.tsv" beside the library
 *             (one "key<TAB>answer" line each; blank lines and lines starting with '#' are
 *             skipped; the first line of a key wins). The answer is the table's text without a
 *             terminator; a key that is not in the table gets an empty answer and the response's
 *             status is KSVC_STATUS_NOT_FOUND.
 * Any other service name is refused with KSVC_E_UNKNOWN_SERVICE.
 *
 * Timeout: the request's timeout in milliseconds bounds the (artificial) latency of the ask:
 * when the latency exceeds it, the ask ends after the timeout with KSVC_E_TIMEOUT. A negative
 * timeout means no limit; 0 allows only an immediate answer.
 *
 * Asynchronous asks are checked when they are made (a refused ask never completes) and then
 * served by a small pool of worker threads, started by the first asynchronous ask and joined by
 * KSVC_OPTION_STOP and by the last ksvelion_uninit. Each accepted ask completes exactly once on a
 * worker thread with a response: its status is KSVC_STATUS_OK or KSVC_STATUS_NOT_FOUND when it
 * was answered, KSVC_E_TIMEOUT or KSVC_E_CLOUD_FAILURE (with no answers) when it was not.
 * ksvelion_uninit waits for the asks of its session to complete; called from a completion it
 * closes the handle without waiting (the session's remaining asks still complete).
 *
 * Every response, whatever its status, belongs to the library until ksvelion_free_response.
 */
#ifndef KSVC_OPTIONS_H
#define KSVC_OPTIONS_H

/* ---- results and statuses -------------------------------------------------------------- */

/* Result of every entry point, and status of an answered response. */
#define KSVC_OK 0
/* Status of a "lookup" response in which at least one key was not found. */
#define KSVC_STATUS_NOT_FOUND 1

/* Error codes: results of the entry points, and statuses of asynchronous responses that were
 * not answered (KSVC_E_TIMEOUT, KSVC_E_CLOUD_FAILURE). ksvelion_text has a text for each. */
#define KSVC_E_INVALID_ARGUMENT 100 /* a null pointer, or a record whose questions are unreadable */
#define KSVC_E_BAD_HANDLE 101       /* not a session handle of this library, or already closed */
#define KSVC_E_UNKNOWN_SERVICE 102  /* neither "echo" nor "lookup" */
#define KSVC_E_TIMEOUT 103          /* the latency exceeded the request's timeout */
#define KSVC_E_CLOUD_FAILURE 104    /* a failure made on purpose (KSVC_OPTION_FAILURE_PERCENT) */
#define KSVC_E_UNKNOWN_OPTION 105   /* an option number this library does not know */
#define KSVC_E_BAD_OPTION_VALUE 106 /* a value outside the option's range */
#define KSVC_E_NO_RESOURCES 107     /* no memory, or no worker thread could be started */
#define KSVC_E_NO_TABLE 108         /* "lookup" without a readable table file */
#define KSVC_E_IN_COMPLETION 109    /* KSVC_OPTION_STOP called from a completion */

/* ---- options --------------------------------------------------------------------------- */

/* ksvelion_set_option(handle, option, value, extra): extra is not read. With handle 0 the
 * settings are the library's defaults, which every session takes when it is made; with a
 * session's handle they are that session's own. ksvelion_get_option(handle, option, &value)
 * reads them back the same way. */

/* Artificial latency of every ask, in milliseconds: 0 to 3,600,000 (default 0). */
#define KSVC_OPTION_LATENCY_MS 1
/* Share of asks that fail with KSVC_E_CLOUD_FAILURE, in percent: 0 to 100 (default 0). Each
 * session draws from its own fixed pseudo-random sequence, so a run can be repeated. */
#define KSVC_OPTION_FAILURE_PERCENT 2
/* Number of worker threads the pool starts with: 1 to 64 (default 4). Library-wide whatever
 * the handle; takes effect the next time the pool starts. */
#define KSVC_OPTION_WORKERS 3
/* Set only, any value (the plug-in's Stop sends it with handle 0): waits until every accepted
 * asynchronous ask has completed, then joins the worker threads. Asks made afterwards are
 * served again (the pool starts anew). Refused with KSVC_E_IN_COMPLETION on a worker thread. */
#define KSVC_OPTION_STOP 8

/* Read only, library-wide whatever the handle; counted since the library was loaded. */
#define KSVC_OPTION_RESPONSES_OUT 16   /* responses handed out, synchronous and asynchronous */
#define KSVC_OPTION_RESPONSES_FREED 17 /* responses given back through ksvelion_free_response */
#define KSVC_OPTION_ASKS_SERVED 18     /* asks answered (status OK or NOT_FOUND) */
#define KSVC_OPTION_ASKS_FAILED 19     /* asks ended by KSVC_E_TIMEOUT or KSVC_E_CLOUD_FAILURE */
#define KSVC_OPTION_PUSHES 20          /* requests accepted by ksvelion_push_info */
/* Read only, the state now. */
#define KSVC_OPTION_SESSIONS 21        /* open sessions */
#define KSVC_OPTION_PENDING 22         /* accepted asynchronous asks whose completion has not returned */
#define KSVC_OPTION_WORKERS_RUNNING 23 /* worker threads that exist now */

#endif /* KSVC_OPTIONS_H */
