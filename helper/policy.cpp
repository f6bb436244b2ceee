#include "helper/policy.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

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

}  // namespace

Verdict JudgeNewRoute(const os::MIB_IPFORWARDROW& row, const Tables& tables) {
  if (row.dwForwardMask != 0xFFFFFFFFu) {
    return Verdict::Refuse("Tivesta makes host routes only (mask 255.255.255.255), not " +
                           Dotted(row.dwForwardMask) + ".");
  }
  if (Verdict v = JudgeDeviceAddress(row.dwForwardDest, tables); !v.allowed) return v;
  if (row.dwForwardIfIndex == 0 || !InterfaceHasAddress(row.dwForwardIfIndex, tables)) {
    return Verdict::Refuse("The route's interface has no IPv4 address.");
  }
  const std::uint32_t gateway = os::ntohl(row.dwForwardNextHop);
  if (gateway != 0 && ((gateway >> 24) == 0 || (gateway >> 24) == 127 || (gateway >> 28) >= 0xE)) {
    return Verdict::Refuse("The gateway " + Dotted(row.dwForwardNextHop) +
                           " is not a unicast address.");
  }
  return Verdict::Allow();
}

Verdict JudgeRouteRemoval(const RouteRecord& route, const Tables& tables) {
  if (route.prefixLength != 32 || route.table != RT_TABLE_MAIN) {
    return Verdict::Refuse("Tivesta removes only host routes of the main table.");
  }
  return JudgeDeviceAddress(route.destination, tables);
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
  return JudgeRouteRemoval(route, tables);
}

Verdict JudgeNeighbour(std::uint32_t ifIndex, std::uint32_t address,
                       const std::vector<std::uint8_t>& mac, const Tables& tables) {
  if (mac.size() != 6 || (mac[0] & 1) != 0 ||
      (mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]) == 0) {
    return Verdict::Refuse("A neighbour entry needs a six-byte unicast MAC address.");
  }
  const os::DeviceAddressKind kind =
      os::ClassifyDeviceAddress(address, tables.addresses, tables.RouteRows());
  if (kind != os::DeviceAddressKind::Usable && kind != os::DeviceAddressKind::RouteGateway) {
    return Verdict::Refuse(Dotted(address) + " is " + os::DeviceAddressKindText(kind) +
                           "; Tivesta makes no neighbour entry for it.");
  }
  const std::uint32_t host = os::ntohl(address);
  for (const auto& row : tables.addresses) {
    const std::uint32_t mask = os::ntohl(row.dwMask);
    if (row.dwIndex == ifIndex && (os::ntohl(row.dwAddr) & mask) == (host & mask)) {
      return Verdict::Allow();
    }
  }
  return Verdict::Refuse(Dotted(address) + " is not on a subnet of the interface.");
}

Verdict JudgeNeighbourRemoval(const NeighbourRecord& entry, const Tables& tables) {
  if (entry.Static()) {
    return Verdict::Refuse("The neighbour entry " + Dotted(entry.address) +
                           " was not made by Tivesta; it stays as it is.");
  }
  return JudgeDeviceAddress(entry.address, tables);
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
