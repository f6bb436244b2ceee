// What the helper agrees to change: exactly what one session needs, nothing
// that could steer other traffic. The same judgement applies to the window's
// requests, to anything else that reaches the socket and to a journal read
// back at start, so a forged request or journal can do no more than a session.
#pragma once

#include <span>
#include <string>

#include "helper/answered_devices.h"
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

// What a request is judged against besides the tables: the devices that
// answered in this run and the routes this helper made for its session.
struct Session {
  const AnsweredDevices& answered;
  std::span<const RouteRecord> ourRoutes;
};

// A gateway no route of ours goes through: none of 0.0.0.0/8 (but 0.0.0.0
// itself, which means on-link), 127.0.0.0/8, 224.0.0.0 and above. Empty when
// the address is a unicast one.
std::string RefusedGatewayKind(std::uint32_t gateway);

// A host route (/32), on an interface that holds an IPv4 address, to an
// address from which a device answered on that interface (or that it
// announced as its new one), never to a point-to-point peer. The gateway is
// none or one of that interface's own addresses (both mean on-link), or a
// unicast address that is no peer (the kernel refuses one off the link).
Verdict JudgeNewRoute(const os::MIB_IPFORWARDROW& row, const Tables& tables,
                      const AnsweredDevices& answered);

// A route the helper did not make that a session may take out (the route to
// the device that stood before it): a host route of the main table to a
// device that answered (on any port), not one the kernel made (a
// point-to-point peer's) nor another helper's.
Verdict JudgeRouteRemoval(const RouteRecord& route, const Tables& tables,
                          const AnsweredDevices& answered);

// A removed route named by a journal, which anyone who owns the file can
// write: a host route of the main table to a usable address, of a kind that
// sends nothing elsewhere (unicast, blackhole, unreachable, prohibit), made
// by someone other than the kernel, a redirect or a helper, with a unicast
// gateway (if any) that is no peer. It is put back as RebuiltRoute makes it, never as the
// journal's bytes say: without the onlink flag, so the kernel takes a gateway
// on the route's own link only.
Verdict JudgeRouteRestore(const RouteRecord& route, const Tables& tables);

// A static neighbour entry, which only the next-hop path needs: for the
// gateway of one of this session's routes, on a subnet of the interface, that
// is not the PC's own, nor that subnet's network or broadcast address, nor a
// point-to-point peer, nor the gateway of any other route (each hop of a
// multipath route counts); with a six-byte unicast MAC; never over a
// permanent or noarp entry someone else made.
Verdict JudgeNeighbour(std::uint32_t ifIndex, std::uint32_t address,
                       const std::vector<std::uint8_t>& mac, const Tables& tables,
                       const Session& session);

// A neighbour entry's prior state as a journal names it: a six-byte unicast
// MAC and a plain learnt state (reachable or stale), nothing but the router
// flag.
Verdict JudgeNeighbourPrior(const NeighbourRecord& prior);

// A learnt entry the helper did not make may be removed (so the kernel
// resolves the device afresh) when it is the entry of a device that answered
// on that interface: not a static entry, not a router's.
Verdict JudgeNeighbourRemoval(const NeighbourRecord& entry, const Tables& tables,
                              const AnsweredDevices& answered);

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
