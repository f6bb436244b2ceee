#include "helper/policy.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>

#include "platform/iphlp/address_policy.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

std::string Dotted(std::uint32_t address) {
  return os::inet_ntoa(address);
}

// Usable as a session's device, or the refusal that says what the address is.
Verdict JudgeDeviceAddress(std::uint32_t address, const Tables& tables) {
  const os::DeviceAddressKind kind =
      os::ClassifyDeviceAddress(address, tables.addresses, tables.RouteRows());
  if (kind == os::DeviceAddressKind::Usable) return Verdict::Allow();
  return Verdict::Refuse(Dotted(address) + " is " + os::DeviceAddressKindText(kind) +
                         "; Tivesta does not route to it.");
}

bool InterfaceHasAddress(std::uint32_t ifIndex, const Tables& tables) {
  for (const auto& row : tables.addresses) {
    if (row.dwIndex == ifIndex) return true;
  }
  return false;
}

bool IsOwnAddressOf(std::uint32_t ifIndex, std::uint32_t address, const Tables& tables) {
  for (const auto& row : tables.addresses) {
    if (row.dwIndex == ifIndex && row.dwAddr == address) return true;
  }
  return false;
}

bool OnSubnetOf(std::uint32_t ifIndex, std::uint32_t address, const Tables& tables) {
  const std::uint32_t host = os::ntohl(address);
  for (const auto& row : tables.addresses) {
    const std::uint32_t mask = os::ntohl(row.dwMask);
    if (row.dwIndex == ifIndex && (os::ntohl(row.dwAddr) & mask) == (host & mask)) return true;
  }
  return false;
}

bool IsPeer(std::uint32_t address, const Tables& tables) {
  for (const PeerRecord& peer : tables.peers) {
    if (peer.address == address) return true;
  }
  return false;
}

Verdict RefusePeer(std::uint32_t address) {
  return Verdict::Refuse(Dotted(address) +
                         " is the far end of a point-to-point link; Tivesta leaves its routes "
                         "alone.");
}

bool UnicastMac(const std::vector<std::uint8_t>& mac) {
  return mac.size() == 6 && (mac[0] & 1) == 0 &&
         (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) != 0;
}

bool IsOurRoute(const RouteRecord& route, std::span<const RouteRecord> ours) {
  for (const RouteRecord& r : ours) {
    if (SameRoute(r, route)) return true;
  }
  return false;
}

// A gateway off the route's link the kernel refuses itself, with its own
// words (no route here ever carries the onlink flag, a journal's included).
Verdict JudgeGateway(std::uint32_t ifIndex, std::uint32_t gateway, const Tables& tables) {
  if (gateway == 0 || IsOwnAddressOf(ifIndex, gateway, tables)) return Verdict::Allow();
  if (std::string kind = RefusedGatewayKind(gateway); !kind.empty()) {
    return Verdict::Refuse("The gateway " + Dotted(gateway) + " is " + kind + ".");
  }
  if (IsPeer(gateway, tables)) return RefusePeer(gateway);
  const os::DeviceAddressKind kind = os::ClassifyDeviceAddress(gateway, tables.addresses, {});
  if (kind != os::DeviceAddressKind::Usable) {
    return Verdict::Refuse("The gateway " + Dotted(gateway) + " is " +
                           os::DeviceAddressKindText(kind) + ".");
  }
  return Verdict::Allow();
}

}  // namespace

std::string RefusedGatewayKind(std::uint32_t gateway) {
  const std::uint32_t host = os::ntohl(gateway);
  if (host == 0) return {};
  if ((host >> 24) == 0) return "in 0.0.0.0/8, which names no host";
  if ((host >> 24) == 127) return "a loopback address";
  if (host == 0xFFFFFFFFu) return "the broadcast address";
  if ((host >> 28) >= 0xE) return "not a unicast address";
  return {};
}

