// ksvelion_set_option and ksvelion_get_option: the option numbers are in ksvc_options.h.
#pragma once

#include <kscloud/kscloud.h>

namespace ksvc {

int32_t SetOption(SessionHandle handle, intptr_t option, intptr_t value);
int32_t GetOption(SessionHandle handle, intptr_t option, intptr_t* value);

}  // namespace ksvc
