/*
 * Turns rtnetlink dump messages into IP Helper rows. AppendAddressRow and AppendRouteRows are
 * called once per message of an address or route dump, and each appends at most one row.
 * FillInterfaceRow writes one link message into a row the caller already holds. Each function
 * first checks the message type and that the fixed header fits, then walks the attributes with
 * ForEachAttribute and keeps only the ones it maps. Addresses stay in the network byte order the
 * kernel sends.
 */
#include "platform/iphlp/linux/netlink_parse.h"

#include "platform/iphlp/linux/attributes.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/net/inet.h"

namespace os::netlink {

namespace {

// Builds a mask in network byte order from a prefix length. For 24, all ones shifted left by 8
// give 0xFFFFFF00, which htonl turns into 255.255.255.0. Lengths 0 and 32 or more are answered
// directly, since shifting a 32-bit value by 32 is undefined in C++.
DWORD MaskOfLength(unsigned length) {
  if (length == 0) return 0;
  if (length >= 32) return 0xFFFFFFFFu;
  return htonl(~DWORD{0} << (32 - length));
}

// Reads a 32-bit attribute, or gives 0 when its payload is shorter than four bytes, so a short
// attribute is never read past its end.
DWORD U32(const nlattr* attr) {
  return mnl_attr_get_payload_len(attr) >= 4 ? mnl_attr_get_u32(attr) : 0;
}

// DHCP and router advertisement both map to DHCP, and any kernel protocol not listed here becomes
// other.
DWORD ProtoOf(unsigned char protocol) {
  switch (protocol) {
    case RTPROT_KERNEL:
      return MIB_IPPROTO_LOCAL;
    case RTPROT_BOOT:
      return MIB_IPPROTO_NETMGMT;
    case RTPROT_STATIC:
      return MIB_IPPROTO_NT_STATIC;
    case RTPROT_DHCP:
    case RTPROT_RA:
      return MIB_IPPROTO_DHCP;
    default:
      return MIB_IPPROTO_OTHER;
  }
}

}  // namespace

void AppendAddressRow(const nlmsghdr* nlh, std::vector<MIB_IPADDRROW>& rows) {
  if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return;
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
  // Only IPv4 addresses make rows; any other family in the dump is skipped.
  if (ifa->ifa_family != AF_INET) return;
  DWORD local = 0, address = 0, broadcast = 0;
  bool haveLocal = false, haveAddress = false;
  ForEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      case IFA_LOCAL:
        local = U32(attr);
        haveLocal = true;
        break;
      case IFA_ADDRESS:
        address = U32(attr);
        haveAddress = true;
        break;
      case IFA_BROADCAST:
        broadcast = U32(attr);
        break;
      default:
        break;
    }
  });
  // A message with neither address attribute gives no row, rather than a row for 0.0.0.0.
  if (!haveLocal && !haveAddress) return;
  MIB_IPADDRROW row{};
  // On a point-to-point link IFA_ADDRESS is the peer; our own address is IFA_LOCAL.
  row.dwAddr = haveLocal ? local : address;
  row.dwIndex = ifa->ifa_index;
  row.dwMask = MaskOfLength(ifa->ifa_prefixlen);
  row.dwBCastAddr = broadcast;
  row.dwReasmSize = 65535;
  // Secondary addresses, which lie in a subnet another address already covers, get a type of 0
  // without the primary flag.
  row.wType = (ifa->ifa_flags & IFA_F_SECONDARY) ? 0 : MIB_IPADDR_PRIMARY;
  rows.push_back(row);
}

