// The fake client library under other names, for the broken variants (broken_ksvc.cpp) to wrap:
// its entry points become inner_ksvelion_*, and the variants export the real ones. A macro
// cannot define macros, so the renames are written out here; broken_ksvc.cpp declares the
// renamed entry points from the header's list, and the fake's own declarations (made from the
// same list) hold each definition to its type.
#define ksvelion_init inner_ksvelion_init
#define ksvelion_uninit inner_ksvelion_uninit
#define ksvelion_push_info inner_ksvelion_push_info
#define ksvelion_ask inner_ksvelion_ask
#define ksvelion_ask_async inner_ksvelion_ask_async
#define ksvelion_free_response inner_ksvelion_free_response
#define ksvelion_text inner_ksvelion_text
#define ksvelion_set_option inner_ksvelion_set_option
#define ksvelion_get_option inner_ksvelion_get_option
#include "fake_ksvc.cpp"
