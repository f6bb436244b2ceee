// What the helper agrees to change: exactly what one session needs, nothing
// that could steer other traffic. The same judgement applies to the window's
// requests, to anything else that reaches the socket and to a journal read
// back at start, so a forged request or journal can do no more than a session.
#pragma once

#include <string>

#include "helper/kernel_tables.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/iphlp/iphlpapi.h"

namespace helper {

struct Verdict {
  bool allowed = false;
  std::string why;  // for a refusal: the sentence the window shows

  static Verdict Allow() { return {true, {}}; }
  static Verdict Refuse(std::string why) { return {false, std::move(why)}; }
};

// A host route (/32) to a device address, on an interface that holds an IPv4
// address; the gateway is none, one of that interface's own addresses (both
// mean on-link) or a unicast address.
Verdict JudgeNewRoute(const os::MIB_IPFORWARDROW& row, const Tables& tables);

// A route the helper did not make that a session may take out (the route to
// the device that stood before it): a host route to a device address in the
// main table.
Verdict JudgeRouteRemoval(const RouteRecord& route, const Tables& tables);

// A removed route put back from the journal: the same kind of route, of a kind
// that sends nothing elsewhere (unicast, blackhole, unreachable, prohibit).
Verdict JudgeRouteRestore(const RouteRecord& route, const Tables& tables);

// A static neighbour entry: a six-byte unicast MAC for an address inside a
// subnet of the interface, that is not the PC's own, nor that subnet's network
// or broadcast address. The next hop may be a router's address (the design's
// next-hop path maps it to the device); its prior entry is put back exactly.
Verdict JudgeNeighbour(std::uint32_t ifIndex, std::uint32_t address,
                       const std::vector<std::uint8_t>& mac, const Tables& tables);

// A learnt entry the helper did not make may be removed (so the kernel
// resolves the device afresh) when it is the entry of a device address: not a
// static entry, not a router's.
Verdict JudgeNeighbourRemoval(const NeighbourRecord& entry, const Tables& tables);

// Receiving device datagrams for one adapter: only the devices' port, only an
// address the interface really has, with that address's own subnet broadcast.
Verdict JudgeListen(const os::helper_protocol::ListenRow& row,
                    const std::vector<os::MIB_IPADDRROW>& addresses);

// A port that may get a link-local address for the run: Ethernet, up, with
// carrier, and no IPv4 address of its own yet.
Verdict JudgeLinkLocalPort(const LinkRecord& link, const Tables& tables);

// An address the helper may have added for the run (the journal's word is
// checked before one is taken away): 169.254.1.0 to 169.254.254.255, /16.
Verdict JudgeLinkLocalAddress(const AddressRecord& address);

}  // namespace helper
