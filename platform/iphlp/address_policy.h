// Which addresses a session may route to or make a neighbour entry for.
//
// A session makes exactly one device reachable: a host route (/32) to its
// address and, on the next-hop path, a neighbour entry. An address that also
// names the PC itself, a whole subnet, a broadcast domain or another route's
// gateway would steer traffic the user never meant for the device (a /32 to
// the router takes the PC's default route with it; a delete of "every route to
// the subnet's network address" removes the connected route). The same
// judgement runs in the window, before anything changes, and in the helper,
// which alone changes the tables.
#pragma once

#include <span>

#include "platform/iphlp/iphlpapi.h"

namespace os {

enum class DeviceAddressKind {
  Usable,
  Unspecified,       // 0.0.0.0 and 0.x.x.x
  Loopback,          // 127.x.x.x
  Multicast,         // 224.0.0.0 and above, but for the limited broadcast
  LimitedBroadcast,  // 255.255.255.255
  OwnAddress,        // one of the PC's addresses
  SubnetNetwork,     // the network address of one of the PC's subnets
  SubnetBroadcast,   // the broadcast address of one of the PC's subnets
  RouteGateway,      // the gateway of one of the host's routes
};

// `address` and the rows' addresses in network order. A /31 or /32 subnet has
// no network or broadcast address of its own (RFC 3021).
DeviceAddressKind ClassifyDeviceAddress(DWORD address, std::span<const MIB_IPADDRROW> addresses,
                                        std::span<const MIB_IPFORWARDROW> routes);

// What the address is, for a message: "the PC's own address", ...; empty for Usable.
const char* DeviceAddressKindText(DeviceAddressKind kind);

}  // namespace os
