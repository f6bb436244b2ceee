/*
 * WSAStartup returns the result a test last stored (initially 0) and fills the version fields only
 * on success with non-null data; WSACleanup always returns 0.
 */
#include "platform/net/winsock.h"

#include <atomic>

namespace os {

namespace {
std::atomic<int> startupResult{0};
}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  const int result = startupResult.load();
  if (result == 0 && data != nullptr) {
    data->wVersion = versionRequested;
    data->wHighVersion = 0x0202;
  }
  return result;
}

int WSACleanup() {
  return 0;
}

void SetWSAStartupResultForTesting(int error) {
  startupResult.store(error);
}

}  // namespace os
