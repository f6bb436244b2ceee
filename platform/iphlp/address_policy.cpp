/*
 * Classifies an address by fixed ranges first, then against the host's own addresses, its subnets
 * and its route gateways, returning the first kind that applies. DeviceAddressKindText turns the
 * kind into message text.
 */
#include "platform/iphlp/address_policy.h"

#include "platform/net/inet.h"

namespace os {

DeviceAddressKind ClassifyDeviceAddress(DWORD address, std::span<const MIB_IPADDRROW> addresses,
                                        std::span<const MIB_IPFORWARDROW> routes) {
  const DWORD host = ntohl(address);
  if (host == 0xFFFFFFFFu) return DeviceAddressKind::LimitedBroadcast;
  if ((host >> 24) == 0) return DeviceAddressKind::Unspecified;
  if ((host >> 24) == 127) return DeviceAddressKind::Loopback;
  if ((host >> 28) >= 0xE) return DeviceAddressKind::Multicast;
  for (const MIB_IPADDRROW& row : addresses) {
    if (row.dwAddr == address) return DeviceAddressKind::OwnAddress;
  }
  for (const MIB_IPADDRROW& row : addresses) {
    const DWORD mask = ntohl(row.dwMask);
    if (mask >= 0xFFFFFFFEu) continue;
    const DWORD network = ntohl(row.dwAddr) & mask;
    if (host == network) return DeviceAddressKind::SubnetNetwork;
    if (host == (network | ~mask)) return DeviceAddressKind::SubnetBroadcast;
  }
  for (const MIB_IPFORWARDROW& row : routes) {
    if (row.dwForwardNextHop == address) return DeviceAddressKind::RouteGateway;
  }
  return DeviceAddressKind::Usable;
}

const char* DeviceAddressKindText(DeviceAddressKind kind) {
  switch (kind) {
    case DeviceAddressKind::Usable:
      return "";
    case DeviceAddressKind::Unspecified:
      return "an unspecified address";
    case DeviceAddressKind::Loopback:
      return "a loopback address";
    case DeviceAddressKind::Multicast:
      return "a multicast address";
    case DeviceAddressKind::LimitedBroadcast:
      return "the broadcast address";
    case DeviceAddressKind::OwnAddress:
      return "one of this PC's own addresses";
    case DeviceAddressKind::SubnetNetwork:
      return "the network address of one of this PC's subnets";
    case DeviceAddressKind::SubnetBroadcast:
      return "the broadcast address of one of this PC's subnets";
    case DeviceAddressKind::RouteGateway:
      return "the gateway of one of this PC's routes";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

}  // namespace os
