/*
 * Reads the kernel's IPv4 address, route, neighbour and link tables over rtnetlink into plain
 * records, and sends the requests that add or remove routes, addresses and neighbours. Each table
 * read goes through Dump, which builds a request into an aligned stack buffer, hands it to
 * os::netlink::Transact and feeds each answer message to a parser. RouteFromMessage turns a route
 * message into a record that keeps a rebuilt RTM_NEWROUTE request. AddRoute and DeleteRoute send
 * those stored bytes back with only the type and flags rewritten. HexOf and BytesOfHex turn such
 * bytes into lowercase hex text and back.
 */
#include "helper/kernel_tables.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/iphlp/helper_protocol.h"
#include "platform/iphlp/linux/attributes.h"
#include "platform/iphlp/linux/netlink_parse.h"
#include "platform/iphlp/linux/netlink_requests.h"
#include "platform/iphlp/linux/netlink_transaction.h"
#include "platform/net/inet.h"

namespace helper {

namespace {

// Large enough for a multipath route with metrics and encapsulation.
constexpr std::size_t kMessageCapacity = 2048;

// Aligned like a netlink header, so the casts of its start to nlmsghdr, and of the payload after
// it to rtmsg or ifaddrmsg, are aligned. Every route message copied in or rebuilt here lives in
// one of these, and kMessageCapacity bounds its size.
struct alignas(nlmsghdr) MessageBuffer {
  unsigned char bytes[kMessageCapacity];
};

// Keeps only the errno and the kernel's extended-ack text from the transaction result.
Outcome OutcomeOf(const os::netlink::Result& result) {
  return Outcome{result.error, result.extack};
}

// Yields 0 for a payload shorter than four bytes instead of reading past it. The top-level route
// attributes read this way are already held to exactly four bytes by KeptRouteAttribute, but the
// gateways nested in multipath hops are not.
std::uint32_t U32Of(const nlattr* attr) {
  return mnl_attr_get_payload_len(attr) >= 4 ? mnl_attr_get_u32(attr) : 0;
}

// Attributes a route request may carry, with the payload length each needs (0: any).
bool KeptRouteAttribute(std::uint16_t type, std::size_t length) {
  // Only these types are copied into the rebuilt request; any other attribute the kernel reports
  // is dropped. A listed type with the wrong length is also dropped, without failing the route.
  // The nested or variable payloads (metrics, multipath, encapsulation, via) pass at any length.
  switch (type) {
    case RTA_DST:
    case RTA_SRC:
    case RTA_GATEWAY:
    case RTA_PREFSRC:
    case RTA_OIF:
    case RTA_PRIORITY:
    case RTA_TABLE:
    case RTA_FLOW:
    case RTA_NH_ID:
      return length == 4;
    case RTA_ENCAP_TYPE:
      return length == 2;
    case RTA_METRICS:
    case RTA_MULTIPATH:
    case RTA_ENCAP:
    case RTA_VIA:
      return true;
    default:
      return false;
  }
}

// The kernel reports hop flags it refuses to be given (dead, linkdown, offload...).
constexpr unsigned kHopFlagsTakenBack = RTNH_F_ONLINK;

// Copies a multipath payload with every hop's refused flags cleared; false when
// the hops do not tile the payload exactly.
bool CleanMultipath(const unsigned char* data, std::size_t length,
                    std::vector<unsigned char>& out) {
  // The copy is edited, so the caller's bytes stay untouched. Each hop must be at least an
  // rtnexthop and must end inside the payload; this also stops a hop of length 0 from stalling the
  // walk. Masking with kHopFlagsTakenBack keeps RTNH_F_ONLINK alone. The step is rounded up with
  // RTNH_ALIGN, so a hop of 12 bytes advances by 12 and one of 14 by 16.
  out.assign(data, data + length);
  std::size_t offset = 0;
  while (offset < length) {
    if (length - offset < sizeof(rtnexthop)) return false;
    auto* hop = reinterpret_cast<rtnexthop*>(out.data() + offset);
    if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > length - offset) return false;
    hop->rtnh_flags &= kHopFlagsTakenBack;
    offset += RTNH_ALIGN(hop->rtnh_len);
  }
  return true;
}

// Index 0, or an index with no interface now, reads as "if" plus the number, e.g. "if7".
std::string DeviceName(std::uint32_t index) {
  char name[IF_NAMESIZE] = {};
  if (index != 0 && ::if_indextoname(index, name) != nullptr) return name;
  return "if" + std::to_string(index);
}

}  // namespace