void AppendRouteRows(const nlmsghdr* nlh, std::vector<MIB_IPFORWARDROW>& rows, bool mainTableOnly) {
  if (nlh->nlmsg_type != RTM_NEWROUTE || mnl_nlmsg_get_payload_len(nlh) < sizeof(rtmsg)) return;
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
  // Cloned entries are per-destination cache entries, not table routes, so they are skipped along
  // with anything that is not IPv4.
  if (rtm->rtm_family != AF_INET || (rtm->rtm_flags & RTM_F_CLONED)) return;
  DWORD table = rtm->rtm_table;
  MIB_IPFORWARDROW row{};
  row.dwForwardMask = MaskOfLength(rtm->rtm_dst_len);
  row.dwForwardProto = ProtoOf(rtm->rtm_protocol);
  row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 =
      0xFFFFFFFFu;
  const nlattr* multipath = nullptr;
  ForEachAttribute(nlh, sizeof(rtmsg), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      case RTA_TABLE:
        table = U32(attr);
        break;
      case RTA_DST:
        row.dwForwardDest = U32(attr);
        break;
      case RTA_GATEWAY:
        row.dwForwardNextHop = U32(attr);
        break;
      case RTA_OIF:
        row.dwForwardIfIndex = U32(attr);
        break;
      case RTA_PRIORITY:
        row.dwForwardMetric1 = U32(attr);
        break;
      case RTA_MULTIPATH:
        multipath = attr;
        break;
      default:
        break;
    }
  });
  // The table is checked only after the attributes are read, because RTA_TABLE overrides the 8-bit
  // rtm_table field.
  if (mainTableOnly && table != RT_TABLE_MAIN) return;
  const bool unicast = rtm->rtm_type == RTN_UNICAST;
  // Non-forwarding route kinds are recorded in dwForwardPolicy; unicast and any other type leave
  // it at 0.
  switch (rtm->rtm_type) {
    case RTN_BLACKHOLE:
      row.dwForwardPolicy = ROUTE_KIND_BLACKHOLE;
      break;
    case RTN_UNREACHABLE:
      row.dwForwardPolicy = ROUTE_KIND_UNREACHABLE;
      break;
    case RTN_PROHIBIT:
      row.dwForwardPolicy = ROUTE_KIND_PROHIBIT;
      break;
    case RTN_THROW:
      row.dwForwardPolicy = ROUTE_KIND_THROW;
      break;
    default:
      break;
  }
  const auto typed = [&](MIB_IPFORWARDROW r) {
    r.dwForwardType = !unicast                  ? MIB_IPROUTE_TYPE_INVALID
                      : r.dwForwardNextHop == 0 ? MIB_IPROUTE_TYPE_DIRECT
                                                : MIB_IPROUTE_TYPE_INDIRECT;
    return r;
  };
  if (multipath != nullptr) {
    // One row per route, as `ip route show` lists it: a multipath route shows
    // its first next hop. Deleting that row removes the whole route, because
    // the kernel matches a deletion's gateway and interface against the
    // first hop only; a row per hop would leave rows that cannot be deleted.
    const auto* data = static_cast<const unsigned char*>(mnl_attr_get_payload(multipath));
    const std::size_t length = mnl_attr_get_payload_len(multipath);
    const auto* nh = reinterpret_cast<const rtnexthop*>(data);
    // The first hop is read only when its length fits both the struct and the attribute; otherwise
    // the row keeps the top-level interface and gateway.
    if (length >= sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) &&
        nh->rtnh_len <= length) {
      row.dwForwardIfIndex = static_cast<DWORD>(nh->rtnh_ifindex);
      // The hop's own gateway replaces the top-level one; a hop without RTA_GATEWAY is on-link, so
      // its next hop stays 0.
      row.dwForwardNextHop = 0;
      std::size_t left = nh->rtnh_len - RTNH_ALIGN(sizeof(rtnexthop));
      const auto* a = reinterpret_cast<const nlattr*>(data + RTNH_ALIGN(sizeof(rtnexthop)));
      while (mnl_attr_ok(a, static_cast<int>(left))) {
        if (mnl_attr_get_type(a) == RTA_GATEWAY) row.dwForwardNextHop = U32(a);
        const std::size_t step = MNL_ALIGN(a->nla_len);
        // The count in left covers only this hop's bytes, so the walk stops before it could step
        // into the second hop.
        if (step >= left) break;
        left -= step;
        a = mnl_attr_next(a);
      }
    }
  }
  rows.push_back(typed(row));
}

void FillInterfaceRow(const nlmsghdr* nlh, MIB_IFROW* row) {
  if (nlh->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) return;
  const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
  std::string name, alias;
  ForEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      case IFLA_IFNAME:
        if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) name = mnl_attr_get_str(attr);
        break;
      case IFLA_IFALIAS:
        if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) alias = mnl_attr_get_str(attr);
        break;
      case IFLA_ADDRESS: {
        const std::size_t length =
            std::min<std::size_t>(mnl_attr_get_payload_len(attr), MAXLEN_PHYSADDR);
        std::memcpy(row->bPhysAddr, mnl_attr_get_payload(attr), length);
        row->dwPhysAddrLen = static_cast<DWORD>(length);
        break;
      }
      case IFLA_MTU:
        row->dwMtu = U32(attr);
        break;
      default:
        break;
    }
  });
  // With an alias the description reads e.g. "eth0 (uplink)". It is cut to leave room for the
  // terminating zero.
  const std::string description = alias.empty() ? name : name + " (" + alias + ")";
  const std::size_t length = std::min(description.size(), MAXLEN_IFDESCR - 1);
  std::memcpy(row->bDescr, description.data(), length);
  row->bDescr[length] = 0;
  row->dwDescrLen = static_cast<DWORD>(length);
  std::memcpy(row->wszName, name.data(), std::min(name.size(), MAX_INTERFACE_NAME_LEN - 1));
  row->dwType = ifi->ifi_type == ARPHRD_ETHER      ? IF_TYPE_ETHERNET_CSMACD
                : ifi->ifi_type == ARPHRD_LOOPBACK ? IF_TYPE_SOFTWARE_LOOPBACK
                                                   : IF_TYPE_OTHER;
  // Admin status follows IFF_UP and operational status follows IFF_RUNNING, so an interface that
  // is set up but not running reads as up and non-operational.
  row->dwAdminStatus =
      (ifi->ifi_flags & IFF_UP) ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
  row->dwOperStatus = (ifi->ifi_flags & IFF_RUNNING) ? MIB_IF_OPER_STATUS_OPERATIONAL
                                                     : MIB_IF_OPER_STATUS_NON_OPERATIONAL;
}

}  // namespace os::netlink
