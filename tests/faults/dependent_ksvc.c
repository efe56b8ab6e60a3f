/* A client library that cannot load without a library of its own (ksvc_dependency.c), the way
 * real client libraries bring their network and crypto libraries along in their folder. */
#include <kscloud/kscloud.h>
#include <stddef.h>

SessionHandle ksvc_dependency_handle(void);

#define KS_STUB_HANDLE ksvc_dependency_handle()
#define KS_STUB_TEXT "dependent library"
#include "stub_entry_points.h"
