/*
 * Lists Ethernet ports that are up, have carrier and hold no IPv4 address, using an rtnetlink
 * address dump and then a link dump. FindUnaddressedPorts first gathers the interface indexes that
 * carry an AF_INET address, then filters the links against that set. AddLinkLocalAddress sends the
 * helper an AddLinkLocal request with a long timeout and returns the address the helper gives as
 * its detail.
 */
#include "platform/iphlp/link_local.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <set>

#include "platform/iphlp/helper_client_internal.h"
#include "platform/iphlp/linux/attributes.h"
#include "platform/iphlp/linux/netlink_requests.h"
#include "platform/iphlp/linux/netlink_transaction.h"

namespace os {

namespace {

// RFC 3927's probing takes up to about nine seconds; the wait leaves room.
constexpr int kClaimTimeoutMs = 30000;

// The interfaces that hold an IPv4 address.
std::set<std::uint32_t> AddressedInterfaces() {
  std::set<std::uint32_t> addressed;
  alignas(nlmsghdr) unsigned char buffer[netlink::kRequestBufferSize] = {};
  netlink::Transact(
      netlink::BuildAddressDump(buffer), netlink::Kind::Dump, [&](const nlmsghdr* nlh) {
        // Skips messages of another type, and any too short to hold the ifaddrmsg header.
        if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) {
          return;
        }
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
        // Only IPv4 addresses count; an interface with only IPv6 addresses stays unaddressed.
        if (ifa->ifa_family == AF_INET) addressed.insert(ifa->ifa_index);
      });
  return addressed;
}

}  // namespace

std::vector<UnaddressedPort> FindUnaddressedPorts() {
  const std::set<std::uint32_t> addressed = AddressedInterfaces();
  std::vector<UnaddressedPort> ports;
  alignas(nlmsghdr) unsigned char buffer[netlink::kRequestBufferSize] = {};
  const netlink::Result result = netlink::Transact(
      netlink::BuildLinkDump(buffer), netlink::Kind::Dump, [&](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) {
          return;
        }
        const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
        const std::uint32_t index = static_cast<std::uint32_t>(ifi->ifi_index);
        // An Ethernet port, up and with carrier: a cable with something at
        // its other end. An interface that is a bridge's or bond's member
        // carries its master's addresses, never its own.
        if (ifi->ifi_type != ARPHRD_ETHER || (ifi->ifi_flags & IFF_UP) == 0 ||
            (ifi->ifi_flags & IFF_LOWER_UP) == 0 || addressed.count(index) != 0) {
          return;
        }
        UnaddressedPort port;
        port.ifIndex = index;
        bool enslaved = false;
        // Attributes start right after the ifinfomsg header.
        netlink::ForEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
          const auto type = mnl_attr_get_type(attr);
          // The mere presence of IFLA_MASTER marks the interface as a member of a bridge or bond.
          if (type == IFLA_MASTER) enslaved = true;
          // The name is taken only when the attribute validates as a NUL-terminated string.
          if (type == IFLA_IFNAME && mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0) {
            port.name = mnl_attr_get_str(attr);
          }
        });
        // An interface with no valid name is left out.
        if (!enslaved && !port.name.empty()) ports.push_back(port);
      });
  // Any link-dump error gives an empty list, never a partial one.
  if (result.error != 0) return {};
  // Sorted by interface index for a stable listing order.
  std::sort(ports.begin(), ports.end(), [](const UnaddressedPort& a, const UnaddressedPort& b) {
    return a.ifIndex < b.ifIndex;
  });
  return ports;
}

DWORD AddLinkLocalAddress(DWORD ifIndex, std::string& address) {
  helper_protocol::Request request;
  request.kind = helper_protocol::RequestKind::AddLinkLocal;
  request.ifIndex = ifIndex;
  std::string detail;
  const DWORD result = HelperRequest(request, detail, kClaimTimeoutMs);
  // The address is filled only on NO_ERROR and is cleared otherwise.
  address = result == NO_ERROR ? detail : std::string();
  return result;
}

}  // namespace os
