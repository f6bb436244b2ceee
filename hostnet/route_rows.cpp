/*
 * Stores each route as a few numbers plus an index into a shared label table. A route becomes cell
 * text only when CellText is asked for a row and column.
 */
#include "hostnet/route_rows.h"

#include <cstdio>

#include "platform/net/inet.h"

// Labels are not deduplicated here; the caller keeps one label per interface. The returned index
// is the label's position, 0 for the first.
std::uint32_t RouteRows::AddLabel(std::string text) {
  labels_.push_back(std::move(text));
  return static_cast<std::uint32_t>(labels_.size() - 1);
}

void RouteRows::Add(const os::MIB_IPFORWARDROW& row, std::uint32_t label) {
  routes_.push_back(
      {row.dwForwardDest, row.dwForwardMask, row.dwForwardNextHop, row.dwForwardMetric1, label});
}

std::string RouteRows::CellText(int item, int subItem) const {
  if (item < 0 || item >= RowCount()) return {};
  const Route& route = routes_[static_cast<std::size_t>(item)];
  switch (subItem) {
    case 0:
      return os::inet_ntoa(route.destination);
    case 1:
      return os::inet_ntoa(route.mask);
    case 2:
      return os::inet_ntoa(route.nextHop);
    case 3:
      return labels_[route.label];
    case 4: {
      // Signed, as the list always showed it: an unset metric reads -1.
      char metric[16];
      std::snprintf(metric, sizeof metric, "%d", static_cast<int>(route.metric));
      return metric;
    }
    default:
      return {};
  }
}
