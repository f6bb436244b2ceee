/*
 * Reads the host's IPv4 route table and turns it into the rows of an owner-data route list.
 * ReadIpForwardTable sizes and fills a TableSlot, and ShowIpForwardTable reads the sorted table
 * and passes it to FillRouteList. FillRouteList reads the address table and gives each interface
 * one label through RouteInterfaceText. When asked, it copies the last route to the selected
 * product through its adapter into SavedRoute.
 */
#include "hostnet/routes.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "hostnet/adapters.h"
#include "hostnet/route_rows.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

os::DWORD ReadIpForwardTable(TableSlot<os::MIB_IPFORWARDTABLE>& slot, os::BOOL order) {
  os::ULONG size = 0;
  // The first call passes a size of 0, so a readable table answers ERROR_INSUFFICIENT_BUFFER with
  // the size it needs. Any other result, success or failure, is returned unchanged.
  const os::DWORD result = os::GetIpForwardTable(slot.get(), &size, order);
  if (result != os::ERROR_INSUFFICIENT_BUFFER) return result;
  slot.Allocate(size);
  // When allocation failed, the slot is empty and this second call gets a null buffer.
  return os::GetIpForwardTable(slot.get(), &size, order);
}

int InterfaceIndexToIp(const os::MIB_IPADDRTABLE* table, os::DWORD index, char* text) {
  if (table == nullptr || text == nullptr) return 0;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwIndex == index) {
      // A dotted address is at most 15 characters plus its terminator, hence the 16-character rule
      // for `text`.
      std::strcpy(text, os::inet_ntoa(table->table[i].dwAddr));
      return 1;
    }
  }
  text[0] = '\0';
  return 0;
}

namespace {

void CopyAddressText(char (&field)[AddressTextSize], const std::string& text) {
  // Cuts the text to AddressTextSize - 1 characters and always terminates the field.
  std::strncpy(field, text.c_str(), AddressTextSize - 1);
  field[AddressTextSize - 1] = '\0';
}

// The selected product's address and its adapter's address, when both exist.
bool SelectedProductAddresses(std::string& productIp, std::string& adapterIp) {
  const int selected = SelectedIndex.load();
  if (selected < 0 || selected >= MaxProducts) return false;
  const ProductRecord& product = ProductTable[selected];
  if (product.AdapterIndex < 0 || product.AdapterIndex >= MaxAdapters) return false;
  productIp = product.Ip.str();
  adapterIp = AdapterTable[product.AdapterIndex].AdapterIp;
  return true;
}

// What a route's interface is: its address, else what the route is. Routes
// that forward nothing (blackhole, unreachable, prohibit) have no interface,
// and VPNs and containers route through devices without an IPv4 address;
// both are ordinary on Linux and are listed like any other route.
std::string RouteInterfaceText(const os::MIB_IPADDRTABLE* addresses,
                               const os::MIB_IPFORWARDROW& row) {
  char address[32];
  if (InterfaceIndexToIp(addresses, row.dwForwardIfIndex, address)) return address;
  if (row.dwForwardType == os::MIB_IPROUTE_TYPE_INVALID) {
    switch (row.dwForwardPolicy) {
      case os::ROUTE_KIND_BLACKHOLE:
        return "blackhole";
      case os::ROUTE_KIND_UNREACHABLE:
        return "unreachable";
      case os::ROUTE_KIND_PROHIBIT:
        return "prohibit";
      case os::ROUTE_KIND_THROW:
        return "throw";
      default:
        return "no interface";
    }
  }
  os::MIB_IFROW interfaceRow{};
  interfaceRow.dwIndex = row.dwForwardIfIndex;
  // Index 0 is never looked up. strnlen bounds the name when it fills the field without a
  // terminator.
  if (row.dwForwardIfIndex != 0 && os::GetIfEntry(&interfaceRow) == os::NO_ERROR &&
      interfaceRow.wszName[0] != '\0') {
    return std::string(interfaceRow.wszName,
                       strnlen(interfaceRow.wszName, sizeof interfaceRow.wszName)) +
           " (no IPv4)";
  }
  return "interface " + std::to_string(row.dwForwardIfIndex);
}

}  // namespace

void FillRouteList(const os::MIB_IPFORWARDTABLE& table, os::ListView& list, bool capture) {
  TableSlot<os::MIB_IPADDRTABLE> addresses;
  const os::DWORD result = ReadIpAddrTable(addresses, os::FALSE);
  if (result != os::NO_ERROR) {
    char text[64];
    std::snprintf(text, sizeof text, "GetIpAddrTable returned 0x%x\n", result);
    os::AfxMessageBox(text, os::MB_OK | os::MB_ICONWARNING);
    return;
  }
  std::string productIp, adapterIp;
  const bool canCapture = capture && SelectedProductAddresses(productIp, adapterIp);
  auto rows = std::make_shared<RouteRows>();
  rows->Reserve(table.dwNumEntries);
  // A label is made once per interface (and kind of discarding route), not
  // once per route: tables of 100,000 routes go through a handful of them.
  std::map<std::pair<os::DWORD, os::DWORD>, std::uint32_t> labels;
  for (os::DWORD i = 0; i < table.dwNumEntries; ++i) {
    const os::MIB_IPFORWARDROW& row = table.table[i];
    // Ordinary routes get the all-ones kind, so all of them on one interface share a label.
    // Discarding routes are told apart by their policy, so a blackhole route and an unreachable
    // route on the same index get different labels.
    const os::DWORD kind =
        row.dwForwardType == os::MIB_IPROUTE_TYPE_INVALID ? row.dwForwardPolicy : ~os::DWORD{0};
    const auto [found, added] = labels.try_emplace({row.dwForwardIfIndex, kind}, 0);
    if (added) found->second = rows->AddLabel(RouteInterfaceText(addresses.get(), row));
    const std::string& interfaceIp = rows->Label(found->second);
    // The label is compared with the adapter's address, so only routes whose interface carries
    // that address count. A later match overwrites an earlier one, leaving the last.
    if (canCapture && adapterIp == interfaceIp && productIp == os::inet_ntoa(row.dwForwardDest)) {
      CopyAddressText(SavedRoute.Destination, productIp);
      CopyAddressText(SavedRoute.Mask, os::inet_ntoa(row.dwForwardMask));
      CopyAddressText(SavedRoute.Gateway, os::inet_ntoa(row.dwForwardNextHop));
      CopyAddressText(SavedRoute.InterfaceIp, interfaceIp);
    }
    rows->Add(row, found->second);
  }
  // The list takes the shared rows and reads cells from them on demand.
  list.SetOwnerData(std::move(rows));
}

int ShowIpForwardTable(os::ListView& list, bool capture) {
  TableSlot<os::MIB_IPFORWARDTABLE> table;
  const os::DWORD result = ReadIpForwardTable(table, os::TRUE);
  if (result == os::NO_ERROR) {
    FillRouteList(*table.get(), list, capture);
    return 1;
  }
  if (result == os::ERROR_NO_DATA) {
    os::AfxMessageBox("No entries exist in route table.\n", os::MB_OK | os::MB_ICONWARNING);
    return 0;
  }
  // Any other read error returns 1 without a message and leaves the list untouched.
  return 1;
}
