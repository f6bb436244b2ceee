// Socket library start-up and release. On Linux there is nothing to start; the
// calls exist so that the start-up gate reads as designed, and a test can make
// the start-up fail to exercise that gate.
#pragma once

#include "platform/types.h"

namespace os {

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
};

// 0 on success, else an error code.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

// Makes every following WSAStartup return `error` (0 restores success).
void SetWSAStartupResultForTesting(int error);

}  // namespace os