Verdict JudgeNewRoute(const os::MIB_IPFORWARDROW& row, const Tables& tables,
                      const AnsweredDevices& answered) {
  if (row.dwForwardMask != 0xFFFFFFFFu) {
    return Verdict::Refuse("Tivesta makes host routes only (mask 255.255.255.255), not " +
                           Dotted(row.dwForwardMask) + ".");
  }
  if (Verdict v = JudgeDeviceAddress(row.dwForwardDest, tables); !v.allowed) return v;
  if (IsPeer(row.dwForwardDest, tables)) return RefusePeer(row.dwForwardDest);
  if (row.dwForwardIfIndex == 0 || !InterfaceHasAddress(row.dwForwardIfIndex, tables)) {
    return Verdict::Refuse("The route's interface has no IPv4 address.");
  }
  if (!answered.Answered(row.dwForwardIfIndex, row.dwForwardDest)) {
    return Verdict::Refuse("No device answered from " + Dotted(row.dwForwardDest) +
                           " on that port in this run; Tivesta routes only to a device that did.");
  }
  return JudgeGateway(row.dwForwardIfIndex, row.dwForwardNextHop, tables);
}

Verdict JudgeRouteRemoval(const RouteRecord& route, const Tables& tables,
                          const AnsweredDevices& answered) {
  if (route.prefixLength != 32 || route.table != RT_TABLE_MAIN) {
    return Verdict::Refuse("Tivesta removes only host routes of the main table.");
  }
  if (Verdict v = JudgeDeviceAddress(route.destination, tables); !v.allowed) return v;
  if (route.protocol == RTPROT_KERNEL || IsPeer(route.destination, tables)) {
    return RefusePeer(route.destination);
  }
  if (route.protocol == os::helper_protocol::kRouteProtocol) {
    return Verdict::Refuse("Another Tivesta session routes to " + Dotted(route.destination) +
                           "; its route stays until that session ends.");
  }
  // Every route to the device goes (the session's route is to win), whichever
  // port it leaves by.
  if (!answered.Answered(route.destination)) {
    return Verdict::Refuse("No device answered from " + Dotted(route.destination) +
                           " in this run; Tivesta leaves the route alone.");
  }
  return Verdict::Allow();
}

Verdict JudgeRouteRestore(const RouteRecord& route, const Tables& tables) {
  switch (route.type) {
    case RTN_UNICAST:
    case RTN_BLACKHOLE:
    case RTN_UNREACHABLE:
    case RTN_PROHIBIT:
      break;
    default:
      return Verdict::Refuse(
          "Tivesta puts back only unicast, blackhole, unreachable or prohibit routes.");
  }
  if (route.prefixLength != 32 || route.table != RT_TABLE_MAIN) {
    return Verdict::Refuse("Tivesta puts back only host routes of the main table.");
  }
  // The kernel makes its own again; ours and a redirect's were never a session's to remove.
  if (route.protocol == RTPROT_UNSPEC || route.protocol == RTPROT_REDIRECT ||
      route.protocol == RTPROT_KERNEL || route.protocol == os::helper_protocol::kRouteProtocol) {
    return Verdict::Refuse("Tivesta does not put back a route of protocol " +
                           std::to_string(route.protocol) + ".");
  }
  if (Verdict v = JudgeDeviceAddress(route.destination, tables); !v.allowed) return v;
  if (IsPeer(route.destination, tables)) return RefusePeer(route.destination);
  if (route.type != RTN_UNICAST) return Verdict::Allow();
  if (route.outputInterface == 0 || !InterfaceHasAddress(route.outputInterface, tables)) {
    return Verdict::Refuse("The route's interface has no IPv4 address.");
  }
  return JudgeGateway(route.outputInterface, route.gateway, tables);
}

