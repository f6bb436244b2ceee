// Turns rtnetlink answers into IP Helper rows.
#pragma once

#include <vector>

#include "platform/iphlp/iphlpapi.h"

struct nlmsghdr;

namespace os::netlink {

// An RTM_NEWADDR message of an IPv4 address: appends its row.
void AppendAddressRow(const nlmsghdr* nlh, std::vector<MIB_IPADDRROW>& rows);

// An RTM_NEWROUTE message of the main table: appends its row (a multipath
// route shows its first next hop). Metric = the route's priority; an on-link
// route has gateway 0.0.0.0.
void AppendRouteRows(const nlmsghdr* nlh, std::vector<MIB_IPFORWARDROW>& rows,
                     bool mainTableOnly = true);

// An RTM_NEWLINK message: fills the description (the name, with the alias in
// parentheses when one is set), the physical address and the state.
void FillInterfaceRow(const nlmsghdr* nlh, MIB_IFROW* row);

}  // namespace os::netlink
