/*
 * ksvc-http, a client library that asks HTTP services: its result codes, statuses and options.
 *
 * Each service is configured in "ksvc-http.conf" beside the library (docs/ksvc-http.md):
 *   lookup form  every question is one GET of the service's URL template; HTTP 200 gives the
 *                body as the answer, 404 an empty answer and the status KSVCH_STATUS_NOT_FOUND,
 *                any other status fails the ask with KSVCH_E_HTTP(status);
 *   batch form   all questions go in one POST (the body format of batch_body.h), the answers
 *                come back in the same format.
 *
 * Timeout: the request's timeout in milliseconds bounds the whole ask (connecting included);
 * a negative timeout takes the configuration's "timeout_ms"; 0 allows no time at all, so the
 * ask ends with KSVCH_E_TIMEOUT.
 *
 * Synchronous asks return an error code; asynchronous asks refused when they are made never
 * complete, and each accepted one completes exactly once, on the library's event thread, with a
 * response whose status is KSVCH_OK, KSVCH_STATUS_NOT_FOUND or the error code (no answers then).
 */
#ifndef KSVC_HTTP_H
#define KSVC_HTTP_H

/* The configuration file, beside the library. */
#define KSVCH_CONFIG_FILE "ksvc-http.conf"
/* The library's file carries these bytes, its version ("1.0.0") and a NUL: how a diagnostic
 * tells ksvc-http from another client library before it reads an option of its own. */
#define KSVCH_MARK "@(#)ksvc-http "

#define KSVCH_OK 0
/* Status of a lookup in which at least one question was answered 404 (its answer is empty). */
#define KSVCH_STATUS_NOT_FOUND 1

#define KSVCH_E_INVALID_ARGUMENT 100 /* a null pointer, or a record whose questions are unreadable */
#define KSVCH_E_BAD_HANDLE 101       /* not an open session handle of this library */
#define KSVCH_E_UNKNOWN_SERVICE 102  /* a service the configuration does not name */
#define KSVCH_E_TIMEOUT 103          /* the ask's time ran out */
#define KSVCH_E_UNKNOWN_OPTION 105   /* an option number this library does not know */
#define KSVCH_E_NO_RESOURCES 107     /* no memory, or the event thread could not start */
#define KSVCH_E_IN_COMPLETION 109    /* a wait asked for on the event thread (from a completion) */
#define KSVCH_E_NO_CONFIG 110        /* the configuration file is missing or unreadable */
#define KSVCH_E_BAD_CONFIG 111       /* the configuration file has an error; the text names it */
#define KSVCH_E_BUSY 112             /* "max_in_flight" asks are in flight already */
#define KSVCH_E_CONNECT 113          /* the server could not be resolved or connected to */
#define KSVCH_E_RESET 114            /* the connection was reset or closed before an answer */
#define KSVCH_E_TRUNCATED 115        /* the answer ended before its announced length */
#define KSVCH_E_TLS 116              /* the TLS handshake or the server's certificate failed */
#define KSVCH_E_TOO_LARGE 117        /* an answer longer than "max_answer_bytes" */
#define KSVCH_E_BAD_BATCH 118        /* a batch answer that does not match the body format */
#define KSVCH_E_CANCELLED 119        /* ended by KSVCH_OPTION_STOP */
#define KSVCH_E_TRANSPORT 120        /* any other failure of the HTTP transport */
/* The service answered with an HTTP status that means neither an answer nor "not found". */
#define KSVCH_E_HTTP_BASE 1000
#define KSVCH_E_HTTP(status) (KSVCH_E_HTTP_BASE + (status))

/* ksvelion_set_option(handle, option, value, extra); extra is not read. Set only, any value,
 * any handle (the plug-in's Stop sends it with handle 0): ends every ask in flight with
 * KSVCH_E_CANCELLED and returns once their completions have returned. Asks made afterwards are
 * served again. Refused with KSVCH_E_IN_COMPLETION on the event thread. */
#define KSVCH_OPTION_STOP 8
/* Read only (ksvelion_get_option): asks in flight now, and whether TLS verification is off
 * (1) or on (0) in the configuration the open sessions use; with none open, in the
 * configuration file as the next session would read it (the file is only read; one missing or
 * in error gives KSVCH_E_NO_CONFIG or KSVCH_E_BAD_CONFIG, whose text says what is wrong). */
#define KSVCH_OPTION_IN_FLIGHT 22
#define KSVCH_OPTION_TLS_UNVERIFIED 30

#endif /* KSVC_HTTP_H */
