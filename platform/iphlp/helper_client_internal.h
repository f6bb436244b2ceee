// The Linux backend's way to the helper: one request, its reply.
#pragma once

#include <string>

#include "platform/iphlp/helper_protocol.h"

namespace os {

// Sends the request and waits for the reply; the code (with its text kept for
// FormatSystemMessage). Without a running helper: ERROR_ACCESS_DENIED with
// the reason and how to enable it.
DWORD HelperRequest(const helper_protocol::Request& request);
// The same, with the reply's text (a failure's reason, or what a request
// answers with) and a wait of its own for requests that take a while.
DWORD HelperRequest(const helper_protocol::Request& request, std::string& detail, int timeoutMs);

// Which helper answers now: a new number each time one greets, so that what
// a dead helper granted is not taken for the new one's.
unsigned HelperGeneration();

}  // namespace os
