// The IP Helper calls carried out on the running kernel over rtnetlink.
//
// Choices where the two systems differ:
// - Addresses: one row per IPv4 address; an interface without IPv4 address
//   gives no row (Linux has many such interfaces: bridge ports, IPv6-only links).
// - Routes: the main table only, one row per route (a multipath route shows
//   its first next hop, and deleting that row removes the route). Metric = priority,
//   gateway 0.0.0.0 for an on-link route, type 3 on-link / 4 via a gateway /
//   2 for routes that do not forward (blackhole, unreachable, prohibit).
// - The table changes (routes, neighbours, RestoreIpTables) are requests to
//   the privileged helper (helper_client.h), which holds the one privilege and
//   judges each against its policy: host routes to a device address only. Its
//   routes carry a protocol number of their own (78) whatever dwForwardProto
//   says; a gateway of 0.0.0.0 or equal to one of the interface's own
//   addresses makes an on-link route (scope link, no gateway), which is what
//   "route add X mask M <own address>" means on the original OS.
// - A sizing call keeps the rows it read for the calling thread; the thread's
//   very next call, if it comes within a second with exactly the size asked
//   for, is answered from them: one kernel dump per sized read, not two.
// - GetNetworkParams: host name from gethostname, domain and DNS servers
//   (IPv4 only) from glibc's resolver, routing from /proc/sys/net/ipv4/ip_forward.
//   Linux resolves names without NetBIOS, so node type 0, an empty scope id
//   and "no" for WINS proxy and NetBIOS-over-DNS are the honest values.
#pragma once

#include "platform/iphlp/backend.h"

namespace os {

class LinuxIpHelperBackend : public IpHelperBackend {
 public:
  static LinuxIpHelperBackend& Instance();

  DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) override;
  DWORD GetIfEntry(MIB_IFROW* row) override;
  DWORD GetIpForwardTable(MIB_IPFORWARDTABLE* table, ULONG* size, BOOL order) override;
  DWORD SetIpForwardEntry(const MIB_IPFORWARDROW& row) override;
  DWORD DeleteIpForwardEntry(const MIB_IPFORWARDROW& row) override;
  DWORD SetIpNetEntry(const MIB_IPNETROW& row) override;
  DWORD DeleteIpNetEntry(const MIB_IPNETROW& row) override;
  DWORD RestoreIpTables() override;
  DWORD GetBestRoute(DWORD dest, DWORD source, MIB_IPFORWARDROW* row) override;
  DWORD GetNetworkParams(FIXED_INFO* info, ULONG* size) override;
};

// The result code for a kernel errno (0 gives NO_ERROR).
DWORD CodeForErrno(int error);

}  // namespace os
