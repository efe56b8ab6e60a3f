/* The library that dependent_ksvc.c imports: installed beside it, as client libraries ship
 * their own dependencies. */
#include <kscloud/kscloud.h>

KSVC_EXPORT SessionHandle ksvc_dependency_handle(void) {
    return 0xDE9;
}
