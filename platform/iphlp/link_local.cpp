#include "platform/iphlp/link_local.h"

namespace os {

std::vector<UnaddressedPort> FindUnaddressedPorts() {
  return {};
}

DWORD AddLinkLocalAddress(DWORD, std::string&) {
  return ERROR_NOT_SUPPORTED;
}

}  // namespace os
