#include "platform/iphlp/link_local.h"

#include "platform/iphlp/helper_client_internal.h"

namespace os {

namespace {

// RFC 3927's probing takes up to about nine seconds; the wait leaves room.
constexpr int kClaimTimeoutMs = 30000;

}  // namespace

std::vector<UnaddressedPort> FindUnaddressedPorts() {
  return {};
}

DWORD AddLinkLocalAddress(DWORD ifIndex, std::string& address) {
  helper_protocol::Request request;
  request.kind = helper_protocol::RequestKind::AddLinkLocal;
  request.ifIndex = ifIndex;
  std::string detail;
  const DWORD result = HelperRequest(request, detail, kClaimTimeoutMs);
  address = result == NO_ERROR ? detail : std::string();
  return result;
}

}  // namespace os