std::optional<RouteRecord> RouteFromMessage(std::span<const std::uint8_t> bytes) {
  // The span must hold at least a header and an rtmsg, and no more than kMessageCapacity. It is
  // copied into an aligned buffer because it may start at any address, e.g. bytes decoded from a
  // journal's text. The header's own length must also fit inside the span.
  if (bytes.size() < NLMSG_LENGTH(sizeof(rtmsg)) || bytes.size() > kMessageCapacity) {
    return std::nullopt;
  }
  MessageBuffer in;
  std::memcpy(in.bytes, bytes.data(), bytes.size());
  const auto* nlh = reinterpret_cast<const nlmsghdr*>(in.bytes);
  if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || nlh->nlmsg_len > bytes.size() ||
      nlh->nlmsg_type != RTM_NEWROUTE) {
    return std::nullopt;
  }
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
  // Cloned entries and prefixes longer than 32 bits are refused, so only an IPv4 route with a
  // prefix of 0 to 32 bits becomes a record.
  if (rtm->rtm_family != AF_INET || (rtm->rtm_flags & RTM_F_CLONED) || rtm->rtm_dst_len > 32 ||
      rtm->rtm_src_len > 32) {
    return std::nullopt;
  }

  RouteRecord route;
  // rtm_table holds only 8 bits; a table above 255 is taken from RTA_TABLE in the attribute walk
  // below.
  route.table = rtm->rtm_table;
  route.prefixLength = rtm->rtm_dst_len;
  route.protocol = rtm->rtm_protocol;
  route.type = rtm->rtm_type;
  route.scope = rtm->rtm_scope;

  // The rebuilt request starts from a zeroed buffer and the received rtmsg, with only
  // RTNH_F_ONLINK kept in its flags. It carries NLM_F_CREATE | NLM_F_EXCL, so adding it while a
  // route with its key exists fails with EEXIST instead of replacing that route.
  MessageBuffer out;
  std::memset(out.bytes, 0, sizeof out.bytes);
  nlmsghdr* request = mnl_nlmsg_put_header(out.bytes);
  request->nlmsg_type = RTM_NEWROUTE;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  auto* copy = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
  *copy = *rtm;
  copy->rtm_flags &= kHopFlagsTakenBack;

  // whole turns false when an attribute would not fit or a multipath payload is malformed. The
  // route is then refused, rather than recorded with a request that lacks some of its attributes.
  bool whole = true;
  bool haveTable = false;
  os::netlink::ForEachAttribute(nlh, sizeof(rtmsg), [&](const nlattr* attr) {
    const std::uint16_t type = mnl_attr_get_type(attr);
    const std::size_t length = mnl_attr_get_payload_len(attr);
    if (!KeptRouteAttribute(type, length)) return;
    const auto* payload = static_cast<const unsigned char*>(mnl_attr_get_payload(attr));
    // Checked before any field is read, so an attribute that does not fit sets nothing in the
    // record. Its cost is a 4-byte header plus the payload rounded up to 4; for example, a 4-byte
    // RTA_DST needs 8 bytes.
    if (request->nlmsg_len + MNL_ATTR_HDRLEN + MNL_ALIGN(length) > kMessageCapacity) {
      whole = false;
      return;
    }
    switch (type) {
      case RTA_TABLE:
        route.table = U32Of(attr);
        haveTable = true;
        break;
      case RTA_DST:
        route.destination = U32Of(attr);
        break;
      case RTA_GATEWAY:
        // A plain route's single gateway also becomes the one entry of gateways.
        route.gateway = U32Of(attr);
        route.gateways.push_back(route.gateway);
        break;
      case RTA_OIF:
        route.outputInterface = U32Of(attr);
        break;
      case RTA_PRIORITY:
        route.priority = U32Of(attr);
        break;
      case RTA_FLOW:
        route.realm = U32Of(attr);
        break;
      default:
        break;
    }
    // Hops are read from the cleaned copy, which CleanMultipath has checked to tile the payload.
    // Inside a hop, the nested attributes are walked with mnl_attr_ok against the bytes left in
    // that hop. Example: hops via A on dev 2 and via B on dev 3, with no top-level RTA_OIF or
    // RTA_GATEWAY, give outputInterface 2, gateway A and gateways {A, B}. The cleaned payload, not
    // the received one, goes into the request.
    if (type == RTA_MULTIPATH) {
      std::vector<unsigned char> hops;
      if (!CleanMultipath(payload, length, hops)) {
        whole = false;
        return;
      }
      // Listed, like `ip route`, by its first hop: that hop's interface and
      // gateway; every hop's gateway is kept for the policy.
      for (std::size_t at = 0; at < hops.size();
           at += RTNH_ALIGN(reinterpret_cast<const rtnexthop*>(hops.data() + at)->rtnh_len)) {
        const auto* hop = reinterpret_cast<const rtnexthop*>(hops.data() + at);
        if (at == 0 && route.outputInterface == 0) {
          route.outputInterface = static_cast<std::uint32_t>(hop->rtnh_ifindex);
        }
        const auto* attrs =
            reinterpret_cast<const nlattr*>(hops.data() + at + RTNH_ALIGN(sizeof(rtnexthop)));
        int left =
            static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_ALIGN(sizeof(rtnexthop)));
        for (; left > 0 && mnl_attr_ok(attrs, left); attrs = mnl_attr_next(attrs)) {
          if (mnl_attr_get_type(attrs) == RTA_GATEWAY) {
            if (route.gateway == 0) route.gateway = U32Of(attrs);
            route.gateways.push_back(U32Of(attrs));
          }
          left -= static_cast<int>(MNL_ALIGN(attrs->nla_len));
        }
      }
      mnl_attr_put(request, RTA_MULTIPATH, hops.size(), hops.data());
      return;
    }
    mnl_attr_put(request, type, length, payload);
  });
  // When the answer has no kept RTA_TABLE, the 8-bit rtm_table is appended as one, so every
  // returned request names its table as an attribute.
  if (!whole) return std::nullopt;
  if (!haveTable) mnl_attr_put_u32(request, RTA_TABLE, route.table);
  route.message.assign(out.bytes, out.bytes + request->nlmsg_len);
  return route;
}

