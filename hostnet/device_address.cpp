/*
 * Collects the host's address rows and route rows as they stand at the call and passes both to
 * ClassifyDeviceAddress, which alone decides the kind. Nothing is kept between calls, so each
 * judgement reads both tables afresh.
 */
#include "hostnet/device_address.h"

#include <span>
#include <vector>

#include "core/adapter_table.h"
#include "hostnet/adapters.h"
#include "hostnet/routes.h"
#include "platform/net/inet.h"

namespace {

std::vector<os::MIB_IPADDRROW> HostAddresses() {
  std::vector<os::MIB_IPADDRROW> rows;
  TableSlot<os::MIB_IPADDRTABLE> table;
  if (ReadIpAddrTable(table, os::FALSE) == os::NO_ERROR && table) {
    rows.assign(table->table, table->table + table->dwNumEntries);
    return rows;
  }
  for (const AdapterRecord& adapter : AdapterTable) {
    const os::DWORD address = os::inet_addr(adapter.AdapterIp);
    if (address == os::INADDR_ANY || address == os::INADDR_NONE) continue;
    os::MIB_IPADDRROW row{};
    row.dwAddr = address;
    row.dwMask = os::inet_addr(adapter.AdapterMask);
    rows.push_back(row);
  }
  return rows;
}

std::vector<os::MIB_IPFORWARDROW> HostRoutes() {
  TableSlot<os::MIB_IPFORWARDTABLE> table;
  if (ReadIpForwardTable(table, os::FALSE) != os::NO_ERROR || !table) return {};
  return {table->table, table->table + table->dwNumEntries};
}

}  // namespace

os::DeviceAddressKind JudgeDeviceAddress(os::DWORD address) {
  const std::vector<os::MIB_IPADDRROW> addresses = HostAddresses();
  const std::vector<os::MIB_IPFORWARDROW> routes = HostRoutes();
  return os::ClassifyDeviceAddress(address, addresses, routes);
}
