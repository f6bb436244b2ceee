/*
 * Each Judge function decides one request the helper was asked to carry out and returns a Verdict.
 * It runs its checks in a fixed order and returns the first refusal it meets, so that order
 * decides which sentence the window shows. The small lookups above scan the address, route and
 * peer lists in Tables linearly and keep no state, so a verdict reflects exactly the tables passed
 * in.
 */
#include "helper/policy.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <algorithm>

#include "platform/iphlp/address_policy.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

std::string Dotted(std::uint32_t address) {
  return os::inet_ntoa(address);
}

// Lower-case hex with the high nibble first, a colon before each byte after the first: 0x1b
// becomes "1b".
std::string MacText(const Mac& mac) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text += ':';
    text += digits[mac[i] >> 4];
    text += digits[mac[i] & 0xF];
  }
  return text;
}

// The low bit of the first byte marks a group address, so 01:00:5e:... fails. An all-zero MAC
// fails too, since some byte must be non-zero.
bool UnicastMac(const Mac& mac) {
  return (mac[0] & 1) == 0 && std::any_of(mac.begin(), mac.end(), [](auto b) { return b != 0; });
}

bool InterfaceHasAddress(std::uint32_t ifIndex, const Tables& tables) {
  return std::any_of(tables.addresses.begin(), tables.addresses.end(),
                     [&](const os::MIB_IPADDRROW& row) { return row.dwIndex == ifIndex; });
}

bool OnSubnetOf(std::uint32_t ifIndex, std::uint32_t address, const Tables& tables) {
  const std::uint32_t host = os::ntohl(address);
  return std::any_of(
      tables.addresses.begin(), tables.addresses.end(), [&](const os::MIB_IPADDRROW& row) {
        const std::uint32_t mask = os::ntohl(row.dwMask);
        return row.dwIndex == ifIndex && (os::ntohl(row.dwAddr) & mask) == (host & mask);
      });
}

bool IsPeer(std::uint32_t address, const Tables& tables) {
  return std::any_of(tables.peers.begin(), tables.peers.end(),
                     [&](const PeerRecord& peer) { return peer.address == address; });
}

bool EthernetPort(const LinkRecord& link) {
  return link.type == ARPHRD_ETHER && link.address.size() == 6 && (link.flags & IFF_LOOPBACK) == 0;
}

}  // namespace

Verdict JudgeSessionAnswer(const HeardAnswer& answer) {
  const std::string device = Dotted(answer.namedAddress);
  if (answer.kind != HeardAnswer::Kind::FindReply) {
    return Verdict::Refuse("That datagram from " + device + " was no device's answer to a search.");
  }
  if (!UnicastMac(answer.namedMac)) {
    return Verdict::Refuse("The answer from " + device +
                           " names no MAC address of its own (its firmware is too old for a "
                           "session).");
  }
  // The frame's Ethernet source must equal the MAC the reply names, and then its IP source the
  // address it names; a reply sent by any other host fails one of them.
  if (answer.frame.source != answer.namedMac) {
    return Verdict::Refuse("The answer naming " + device + " and " + MacText(answer.namedMac) +
                           " came from the MAC address " + MacText(answer.frame.source) +
                           ", so Tivesta cannot tell that the device itself sent it; it opens no "
                           "session for it.");
  }
  if (answer.frame.address != answer.namedAddress) {
    return Verdict::Refuse("The answer naming " + device + " was sent from " +
                           Dotted(answer.frame.address) +
                           ", so Tivesta cannot tell that the device itself sent it; it opens no "
                           "session for it.");
  }
  return Verdict::Allow();
}

