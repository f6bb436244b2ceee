// rtnetlink requests, built apart from sending so that their bytes can be
// checked without a kernel. Each builder writes one message into `buffer`
// (at least kRequestBufferSize bytes, aligned for nlmsghdr) and returns it.
//
// The requests are the ones `ip` sends for the same change, with the kernel's
// traps in mind: a deletion leaves protocol unset and scope RT_SCOPE_NOWHERE so
// that they match any route; a neighbour is replaced only with
// NLM_F_CREATE|NLM_F_REPLACE (NLM_F_CREATE alone keeps the old address); the
// best-route query asks for the matching table entry (RTM_F_FIB_MATCH), not
// the /32 clone the kernel would answer with.
#pragma once

#include <cstddef>
#include <cstdint>

struct nlmsghdr;

namespace os::netlink {

constexpr std::size_t kRequestBufferSize = 512;

// Addresses in network order, every other number in host order.
struct RouteFields {
  std::uint32_t destination = 0;
  std::uint8_t prefixLength = 0;
  std::uint32_t gateway = 0;  // 0: on-link
  std::uint32_t outputInterface = 0;
  std::uint32_t priority = 0;
  std::uint8_t protocol = 4;  // RTPROT_STATIC, "proto static"
};

// Every IPv4 address of the host.
nlmsghdr* BuildAddressDump(void* buffer);
// The routes of the main table only (the kernel filters: strict checking).
nlmsghdr* BuildRouteDump(void* buffer);
// Every interface (without statistics).
nlmsghdr* BuildLinkDump(void* buffer);
// One interface, by index.
nlmsghdr* BuildLinkQuery(void* buffer, std::uint32_t index);
// Adds the route or replaces the one with the same key, with the given
// protocol: scope link and no gateway for an on-link route, else scope universe.
nlmsghdr* BuildRouteSet(void* buffer, const RouteFields& route);
// Removes the route; protocol, scope and type are left as wildcards.
nlmsghdr* BuildRouteDelete(void* buffer, const RouteFields& route);
// A permanent neighbour entry, created or replaced.
nlmsghdr* BuildNeighbourSet(void* buffer, std::uint32_t index, std::uint32_t address,
                            const std::uint8_t* linkAddress, std::size_t linkAddressLength);
nlmsghdr* BuildNeighbourDelete(void* buffer, std::uint32_t index, std::uint32_t address);
// The table entry the kernel would use for `destination` (with its own prefix).
nlmsghdr* BuildBestRouteQuery(void* buffer, std::uint32_t destination, std::uint32_t source);

}  // namespace os::netlink