// Only decoded fields are compared, not message, type, scope, realm or the gateways list. Two
// multipath routes that differ only after their first gateway therefore count as the same.
bool SameRoute(const RouteRecord& a, const RouteRecord& b) {
  return a.table == b.table && a.destination == b.destination && a.prefixLength == b.prefixLength &&
         a.priority == b.priority && a.protocol == b.protocol && a.gateway == b.gateway &&
         a.outputInterface == b.outputInterface;
}

// Appended piece by piece: GCC 12 at -O3 takes `"literal" + std::string` for
// an overlapping copy (-Wrestrict).
std::string RouteRecord::Describe() const {
  std::string text = os::inet_ntoa(destination);
  text += '/';
  text += std::to_string(prefixLength);
  if (gateway != 0) {
    text += " via ";
    text += os::inet_ntoa(gateway);
  }
  if (outputInterface != 0) {
    text += " dev ";
    text += DeviceName(outputInterface);
  }
  text += " metric ";
  text += std::to_string(priority);
  text += " proto ";
  text += std::to_string(protocol);
  if (table != RT_TABLE_MAIN) {
    text += " table ";
    text += std::to_string(table);
  }
  return text;
}

bool NeighbourRecord::Static() const {
  // True when NUD_PERMANENT or NUD_NOARP is set, whatever other state bits come with it.
  return (state & (NUD_PERMANENT | NUD_NOARP)) != 0;
}

