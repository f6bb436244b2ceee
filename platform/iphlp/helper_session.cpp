/*
 * Turns the Linux backend's route and neighbour table calls into session requests to the
 * privileged helper. A route set must be a host route, must be on-link, and must match an answer
 * the helper relayed before any request goes out. On success the session is recorded in `held` and
 * tagged with the helper's generation. A delete succeeds only for the session's own route or its
 * device's neighbour entry, and every refusal leaves a detail for FormatSystemMessage. All access
 * to `held` goes through Held() under `mutex`, which drops a record left by an earlier helper.
 */
#include "platform/iphlp/helper_session.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/helper_client_internal.h"
#include "platform/iphlp/linux/linux_backend.h"
#include "platform/net/inet.h"
#include "platform/net/relayed_answers.h"

namespace os {

namespace {

namespace proto = helper_protocol;

// The session the helper holds for this process, as its replies said; it
// belongs to one helper, and is void once another one runs.
struct HeldSession {
  // The helper generation current when the session opened; Held() compares it with
  // HelperGeneration().
  unsigned helper = 0;
  DWORD ifIndex = 0;
  DWORD address = 0;
};

std::mutex mutex;
std::optional<HeldSession> held;

// Mutex held.
const HeldSession* Held() {
  // A record from an earlier generation is discarded here, so after the helper is replaced every
  // caller sees no session without anyone clearing it.
  if (held && held->helper != HelperGeneration()) held.reset();
  return held ? &*held : nullptr;
}

// Stores the text as the thread's detail for the same code, so FormatSystemMessage(code) appends
// it; returning the code lets callers write `return Refuse(...)`.
DWORD Refuse(DWORD code, const std::string& why) {
  SetLastErrorDetail(code, why);
  return code;
}

// The adapter's own address as the gateway, or none: the route is on-link.
bool OnLinkGateway(const MIB_IPFORWARDROW& row) {
  if (row.dwForwardNextHop == 0) return true;
  ULONG size = 0;
  // This first call only sizes the buffer; any result other than ERROR_INSUFFICIENT_BUFFER judges
  // the route not on-link.
  if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return false;
  std::vector<std::byte> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return false;
  // The next hop must be an address of the route's own interface; the same address on another
  // interface does not count.
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwIndex == row.dwForwardIfIndex &&
        table->table[i].dwAddr == row.dwForwardNextHop) {
      return true;
    }
  }
  return false;
}

std::string NotHeard(DWORD address) {
  // Two cases: the helper receives no answers at all, or it receives them but none came from this
  // address.
  if (!CurrentNetworkHelperState().receiving) {
    return "Tivesta's helper does not receive the devices' answers, so it cannot tell that " +
           std::string(inet_ntoa(address)) + " answered; it opens no session.";
  }
  return "Tivesta's helper has not heard " + std::string(inet_ntoa(address)) +
         " on that port since it started, so it opens no session with it. Press Refresh to "
         "search again, then Open Web.";
}

}  // namespace

std::string WhyNoSessionWith(DWORD ifIndex, DWORD address) {
  // Backends are compared by identity, so a fake or other backend always gets an empty reason.
  if (&CurrentIpHelperBackend() != &LinuxIpHelperBackend::Instance()) return {};
  const std::optional<RelayedAnswer> answer = RelayedAnswerFor(ifIndex, address);
  if (!answer) return NotHeard(address);
  // When the helper relayed an answer, that answer's own refusal text is the result.
  return answer->refusal;
}

DWORD SessionRouteSet(const MIB_IPFORWARDROW& row) {
  // An all-ones mask is the same in either byte order, so the network-order field can be compared
  // with the constant directly.
  if (row.dwForwardMask != 0xFFFFFFFFu) {
    return Refuse(ERROR_ACCESS_DENIED, "Tivesta makes host routes only (mask 255.255.255.255).");
  }
  if (!OnLinkGateway(row)) {
    return Refuse(ERROR_ACCESS_DENIED,
                  "Tivesta makes on-link routes only, through the adapter's own address; no "
                  "session on this system needs a gateway.");
  }
  const std::optional<RelayedAnswer> answer =
      RelayedAnswerFor(row.dwForwardIfIndex, row.dwForwardDest);
  // A refusal here comes before the lock is taken and before any helper request.
  if (!answer) return Refuse(ERROR_ACCESS_DENIED, NotHeard(row.dwForwardDest));
  // The lock spans the read of `held`, the request and the update, so two concurrent route sets
  // cannot both act on the same view of the session.
  std::lock_guard lock(mutex);
  proto::Request request;
  // While a session lives, a route to another address is the device's move;
  // to its own address, the session as it stands.
  const HeldSession* session = Held();
  request.kind = session != nullptr && session->address != row.dwForwardDest
                     ? proto::RequestKind::FollowDevice
                     : proto::RequestKind::OpenSession;
  request.answer = answer->id;
  const DWORD result = HelperRequest(request);
  // Only a granted request replaces the record (with the new address after a move); a failed one
  // leaves the earlier record as it was.
  if (result == NO_ERROR)
    held = HeldSession{HelperGeneration(), row.dwForwardIfIndex, row.dwForwardDest};
  return result;
}

DWORD SessionRouteDelete(const MIB_IPFORWARDROW& row) {
  std::lock_guard lock(mutex);
  // The session's own route goes with the session, or moves with the device.
  if (const HeldSession* session = Held(); session && row.dwForwardDest == session->address) {
    return NO_ERROR;
  }
  return Refuse(ERROR_ACCESS_DENIED, "Tivesta leaves routes it did not make as they are.");
}

DWORD SessionNeighbourSet(const MIB_IPNETROW&) {
  return Refuse(ERROR_NOT_SUPPORTED,
                "Tivesta makes no neighbour entries on this system: its sessions use an on-link "
                "route.");
}

DWORD SessionNeighbourDelete(const MIB_IPNETROW& row) {
  std::lock_guard lock(mutex);
  const HeldSession* session = Held();
  // Both the address and the interface index must match the session's.
  if (session == nullptr || row.dwAddr != session->address || row.dwIndex != session->ifIndex) {
    return Refuse(ERROR_ACCESS_DENIED,
                  "Tivesta removes only the learnt neighbour entry of its session's device.");
  }
  proto::Request request;
  // The request names no address; only the session's device is meant.
  request.kind = proto::RequestKind::RenewDeviceNeighbour;
  return HelperRequest(request);
}

DWORD SessionEnd() {
  std::lock_guard lock(mutex);
  // The record is dropped before the request, so no session remains recorded even if the helper's
  // reply is an error.
  held.reset();
  proto::Request request;
  request.kind = proto::RequestKind::EndSession;
  return HelperRequest(request);
}

}  // namespace os
