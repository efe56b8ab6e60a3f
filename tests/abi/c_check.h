/* The check of the C test programs: a failed condition is printed with its place and counted
 * in failures, and the program goes on, so one run reports every failure. */
#ifndef KSCLOUD_TESTS_C_CHECK_H
#define KSCLOUD_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

#endif
