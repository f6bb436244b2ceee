// The Linux backend's way to the helper: one request, its reply.
#pragma once

#include "platform/iphlp/helper_protocol.h"

namespace os {

// Sends the request and waits for the reply; the code (with its text kept for
// FormatSystemMessage). Without a running helper: ERROR_ACCESS_DENIED with
// the reason and how to enable it.
DWORD HelperRequest(const helper_protocol::Request& request);

}  // namespace os
