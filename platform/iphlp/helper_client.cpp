#include "platform/iphlp/helper_client.h"

namespace os {

NetworkHelperState StartNetworkHelper() {
  return {};
}

NetworkHelperState CurrentNetworkHelperState() {
  return {};
}

void StopNetworkHelper() {}

void SetNetworkHelperPathForTesting(const std::string&) {}

}  // namespace os
