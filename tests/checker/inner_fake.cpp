// The fake client library under other names, for the broken variants (broken_ksvc.cpp) to wrap:
// its entry points become fake_inner_*, and the variants export the real ones.
#define ksvelion_init fake_inner_init
#define ksvelion_uninit fake_inner_uninit
#define ksvelion_push_info fake_inner_push_info
#define ksvelion_ask fake_inner_ask
#define ksvelion_ask_async fake_inner_ask_async
#define ksvelion_free_response fake_inner_free_response
#define ksvelion_text fake_inner_text
#define ksvelion_set_option fake_inner_set_option
#define ksvelion_get_option fake_inner_get_option
#include "fake_ksvc.cpp"