Verdict JudgeSessionRoute(const SessionDevice& device, const LinkRecord& link, const Tables& tables,
                          std::uint32_t metric) {
  const std::string address = Dotted(device.address);
  // The link must still be the one the session opened on: same index, same name, still an Ethernet
  // port. A renamed or replaced port is refused before any address check.
  if (link.ifIndex != device.ifIndex || link.name != device.port || !EthernetPort(link)) {
    return Verdict::Refuse("The port " + device.port + " that " + address +
                           " answered on is gone.");
  }
  if ((link.flags & IFF_UP) == 0 || !InterfaceHasAddress(device.ifIndex, tables)) {
    return Verdict::Refuse("The port " + device.port + " is down or has no IPv4 address.");
  }
  // Whether the address itself may be routed to is left to ClassifyDeviceAddress over the address
  // and route rows. Any kind but Usable is refused, naming that kind.
  const os::DeviceAddressKind kind =
      os::ClassifyDeviceAddress(device.address, tables.addresses, tables.RouteRows());
  if (kind != os::DeviceAddressKind::Usable) {
    return Verdict::Refuse(address + " is " + os::DeviceAddressKindText(kind) +
                           "; Tivesta does not route to it.");
  }
  if (IsPeer(device.address, tables)) {
    return Verdict::Refuse(address +
                           " is the far end of a point-to-point link; Tivesta leaves its routes "
                           "alone.");
  }
  if (OnSubnetOf(device.ifIndex, device.address, tables)) {
    return Verdict::Refuse(address + " is in a subnet of the port " + device.port +
                           "; the PC reaches it without a route of Tivesta's.");
  }
  // Looks for a route with exactly the key the session's route would use: main table, /32, the
  // device's address and priority equal to `metric`. The first match refuses: with the helper's
  // protocol it belongs to another session, otherwise it is the PC's own route and its description
  // is shown.
  for (const RouteRecord& r : tables.routes) {
    if (r.table != RT_TABLE_MAIN || r.prefixLength != 32 || r.destination != device.address ||
        r.priority != metric) {
      continue;
    }
    if (r.protocol == os::helper_protocol::kRouteProtocol) {
      return Verdict::Refuse("Another Tivesta session routes to " + address +
                             " already; it stays until that session ends.");
    }
    return Verdict::Refuse("This PC has a route of its own to " + address + " (" + r.Describe() +
                           ") where the session's route would go. Tivesta leaves it as it is, "
                           "so it cannot open a session with this product; remove that route or "
                           "give it a higher metric.");
  }
  return Verdict::Allow();
}

Verdict JudgeFollow(const SessionDevice& device, const HeardAnswer& answer) {
  if (answer.kind != HeardAnswer::Kind::AddressChanged) {
    return Verdict::Refuse("That datagram announced no new address.");
  }
  if (answer.frame.ifIndex != device.ifIndex || answer.frame.source != device.mac ||
      answer.namedMac != device.mac) {
    return Verdict::Refuse("The address change did not come from the session's device.");
  }
  // The sender may use the address the session routes to now or the newly announced one; any third
  // address is refused.
  if (answer.frame.address != device.address && answer.frame.address != answer.namedAddress) {
    return Verdict::Refuse("The address change was sent from " + Dotted(answer.frame.address) +
                           ", neither the device's address nor the one it announced.");
  }
  return Verdict::Allow();
}

Verdict JudgeListen(const os::helper_protocol::ListenRow& row,
                    const std::vector<os::MIB_IPADDRROW>& addresses, const LinkRecord& link) {
  if (row.port != os::helper_protocol::kDevicePort) {
    return Verdict::Refuse("Tivesta receives datagrams on port " +
                           std::to_string(os::helper_protocol::kDevicePort) + " only, not " +
                           std::to_string(row.port) + ".");
  }
  if (link.ifIndex != row.ifIndex || !EthernetPort(link)) {
    return Verdict::Refuse("Tivesta receives device datagrams on Ethernet ports only.");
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
  if (!EthernetPort(link))
    return Verdict::Refuse("Only an Ethernet port gets a link-local address.");
  // An empty kind counts as a plain port, and veth is the one virtual kind allowed. An enslaved
  // port is refused whatever its kind.
  if (link.enslaved || !(link.kind.empty() || link.kind == "veth")) {
    return Verdict::Refuse("The port " + link.name +
                           " is part of another interface or a virtual one; only a port of its "
                           "own gets a link-local address.");
  }
  // IFF_LOWER_UP is the carrier bit, so a port that is up but has no cable is still refused.
  if ((link.flags & IFF_UP) == 0 || (link.flags & IFF_LOWER_UP) == 0) {
    return Verdict::Refuse("The port is down or has no cable plugged in.");
  }
  if (InterfaceHasAddress(link.ifIndex, tables)) {
    return Verdict::Refuse("The port has an IPv4 address already.");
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