// The link address prints as colon-separated lowercase hex, e.g. bytes 02 00 5e 10 00 01 as
// 02:00:5e:10:00:01. Permanent wins over noarp when both are set, and any other state adds no
// word.
std::string NeighbourRecord::Describe() const {
  std::string text = os::inet_ntoa(address);
  text += " dev " + DeviceName(ifIndex);
  if (!linkAddress.empty()) {
    text += " lladdr ";
    static const char* const digits = "0123456789abcdef";
    for (std::size_t i = 0; i < linkAddress.size(); ++i) {
      if (i > 0) text += ':';
      text += digits[linkAddress[i] >> 4];
      text += digits[linkAddress[i] & 0xF];
    }
  }
  text += (state & NUD_PERMANENT) ? " permanent" : (state & NUD_NOARP) ? " noarp" : "";
  return text;
}

// Each route yields a row for its own gateway, then one row per further entry of gateways,
// skipping entries equal to gateway. A multipath route via A and B gives rows A then B; a plain
// route, whose gateways holds only its gateway, gives one row. Fields not set stay zero from the
// value-initialised row.
std::vector<os::MIB_IPFORWARDROW> Tables::RouteRows() const {
  std::vector<os::MIB_IPFORWARDROW> rows;
  rows.reserve(routes.size());
  for (const RouteRecord& route : routes) {
    os::MIB_IPFORWARDROW row{};
    row.dwForwardDest = route.destination;
    row.dwForwardNextHop = route.gateway;
    row.dwForwardIfIndex = route.outputInterface;
    row.dwForwardMetric1 = route.priority;
    rows.push_back(row);
    for (std::uint32_t hop : route.gateways) {
      if (hop == route.gateway) continue;
      row.dwForwardNextHop = hop;
      rows.push_back(row);
    }
  }
  return rows;
}

namespace {

// Asks for the IPv4 routes of every table: the header is zeroed, so rtm_table stays 0 and names no
// single table.
nlmsghdr* RouteDumpOfEveryTable(void* buffer) {
  std::memset(buffer, 0, os::netlink::kRequestBufferSize);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = RTM_GETROUTE;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  return nlh;
}

// The transaction socket checks dump requests strictly, so the kernel itself
// skips every route of another protocol.
nlmsghdr* OwnRouteDump(void* buffer) {
  // Differs from the full dump only in rtm_protocol; ReadOwnRoutes still checks each answer's
  // protocol.
  nlmsghdr* nlh = RouteDumpOfEveryTable(buffer);
  static_cast<rtmsg*>(mnl_nlmsg_get_payload(nlh))->rtm_protocol =
      os::helper_protocol::kRouteProtocol;
  return nlh;
}

// A peer is recorded only for an IPv4 address whose IFA_LOCAL and IFA_ADDRESS are both present,
// four bytes each, and differ. On an ordinary address the two are equal, and nothing is added.
void AppendPeer(const nlmsghdr* nlh, std::vector<PeerRecord>& out) {
  if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return;
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ifa->ifa_family != AF_INET) return;
  std::optional<std::uint32_t> local;
  std::optional<std::uint32_t> address;
  os::netlink::ForEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
    if (mnl_attr_get_payload_len(attr) != 4) return;
    if (mnl_attr_get_type(attr) == IFA_LOCAL) local = mnl_attr_get_u32(attr);
    if (mnl_attr_get_type(attr) == IFA_ADDRESS) address = mnl_attr_get_u32(attr);
  });
  if (local && address && *local != *address) out.push_back(PeerRecord{ifa->ifa_index, *address});
}

nlmsghdr* NeighbourDump(void* buffer) {
  std::memset(buffer, 0, os::netlink::kRequestBufferSize);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = RTM_GETNEIGH;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  auto* ndm = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET;
  return nlh;
}

