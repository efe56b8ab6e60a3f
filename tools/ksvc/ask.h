// Asking and pushing: the record is read during the call only; everything an asynchronous ask
// needs later is in its response, made before the call returns.
#pragma once

#include <kscloud/kscloud.h>

namespace ksvc {

int32_t Ask(SessionHandle handle, const RequestRecord* request, ResponseRecord** response);
int32_t AskAsync(SessionHandle handle, const RequestRecord* request, KsCompletion completion, void* context);
int32_t PushInfo(SessionHandle handle, const RequestRecord* request);

}  // namespace ksvc
