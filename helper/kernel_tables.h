// The helper's view of the kernel's tables, read and changed over rtnetlink.
//
// A route is kept as the request that would make it again: its rtmsg and every
// attribute the kernel takes back on RTM_NEWROUTE (table, destination, source,
// gateway, interface, priority, preferred source, metrics, multipath, flow,
// encapsulation, nexthop id), with the flags the kernel reports but refuses
// on input (dead, linkdown, offload) cleared. The same message, sent as
// RTM_DELROUTE, removes exactly that route and no other: the kernel matches a
// deletion on every attribute it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace helper {

struct RouteRecord {
  std::uint32_t table = 0;
  std::uint32_t destination = 0;  // network order
  std::uint8_t prefixLength = 0;
  std::uint8_t protocol = 0;
  std::uint8_t type = 0;
  std::uint8_t scope = 0;
  std::uint32_t gateway = 0;            // network order; the first hop's for a multipath route
  std::vector<std::uint32_t> gateways;  // every hop's gateway, the first one included
  std::uint32_t outputInterface = 0;
  std::uint32_t priority = 0;
  std::uint32_t realm = 0;            // RTA_FLOW: the run mark on the helper's own routes
  std::vector<std::uint8_t> message;  // the RTM_NEWROUTE request that makes it

  // "10.0.0.5/32 dev 3 metric 77 proto 42 table 254", for reports.
  std::string Describe() const;
};

// The same route as far as a session cares, whatever the order of its
// attributes: key (table, destination, prefix, metric), protocol, gateway and
// interface. (The kernel's answer lists a route's attributes in an order of
// its own, so the bytes of the request that made it differ.)
bool SameRoute(const RouteRecord& a, const RouteRecord& b);

// A route from the kernel's answer or from untrusted bytes (the journal):
// nullopt for anything that is not a whole IPv4 route message.
std::optional<RouteRecord> RouteFromMessage(std::span<const std::uint8_t> bytes);

struct NeighbourRecord {
  std::uint32_t ifIndex = 0;
  std::uint32_t address = 0;  // network order
  std::uint16_t state = 0;    // NUD_*
  std::uint8_t flags = 0;     // NTF_*
  std::uint8_t protocol = 0;  // NDA_PROTOCOL: who made it (ours: the route protocol number)
  std::vector<std::uint8_t> linkAddress;

  bool Static() const;  // permanent or noarp: made by someone, not learnt
  std::string Describe() const;
};

// An interface as the link-local claim needs it.
struct LinkRecord {
  std::uint32_t ifIndex = 0;
  std::uint16_t type = 0;             // ARPHRD_*
  std::uint32_t flags = 0;            // IFF_*
  std::vector<std::uint8_t> address;  // its MAC
  std::string name;
  bool enslaved = false;  // a bridge's, bond's or team's member
  std::string kind;       // IFLA_INFO_KIND: "veth", "bridge", "vlan"...; empty for hardware
};

// An IPv4 address of an interface, with the protocol that made it (IFA_PROTO).
struct AddressRecord {
  std::uint32_t ifIndex = 0;
  std::uint32_t address = 0;  // network order
  std::uint8_t prefixLength = 0;
  std::uint8_t protocol = 0;
  std::uint32_t metric = 0;  // IFA_RT_PRIORITY: its prefix route's; the run mark on ours
};

// The far end of a point-to-point address (IFA_ADDRESS other than IFA_LOCAL).
struct PeerRecord {
  std::uint32_t ifIndex = 0;
  std::uint32_t address = 0;  // network order
};

struct Tables {
  std::vector<os::MIB_IPADDRROW> addresses;
  std::vector<PeerRecord> peers;
  std::vector<RouteRecord> routes;  // every table
  std::vector<NeighbourRecord> neighbours;
  // The routes as IP Helper rows (gateway and interface), for the address
  // judgement: one row per hop, so every gateway of a multipath route counts.
  std::vector<os::MIB_IPFORWARDROW> RouteRows() const;
};

// Results: 0 or a positive errno; `text` gets the kernel's own words, if any.
struct Outcome {
  int error = 0;
  std::string text;
};

Outcome ReadTables(Tables& tables);
// The routes of the helper's own protocol number alone: the kernel filters the
// dump, so its cost does not grow with the rest of the route table.
Outcome ReadOwnRoutes(std::vector<RouteRecord>& routes);
// The neighbour table alone.
Outcome ReadNeighbours(std::vector<NeighbourRecord>& neighbours);
// The address table alone (interface index, address, mask per row).
Outcome ReadAddresses(std::vector<os::MIB_IPADDRROW>& addresses);

// Adds the route exactly as recorded; EEXIST when a route with its key exists.
Outcome AddRoute(const RouteRecord& route);
// Removes exactly the recorded route.
Outcome DeleteRoute(const RouteRecord& route);
Outcome DeleteNeighbour(std::uint32_t ifIndex, std::uint32_t address);

Outcome ReadLink(std::uint32_t ifIndex, LinkRecord& link);
Outcome ReadAddresses(std::vector<AddressRecord>& addresses);
// A link-scope address of the helper's own protocol number; its prefix route
// comes with it, at the address's metric when that is not 0.
Outcome AddAddress(const AddressRecord& address);
Outcome DeleteAddress(const AddressRecord& address);

// The request of the helper's own on-link host route: main table, unicast,
// scope link, its protocol number, `realm` (0 for none) as the run's mark.
RouteRecord NewHostRoute(std::uint32_t destination, std::uint32_t outputInterface,
                         std::uint32_t priority, std::uint32_t realm);

std::string HexOf(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> BytesOfHex(const std::string& text);

}  // namespace helper