// An entry needs a positive interface index and a four-byte NDA_DST, or it is skipped. The
// protocol is kept only when it is one byte and the link address only up to 32 bytes; otherwise
// those fields keep their defaults.
void AppendNeighbour(const nlmsghdr* nlh, std::vector<NeighbourRecord>& out) {
  if (nlh->nlmsg_type != RTM_NEWNEIGH || mnl_nlmsg_get_payload_len(nlh) < sizeof(ndmsg)) return;
  const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ndm->ndm_family != AF_INET || ndm->ndm_ifindex <= 0) return;
  NeighbourRecord record;
  record.ifIndex = static_cast<std::uint32_t>(ndm->ndm_ifindex);
  record.state = ndm->ndm_state;
  record.flags = ndm->ndm_flags;
  bool haveAddress = false;
  os::netlink::ForEachAttribute(nlh, sizeof(ndmsg), [&](const nlattr* attr) {
    const std::size_t length = mnl_attr_get_payload_len(attr);
    if (mnl_attr_get_type(attr) == NDA_DST && length == 4) {
      record.address = mnl_attr_get_u32(attr);
      haveAddress = true;
    } else if (mnl_attr_get_type(attr) == NDA_PROTOCOL && length == 1) {
      record.protocol = mnl_attr_get_u8(attr);
    } else if (mnl_attr_get_type(attr) == NDA_LLADDR && length <= 32) {
      const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
      record.linkAddress.assign(p, p + length);
    }
  });
  if (haveAddress) out.push_back(std::move(record));
}

// Runs the dump again while it succeeds but comes back marked interrupted, for at most four runs
// (attempts 0 to 3). An error ends it at once, and the fourth interrupted result is returned as it
// is. The request is rebuilt into a fresh buffer on each run.
template <class Build, class Append>
Outcome Dump(Build build, Append append) {
  for (int attempt = 0;; ++attempt) {
    MessageBuffer buffer;
    const os::netlink::Result result =
        os::netlink::Transact(build(buffer.bytes), os::netlink::Kind::Dump, append);
    if (result.error != 0 || !result.interrupted || attempt == 3) return OutcomeOf(result);
  }
}

// The stored request is copied so that its type and flags can be rewritten. The same bytes then
// serve as RTM_NEWROUTE with create and exclusive flags, or as RTM_DELROUTE with request and ack
// alone. A message larger than the buffer gets EINVAL and is not sent.
Outcome Send(const std::vector<std::uint8_t>& message, std::uint16_t type, std::uint16_t flags) {
  MessageBuffer buffer;
  if (message.size() > sizeof buffer.bytes) return Outcome{EINVAL, {}};
  std::memcpy(buffer.bytes, message.data(), message.size());
  auto* nlh = reinterpret_cast<nlmsghdr*>(buffer.bytes);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  return OutcomeOf(os::netlink::Transact(nlh, os::netlink::Kind::Ack));
}

}  // namespace

Outcome ReadAddresses(std::vector<os::MIB_IPADDRROW>& addresses) {
  addresses.clear();
  return Dump(os::netlink::BuildAddressDump,
              [&](const nlmsghdr* nlh) { os::netlink::AppendAddressRow(nlh, addresses); });
}

// The three dumps run in order: addresses with their peers, then routes, then neighbours. The
// first error skips the rest. Routes gather in a local vector and reach tables only once their
// dump succeeds, but addresses and peers read before a failure stay in tables.
Outcome ReadTables(Tables& tables) {
  tables = Tables{};
  Outcome outcome = Dump(os::netlink::BuildAddressDump, [&](const nlmsghdr* nlh) {
    os::netlink::AppendAddressRow(nlh, tables.addresses);
    AppendPeer(nlh, tables.peers);
  });
  if (outcome.error != 0) return outcome;
  std::vector<RouteRecord> routes;
  outcome = Dump(RouteDumpOfEveryTable, [&](const nlmsghdr* nlh) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(nlh);
    if (auto route = RouteFromMessage({bytes, nlh->nlmsg_len})) routes.push_back(std::move(*route));
  });
  if (outcome.error != 0) return outcome;
  tables.routes = std::move(routes);
  return Dump(NeighbourDump, [&](const nlmsghdr* nlh) { AppendNeighbour(nlh, tables.neighbours); });
}