Verdict JudgeNeighbour(std::uint32_t ifIndex, std::uint32_t address,
                       const std::vector<std::uint8_t>& mac, const Tables& tables,
                       const Session& session) {
  if (!UnicastMac(mac)) {
    return Verdict::Refuse("A neighbour entry needs a six-byte unicast MAC address.");
  }
  // Our own routes through the next hop do not make it another route's gateway.
  Tables others;
  for (const RouteRecord& r : tables.routes) {
    if (!IsOurRoute(r, session.ourRoutes)) others.routes.push_back(r);
  }
  const os::DeviceAddressKind kind =
      os::ClassifyDeviceAddress(address, tables.addresses, others.RouteRows());
  if (kind != os::DeviceAddressKind::Usable) {
    return Verdict::Refuse(Dotted(address) + " is " + os::DeviceAddressKindText(kind) +
                           "; Tivesta makes no neighbour entry for it.");
  }
  if (IsPeer(address, tables)) return RefusePeer(address);
  if (!OnSubnetOf(ifIndex, address, tables)) {
    return Verdict::Refuse(Dotted(address) + " is not on a subnet of the interface.");
  }
  const bool nextHop = std::any_of(
      session.ourRoutes.begin(), session.ourRoutes.end(),
      [&](const RouteRecord& r) { return r.gateway == address && r.outputInterface == ifIndex; });
  if (!nextHop) {
    return Verdict::Refuse(Dotted(address) +
                           " is not the next hop of this session's route; Tivesta makes no "
                           "neighbour entry for it.");
  }
  for (const NeighbourRecord& n : tables.neighbours) {
    if (n.ifIndex == ifIndex && n.address == address && n.Static() &&
        n.protocol != os::helper_protocol::kRouteProtocol) {
      return Verdict::Refuse("The neighbour entry " + Dotted(address) +
                             " was not made by Tivesta; it stays as it is.");
    }
  }
  return Verdict::Allow();
}

Verdict JudgeNeighbourPrior(const NeighbourRecord& prior) {
  if (!UnicastMac(prior.linkAddress)) {
    return Verdict::Refuse("A neighbour entry needs a six-byte unicast MAC address.");
  }
  if ((prior.state != NUD_REACHABLE && prior.state != NUD_STALE) ||
      (prior.flags & ~NTF_ROUTER) != 0) {
    return Verdict::Refuse("Tivesta puts back only a learnt neighbour entry.");
  }
  return Verdict::Allow();
}

Verdict JudgeNeighbourRemoval(const NeighbourRecord& entry, const Tables& tables,
                              const AnsweredDevices& answered) {
  if (entry.Static()) {
    return Verdict::Refuse("The neighbour entry " + Dotted(entry.address) +
                           " was not made by Tivesta; it stays as it is.");
  }
  if (Verdict v = JudgeDeviceAddress(entry.address, tables); !v.allowed) return v;
  if (!answered.Answered(entry.ifIndex, entry.address)) {
    return Verdict::Refuse("No device answered from " + Dotted(entry.address) +
                           " on that port in this run; Tivesta leaves its entry alone.");
  }
  return Verdict::Allow();
}

Verdict JudgeListen(const os::helper_protocol::ListenRow& row,
                    const std::vector<os::MIB_IPADDRROW>& addresses) {
  if (row.port != os::helper_protocol::kDevicePort) {
    return Verdict::Refuse("Tivesta receives datagrams on port " +
                           std::to_string(os::helper_protocol::kDevicePort) + " only, not " +
                           std::to_string(row.port) + ".");
  }
  for (const auto& a : addresses) {
    if (a.dwIndex != row.ifIndex || a.dwAddr != row.address) continue;
    const std::uint32_t broadcast = (a.dwAddr & a.dwMask) | ~a.dwMask;
    if (row.broadcast != broadcast) {
      return Verdict::Refuse(Dotted(row.broadcast) + " is not the subnet broadcast of " +
                             Dotted(row.address) + ".");
    }
    return Verdict::Allow();
  }
  return Verdict::Refuse(Dotted(row.address) + " is not an address of interface " +
                         std::to_string(row.ifIndex) + ".");
}

Verdict JudgeLinkLocalPort(const LinkRecord& link, const Tables& tables) {
  if (link.type != ARPHRD_ETHER || link.address.size() != 6) {
    return Verdict::Refuse("Only an Ethernet port gets a link-local address.");
  }
  if ((link.flags & IFF_UP) == 0 || (link.flags & IFF_LOWER_UP) == 0) {
    return Verdict::Refuse("The port is down or has no cable plugged in.");
  }
  for (const auto& row : tables.addresses) {
    if (row.dwIndex == link.ifIndex) {
      return Verdict::Refuse("The port has an IPv4 address already.");
    }
  }
  return Verdict::Allow();
}

Verdict JudgeLinkLocalAddress(const AddressRecord& address) {
  const std::uint32_t host = os::ntohl(address.address);
  if (address.prefixLength != 16 || host < 0xA9FE0100u || host > 0xA9FEFEFFu) {
    return Verdict::Refuse(Dotted(address.address) + " is no link-local address of Tivesta's.");
  }
  return Verdict::Allow();
}

}  // namespace helper
