// Copies rows a backend read into the caller's sized buffer, the way every
// sized IP Helper read answers: ERROR_INSUFFICIENT_BUFFER with the needed size
// when the buffer is missing or too small, else the count and the rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/iphlp/iphlpapi.h"
#include "platform/net/inet.h"

namespace os {

template <class Table, class Row>
ULONG TableSizeFor(std::size_t rows) {
  const std::size_t bytes = offsetof(Table, table) + std::max<std::size_t>(rows, 1) * sizeof(Row);
  return static_cast<ULONG>(bytes);
}

template <class Table, class Row>
DWORD CopyRowsOut(const std::vector<Row>& rows, Table* table, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG needed = TableSizeFor<Table, Row>(rows.size());
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) {
    std::memcpy(reinterpret_cast<std::byte*>(table) + offsetof(Table, table), rows.data(),
                rows.size() * sizeof(Row));
  }
  return NO_ERROR;
}

// The documented sorted orders, numerically in host order.
inline void SortAddressRows(std::vector<MIB_IPADDRROW>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
    return ntohl(a.dwAddr) < ntohl(b.dwAddr);
  });
}

inline void SortRouteRows(std::vector<MIB_IPFORWARDROW>& rows) {
  const auto key = [](const MIB_IPFORWARDROW& r) {
    return std::make_tuple(ntohl(r.dwForwardDest), ntohl(r.dwForwardMask), r.dwForwardMetric1,
                           ntohl(r.dwForwardNextHop), r.dwForwardIfIndex);
  };
  std::stable_sort(
      rows.begin(), rows.end(),
      [&](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) { return key(a) < key(b); });
}

}  // namespace os