Outcome ReadOwnRoutes(std::vector<RouteRecord>& routes) {
  // The vector is emptied first, so it holds only this dump's routes.
  routes.clear();
  return Dump(OwnRouteDump, [&](const nlmsghdr* nlh) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(nlh);
    auto route = RouteFromMessage({bytes, nlh->nlmsg_len});
    // Older kernels ignore the filter: what they send besides is dropped here.
    if (route && route->protocol == os::helper_protocol::kRouteProtocol) {
      routes.push_back(std::move(*route));
    }
  });
}

Outcome ReadNeighbours(std::vector<NeighbourRecord>& neighbours) {
  neighbours.clear();
  return Dump(NeighbourDump, [&](const nlmsghdr* nlh) { AppendNeighbour(nlh, neighbours); });
}

Outcome AddRoute(const RouteRecord& route) {
  return Send(route.message, RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
}

Outcome DeleteRoute(const RouteRecord& route) {
  return Send(route.message, RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK);
}

Outcome DeleteNeighbour(std::uint32_t ifIndex, std::uint32_t address) {
  MessageBuffer buffer;
  return OutcomeOf(os::netlink::Transact(
      os::netlink::BuildNeighbourDelete(buffer.bytes, ifIndex, address), os::netlink::Kind::Ack));
}

// Sent as an acknowledged request; the callback fills link from the RTM_NEWLINK answer. A
// transaction with no error but no such message becomes ENODEV. The mere presence of IFLA_MASTER
// sets enslaved, and its value is not read. The kind is taken from IFLA_INFO_KIND nested in
// IFLA_LINKINFO only when it is a NUL-terminated string.
Outcome ReadLink(std::uint32_t ifIndex, LinkRecord& link) {
  link = LinkRecord{};
  MessageBuffer buffer;
  bool found = false;
  const os::netlink::Result result = os::netlink::Transact(
      os::netlink::BuildLinkQuery(buffer.bytes, ifIndex), os::netlink::Kind::Ack,
      [&](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) {
          return;
        }
        const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
        link.ifIndex = static_cast<std::uint32_t>(ifi->ifi_index);
        link.type = ifi->ifi_type;
        link.flags = ifi->ifi_flags;
        found = true;
        os::netlink::ForEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
          const std::uint16_t type = mnl_attr_get_type(attr);
          if (type == IFLA_ADDRESS && mnl_attr_get_payload_len(attr) <= 32) {
            const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
            link.address.assign(p, p + mnl_attr_get_payload_len(attr));
          } else if (type == IFLA_IFNAME && mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0) {
            link.name = mnl_attr_get_str(attr);
          } else if (type == IFLA_MASTER) {
            link.enslaved = true;
          } else if (type == IFLA_LINKINFO) {
            mnl_attr_parse_nested(
                attr,
                [](const nlattr* info, void* data) {
                  if (mnl_attr_get_type(info) == IFLA_INFO_KIND &&
                      mnl_attr_validate(info, MNL_TYPE_NUL_STRING) == 0) {
                    *static_cast<std::string*>(data) = mnl_attr_get_str(info);
                  }
                  return MNL_CB_OK;
                },
                &link.kind);
          }
        });
      });
  if (result.error == 0 && !found) return Outcome{ENODEV, {}};
  return OutcomeOf(result);
}

// An address without a four-byte IFA_LOCAL is skipped. Protocol and metric stay 0 when their
// attributes are missing or have another length.
Outcome ReadAddresses(std::vector<AddressRecord>& addresses) {
  addresses.clear();
  return Dump(os::netlink::BuildAddressDump, [&](const nlmsghdr* nlh) {
    if (nlh->nlmsg_type != RTM_NEWADDR || mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) {
      return;
    }
    const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ifa->ifa_family != AF_INET) return;
    AddressRecord record;
    record.ifIndex = ifa->ifa_index;
    record.prefixLength = ifa->ifa_prefixlen;
    bool haveLocal = false;
    os::netlink::ForEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
      const std::size_t length = mnl_attr_get_payload_len(attr);
      if (mnl_attr_get_type(attr) == IFA_LOCAL && length == 4) {
        record.address = mnl_attr_get_u32(attr);
        haveLocal = true;
      } else if (mnl_attr_get_type(attr) == IFA_PROTO && length == 1) {
        record.protocol = mnl_attr_get_u8(attr);
      } else if (mnl_attr_get_type(attr) == IFA_RT_PRIORITY && length == 4) {
        record.metric = mnl_attr_get_u32(attr);
      }
    });
    if (haveLocal) addresses.push_back(record);
  });
}

