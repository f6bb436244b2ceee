/*
 * Adds and removes ARP entries and checks a product's route through the platform's IP helper
 * calls. Each entry function parses its text address, picks the interface through
 * `ResolveInterface` and builds an `MIB_IPNETROW`. It returns 1 on success or 0, and shows a
 * warning box for bad input. `DoGetBestRoute` checks that the best route to a product's address
 * leaves through the adapter recorded for that product.
 */
#include "hostnet/arp.h"

#include <cstdio>
#include <cstring>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "hostnet/adapters.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

namespace {

constexpr os::UINT kBoxType = os::MB_OK | os::MB_ICONWARNING;

// The formatted message is cut at 128 bytes by `snprintf`.
void ShowWithText(const char* format, const char* text) {
  char message[128];
  std::snprintf(message, sizeof message, format, text);
  os::AfxMessageBox(message, kBoxType);
}

// The interface to use: the one given, else that of the address table's first
// row. An unreadable or empty table gives none: an entry on an interface we
// guessed could point another link's traffic at the device.
bool ResolveInterface(os::DWORD given, os::DWORD& index) {
  // An index of 0 means the caller named no interface.
  if (given != 0) {
    index = given;
    return true;
  }
  TableSlot<os::MIB_IPADDRTABLE> table;
  if (ReadIpAddrTable(table, os::FALSE) != os::NO_ERROR || table->dwNumEntries == 0) return false;
  index = table->table[0].dwIndex;
  return true;
}

}  // namespace

int DoSetIpNetEntry(const char* address, const os::BYTE* mac, os::DWORD ifIndex) {
  if (address == nullptr || mac == nullptr) {
    os::AfxMessageBox("DoSetIpNetEntry: Bad Argument", kBoxType);
    return 0;
  }
  // Text that `inet_addr` cannot parse gives `INADDR_NONE` and is refused.
  const os::DWORD addr = os::inet_addr(address);
  if (addr == os::INADDR_NONE) {
    ShowWithText("DoSetIpNetEntry: Bad Argument %s\n", address);
    return 0;
  }
  os::DWORD index = 0;
  if (!ResolveInterface(ifIndex, index)) {
    os::AfxMessageBox("DoSetIpNetEntry: Could not find a interface number to add your arp entry",
                      kBoxType);
    return 0;
  }
  os::MIB_IPNETROW row{};
  row.dwIndex = index;
  // Six bytes are copied, so `mac` must hold at least six.
  row.dwPhysAddrLen = 6;
  std::memcpy(row.bPhysAddr, mac, 6);
  row.dwAddr = addr;
  row.dwType = os::MIB_IPNET_TYPE_STATIC;
  return os::SetIpNetEntry(&row) == os::NO_ERROR ? 1 : 0;
}

namespace {

int DeleteEntry(const char* name, const char* address, os::DWORD ifIndex, os::DWORD type) {
  char message[128];
  if (address == nullptr) {
    std::snprintf(message, sizeof message, "%s: Bad Argument", name);
    os::AfxMessageBox(message, kBoxType);
    return 0;
  }
  const os::DWORD addr = os::inet_addr(address);
  if (addr == os::INADDR_NONE) {
    std::snprintf(message, sizeof message, "%s: Bad Argument %s\n", name, address);
    os::AfxMessageBox(message, kBoxType);
    return 0;
  }
  os::DWORD index = 0;
  if (!ResolveInterface(ifIndex, index)) {
    std::snprintf(message, sizeof message,
                  "%s: Could not find a interface number to add your arp entry\n", name);
    os::AfxMessageBox(message, kBoxType);
    return 0;
  }
  os::MIB_IPNETROW row{};
  row.dwIndex = index;
  row.dwAddr = addr;
  // `DoDeleteIpNetEntry` passes type 0 and the dynamic variant passes `MIB_IPNET_TYPE_DYNAMIC`.
  row.dwType = type;
  return os::DeleteIpNetEntry(&row) == os::NO_ERROR ? 1 : 0;
}

}  // namespace

int DoDeleteIpNetEntry(const char* address, os::DWORD ifIndex) {
  // A row without a type: whatever entry the address has goes.
  return DeleteEntry("DoDeleteIpNetEntry", address, ifIndex, 0);
}

int DoDeleteDynamicIpNetEntry(const char* address, os::DWORD ifIndex) {
  return DeleteEntry("DoDeleteDynamicIpNetEntry", address, ifIndex, os::MIB_IPNET_TYPE_DYNAMIC);
}

int DoGetBestRoute(int productIndex) {
  // The index must fall below both the live product count and the array bound.
  if (productIndex < 0 || productIndex >= ProductCount.load() || productIndex >= MaxProducts) {
    return 0;
  }
  const ProductRecord& product = ProductTable[productIndex];
  const auto ip = product.Ip.Get();
  const os::DWORD addr = os::inet_addr(ip.data());
  if (addr == os::INADDR_NONE) {
    ShowWithText("DoGetBestRoute: Bad Destination %s", ip.data());
    return 0;
  }
  os::MIB_IPFORWARDROW row{};
  // A failed lookup becomes an all-zero row, which the next check rejects.
  if (os::GetBestRoute(addr, 0, &row) != os::NO_ERROR) row = os::MIB_IPFORWARDROW{};
  // A route with a zero mask, such as the default route, matches every address, so only a route to
  // the product's own network counts.
  if (row.dwForwardDest == 0 || row.dwForwardMask == 0) return 0;
  if ((addr & row.dwForwardMask) != row.dwForwardDest) return 0;
  if (product.AdapterIndex < 0 || product.AdapterIndex >= MaxAdapters) return 0;
  // 1 only when the route's interface is the one recorded for the product's adapter.
  return row.dwForwardIfIndex == AdapterTable[product.AdapterIndex].IfIndex ? 1 : 0;
}
