/* The benchmarks' idle client library: its entry points do as little as the contract allows,
 * so that the benchmarks see what the module itself adds to a call, with nothing of the
 * library's own work to hide it. */
#include <kscloud/kscloud.h>
#include <stddef.h>

#define KS_STUB_HANDLE 1
#define KS_STUB_TEXT "idle"
#include "stub_entry_points.h"
