// The rtnetlink requests, read back field by field without a kernel: the traps
// they must avoid are in their headers and flags, not in the kernel's answer.
#include "platform/iphlp/linux/netlink_requests.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <map>
#include <vector>

#include "platform/net/inet.h"

namespace {

// The alignment lets the bytes be read as an nlmsghdr without a misaligned cast;
// kRequestBufferSize is the size the builders write into.
struct alignas(nlmsghdr) Buffer {
  unsigned char bytes[os::netlink::kRequestBufferSize];
};

// Attribute type -> payload bytes, for the attributes after a header of `headerSize`.
std::map<int, std::vector<unsigned char>> Attributes(const nlmsghdr* nlh, std::size_t headerSize) {
  std::map<int, std::vector<unsigned char>> attributes;
  const auto* base = reinterpret_cast<const unsigned char*>(nlh);
  std::size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(headerSize);
  while (offset + sizeof(nlattr) <= nlh->nlmsg_len) {
    const auto* attr = reinterpret_cast<const nlattr*>(base + offset);
    const auto* payload = base + offset + NLA_HDRLEN;
    attributes[attr->nla_type].assign(payload, payload + attr->nla_len - NLA_HDRLEN);
    offset += NLA_ALIGN(attr->nla_len);
  }
  return attributes;
}

// Gives the value's bytes in host order, the way a u32 attribute stores them; addresses from
// inet_addr are already in network order, so they compare as stored.
std::vector<unsigned char> U32(std::uint32_t value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  return {p, p + 4};
}

const rtmsg* Route(const nlmsghdr* nlh) {
  return static_cast<const rtmsg*>(NLMSG_DATA(nlh));
}

// A delete leaves protocol, scope and type unspecified so they do not restrict the match.
// RouteFields carries destination, prefix length, gateway, output interface and metric, which
// become RTA_DST, rtm_dst_len, RTA_GATEWAY, RTA_OIF and RTA_PRIORITY, always in the main table.
TEST(NetlinkRequests, RouteDeleteLeavesProtocolScopeAndTypeAsWildcards) {
  Buffer buffer;
  os::netlink::RouteFields route{os::inet_addr("10.9.0.0"), 16, os::inet_addr("192.168.1.1"), 4, 5};
  const nlmsghdr* nlh = os::netlink::BuildRouteDelete(buffer.bytes, route);
  EXPECT_EQ(nlh->nlmsg_type, RTM_DELROUTE);
  EXPECT_EQ(nlh->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
  EXPECT_EQ(Route(nlh)->rtm_protocol, RTPROT_UNSPEC);
  EXPECT_EQ(Route(nlh)->rtm_scope, RT_SCOPE_NOWHERE);
  EXPECT_EQ(Route(nlh)->rtm_type, RTN_UNSPEC);
  EXPECT_EQ(Route(nlh)->rtm_dst_len, 16);
  auto attributes = Attributes(nlh, sizeof(rtmsg));
  EXPECT_EQ(attributes[RTA_DST], U32(route.destination));
  EXPECT_EQ(attributes[RTA_GATEWAY], U32(route.gateway));
  EXPECT_EQ(attributes[RTA_OIF], U32(4));
  EXPECT_EQ(attributes[RTA_PRIORITY], U32(5));
  EXPECT_EQ(attributes[RTA_TABLE], U32(RT_TABLE_MAIN));
}

// With a zero gateway the route is link-scoped and has no RTA_GATEWAY attribute; with a gateway,
// the same builder gives universe scope and adds the gateway. CREATE|REPLACE lets one request
// either add the route or overwrite it.
TEST(NetlinkRequests, RouteSetAddsOrReplacesAStaticRouteOnLinkWithoutGateway) {
  Buffer buffer;
  const nlmsghdr* onLink =
      os::netlink::BuildRouteSet(buffer.bytes, {os::inet_addr("10.0.0.5"), 32, 0, 4, 1});
  EXPECT_EQ(onLink->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  EXPECT_EQ(Route(onLink)->rtm_protocol, RTPROT_STATIC);
  EXPECT_EQ(Route(onLink)->rtm_scope, RT_SCOPE_LINK);
  EXPECT_EQ(Route(onLink)->rtm_type, RTN_UNICAST);
  EXPECT_EQ(Attributes(onLink, sizeof(rtmsg)).count(RTA_GATEWAY), 0u);

  Buffer second;
  const nlmsghdr* via = os::netlink::BuildRouteSet(
      second.bytes, {os::inet_addr("10.0.0.5"), 32, os::inet_addr("192.168.1.1"), 4, 1});
  EXPECT_EQ(Route(via)->rtm_scope, RT_SCOPE_UNIVERSE);
  EXPECT_EQ(Attributes(via, sizeof(rtmsg))[RTA_GATEWAY], U32(os::inet_addr("192.168.1.1")));
}

// A neighbour set is written as a permanent entry, carrying the MAC and the IPv4 address as
// attributes, on the given interface index.
TEST(NetlinkRequests, NeighbourIsReplacedOnlyWithCreateAndReplace) {
  Buffer buffer;
  const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const nlmsghdr* nlh =
      os::netlink::BuildNeighbourSet(buffer.bytes, 4, os::inet_addr("192.168.1.1"), mac, 6);
  EXPECT_EQ(nlh->nlmsg_type, RTM_NEWNEIGH);
  EXPECT_EQ(nlh->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  const auto* ndm = static_cast<const ndmsg*>(NLMSG_DATA(nlh));
  EXPECT_EQ(ndm->ndm_state, NUD_PERMANENT);
  EXPECT_EQ(ndm->ndm_ifindex, 4);
  auto attributes = Attributes(nlh, sizeof(ndmsg));
  EXPECT_EQ(attributes[NDA_LLADDR], std::vector<unsigned char>(mac, mac + 6));
  EXPECT_EQ(attributes[NDA_DST], U32(os::inet_addr("192.168.1.1")));
}

// Without NLM_F_DUMP and with RTM_F_FIB_MATCH, the query asks for the one table entry that matches
// a /32 destination.
TEST(NetlinkRequests, BestRouteAsksForTheMatchingTableEntry) {
  Buffer buffer;
  const nlmsghdr* nlh =
      os::netlink::BuildBestRouteQuery(buffer.bytes, os::inet_addr("10.0.0.5"), 0);
  EXPECT_EQ(nlh->nlmsg_type, RTM_GETROUTE);
  EXPECT_EQ(nlh->nlmsg_flags & NLM_F_DUMP, 0);
  EXPECT_EQ(Route(nlh)->rtm_flags, RTM_F_FIB_MATCH);
  EXPECT_EQ(Route(nlh)->rtm_dst_len, 32);
  EXPECT_EQ(Attributes(nlh, sizeof(rtmsg))[RTA_DST], U32(os::inet_addr("10.0.0.5")));
}

// The dump asks with REQUEST|DUMP and no ACK, for AF_INET routes, with RTA_TABLE naming the main
// table.
TEST(NetlinkRequests, RouteDumpAsksForTheMainTable) {
  Buffer buffer;
  const nlmsghdr* nlh = os::netlink::BuildRouteDump(buffer.bytes);
  EXPECT_EQ(nlh->nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
  EXPECT_EQ(Route(nlh)->rtm_family, AF_INET);
  EXPECT_EQ(Attributes(nlh, sizeof(rtmsg))[RTA_TABLE], U32(RT_TABLE_MAIN));
}

}  // namespace
