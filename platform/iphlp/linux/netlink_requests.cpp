/*
 * Builds rtnetlink request messages in a caller's buffer without sending them. Header clears the
 * buffer and writes the netlink header. Each builder then appends its fixed header with
 * mnl_nlmsg_put_extra_header and then its attributes, and libmnl keeps nlmsg_len current as each
 * piece is added. The sequence number and port are left for Transact to set.
 */
#include "platform/iphlp/linux/netlink_requests.h"

#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace os::netlink {

namespace {

nlmsghdr* Header(void* buffer, std::uint16_t type, std::uint16_t flags) {
  // Clears kRequestBufferSize bytes so that unset fields and padding read as zero; the buffer must
  // therefore be at least that large.
  std::memset(buffer, 0, kRequestBufferSize);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  return nlh;
}

rtmsg* RouteHeader(nlmsghdr* nlh) {
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  // The 8-bit rtm_table can only hold small table ids, so the builders also add RTA_TABLE.
  rtm->rtm_table = RT_TABLE_MAIN;
  return rtm;
}

void PutAddress(nlmsghdr* nlh, std::uint16_t type, std::uint32_t address) {
  // The address is copied as given, so it must already be in network order.
  mnl_attr_put(nlh, type, sizeof address, &address);
}

}  // namespace

nlmsghdr* BuildAddressDump(void* buffer) {
  nlmsghdr* nlh = Header(buffer, RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
  ifa->ifa_family = AF_INET;
  return nlh;
}

nlmsghdr* BuildRouteDump(void* buffer) {
  nlmsghdr* nlh = Header(buffer, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
  RouteHeader(nlh);
  // Under strict checking, which Transact turns on, the kernel filters the dump by this table.
  // Without strict checking every table comes back, and AppendRouteRows drops all but the main
  // one.
  mnl_attr_put_u32(nlh, RTA_TABLE, RT_TABLE_MAIN);
  return nlh;
}

nlmsghdr* BuildLinkDump(void* buffer) {
  nlmsghdr* nlh = Header(buffer, RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
  auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
  return nlh;
}

nlmsghdr* BuildLinkQuery(void* buffer, std::uint32_t index) {
  nlmsghdr* nlh = Header(buffer, RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK);
  auto* ifi = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = static_cast<int>(index);
  // Without statistics and VF details the answer stays small.
  mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
  return nlh;
}

nlmsghdr* BuildRouteSet(void* buffer, const RouteFields& route) {
  nlmsghdr* nlh =
      Header(buffer, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  rtmsg* rtm = RouteHeader(nlh);
  rtm->rtm_dst_len = route.prefixLength;
  rtm->rtm_protocol = route.protocol;
  rtm->rtm_type = RTN_UNICAST;
  rtm->rtm_scope = route.gateway == 0 ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  mnl_attr_put_u32(nlh, RTA_TABLE, RT_TABLE_MAIN);
  // Prefix length 0 is the default route, which is sent with no RTA_DST.
  if (route.prefixLength > 0) PutAddress(nlh, RTA_DST, route.destination);
  if (route.gateway != 0) PutAddress(nlh, RTA_GATEWAY, route.gateway);
  if (route.outputInterface != 0) mnl_attr_put_u32(nlh, RTA_OIF, route.outputInterface);
  mnl_attr_put_u32(nlh, RTA_PRIORITY, route.priority);
  return nlh;
}

nlmsghdr* BuildRouteDelete(void* buffer, const RouteFields& route) {
  nlmsghdr* nlh = Header(buffer, RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK);
  rtmsg* rtm = RouteHeader(nlh);
  rtm->rtm_dst_len = route.prefixLength;
  rtm->rtm_protocol = RTPROT_UNSPEC;
  rtm->rtm_type = RTN_UNSPEC;
  rtm->rtm_scope = RT_SCOPE_NOWHERE;
  mnl_attr_put_u32(nlh, RTA_TABLE, RT_TABLE_MAIN);
  if (route.prefixLength > 0) PutAddress(nlh, RTA_DST, route.destination);
  if (route.gateway != 0) PutAddress(nlh, RTA_GATEWAY, route.gateway);
  if (route.outputInterface != 0) mnl_attr_put_u32(nlh, RTA_OIF, route.outputInterface);
  mnl_attr_put_u32(nlh, RTA_PRIORITY, route.priority);
  return nlh;
}

nlmsghdr* BuildNeighbourSet(void* buffer, std::uint32_t index, std::uint32_t address,
                            const std::uint8_t* linkAddress, std::size_t linkAddressLength) {
  nlmsghdr* nlh =
      Header(buffer, RTM_NEWNEIGH, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET;
  ndm->ndm_ifindex = static_cast<int>(index);
  // NUD_PERMANENT makes a static entry that the kernel neither ages out nor resolves again.
  ndm->ndm_state = NUD_PERMANENT;
  ndm->ndm_type = RTN_UNICAST;
  PutAddress(nlh, NDA_DST, address);
  // The link-layer address is copied with the length given, e.g. six bytes for Ethernet.
  mnl_attr_put(nlh, NDA_LLADDR, linkAddressLength, linkAddress);
  return nlh;
}

nlmsghdr* BuildNeighbourDelete(void* buffer, std::uint32_t index, std::uint32_t address) {
  nlmsghdr* nlh = Header(buffer, RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_ACK);
  auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET;
  ndm->ndm_ifindex = static_cast<int>(index);
  PutAddress(nlh, NDA_DST, address);
  return nlh;
}

nlmsghdr* BuildBestRouteQuery(void* buffer, std::uint32_t destination, std::uint32_t source) {
  nlmsghdr* nlh = Header(buffer, RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK);
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  rtm->rtm_flags = RTM_F_FIB_MATCH;
  // The destination is a single host, so its prefix length is 32. A source of 0 sends no RTA_SRC
  // and leaves the kernel to pick one.
  rtm->rtm_dst_len = 32;
  PutAddress(nlh, RTA_DST, destination);
  if (source != 0) {
    rtm->rtm_src_len = 32;
    PutAddress(nlh, RTA_SRC, source);
  }
  return nlh;
}

}  // namespace os::netlink