namespace {

// The same request serves adding and deleting. IFA_LOCAL and IFA_ADDRESS both carry the address,
// so it is never a point-to-point address, and the scope is link.
nlmsghdr* AddressRequest(void* buffer, std::uint16_t type, std::uint16_t flags,
                         const AddressRecord& address) {
  std::memset(buffer, 0, kMessageCapacity);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = address.prefixLength;
  ifa->ifa_scope = RT_SCOPE_LINK;
  ifa->ifa_index = address.ifIndex;
  mnl_attr_put(nlh, IFA_LOCAL, sizeof address.address, &address.address);
  mnl_attr_put(nlh, IFA_ADDRESS, sizeof address.address, &address.address);
  return nlh;
}

}  // namespace

Outcome AddAddress(const AddressRecord& address) {
  MessageBuffer buffer;
  nlmsghdr* nlh = AddressRequest(buffer.bytes, RTM_NEWADDR,
                                 NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, address);
  const std::uint32_t hostMask =
      address.prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - address.prefixLength);
  const std::uint32_t broadcast = os::htonl(os::ntohl(address.address) | ~hostMask);
  mnl_attr_put(nlh, IFA_BROADCAST, sizeof broadcast, &broadcast);
  // IFA_PROTO marks the address with the helper's protocol number, which ReadAddresses reads back
  // as protocol.
  mnl_attr_put_u8(nlh, IFA_PROTO, os::helper_protocol::kRouteProtocol);
  if (address.metric != 0) mnl_attr_put_u32(nlh, IFA_RT_PRIORITY, address.metric);
  return OutcomeOf(os::netlink::Transact(nlh, os::netlink::Kind::Ack));
}

Outcome DeleteAddress(const AddressRecord& address) {
  MessageBuffer buffer;
  return OutcomeOf(os::netlink::Transact(
      AddressRequest(buffer.bytes, RTM_DELADDR, NLM_F_REQUEST | NLM_F_ACK, address),
      os::netlink::Kind::Ack));
}

// Builds the request directly, then passes it through RouteFromMessage. The record's fields and
// message therefore come out the same way as for a route read from the kernel; its few four-byte
// attributes fit well within the buffer.
RouteRecord NewHostRoute(std::uint32_t destination, std::uint32_t outputInterface,
                         std::uint32_t priority, std::uint32_t realm) {
  MessageBuffer buffer;
  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer.bytes);
  nlh->nlmsg_type = RTM_NEWROUTE;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  rtm->rtm_dst_len = 32;
  rtm->rtm_table = RT_TABLE_MAIN;
  rtm->rtm_protocol = os::helper_protocol::kRouteProtocol;
  rtm->rtm_scope = RT_SCOPE_LINK;
  rtm->rtm_type = RTN_UNICAST;
  mnl_attr_put_u32(nlh, RTA_TABLE, RT_TABLE_MAIN);
  mnl_attr_put_u32(nlh, RTA_DST, destination);
  mnl_attr_put_u32(nlh, RTA_OIF, outputInterface);
  mnl_attr_put_u32(nlh, RTA_PRIORITY, priority);
  if (realm != 0) mnl_attr_put_u32(nlh, RTA_FLOW, realm);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(nlh);
  // Our own request reads back whole; the record keeps its exact bytes.
  return *RouteFromMessage({bytes, nlh->nlmsg_len});
}

// Two lowercase digits per byte, high nibble first.
std::string HexOf(std::span<const std::uint8_t> bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

// Accepts only an even count of lowercase hex digits, the form HexOf writes; an uppercase digit or
// any other character gives nullopt. Example: "0aff" gives the bytes 0x0a and 0xff.
std::optional<std::vector<std::uint8_t>> BytesOfHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]);
    const int low = value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace helper
