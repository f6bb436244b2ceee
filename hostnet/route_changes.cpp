/*
 * Validates and applies a host route, deletes routes by destination, and picks a next hop for the
 * selected product. IpRoute parses every text and reads the address table to find the interface's
 * index and mask. It then checks that the gateway shares that subnet, builds one forward row and
 * tries to set it. Each failed attempt writes a diagnostic, and one message box follows at the
 * end. DoDeleteIpForwardEntry works from a single sorted read of the route table, and DoGetNextHop
 * reads SelectedIndex and ProductTable.
 */
#include "hostnet/route_changes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/product_table.h"
#include "core/session_state.h"
#include "hostnet/adapters.h"
#include "hostnet/routes.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

namespace {

constexpr os::UINT kBoxType = os::MB_OK | os::MB_ICONWARNING;

// Both strings go to snprintf whatever the format uses; with one %s, `b` is ignored. The text is
// cut at 159 characters.
void Show(const char* format, const char* a, const char* b = nullptr) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  os::AfxMessageBox(text, kBoxType);
}

// The three attempts' formats differ only in the tabs before each label.
const char* DiagnosticFormat(int attempt) {
  switch (attempt) {
    case 1:
      return "dwForwardDest     : %s\n \t\t\t      dwForwardMask     : %s\n \t\t\t\t  "
             "dwForwardPolicy   : %d\n \t\t\t\t  dwForwardNextHop  : %s\n \t\t\t\t  "
             "dwForwardIfIndex  : %d\n \t\t\t\t  dwForwardType     : %d\n \t\t\t\t  "
             "dwForwardProto    : %d\n \t\t\t\t  dwForwardAge      : %d\n \t\t\t\t  "
             "dwForwardNextHopAS: %d\n \t\t\t\t  dwForwardMetric1: %d\n ";
    case 2:
      return "dwForwardDest     : %s\n \t\t\t\t\t  dwForwardMask     : %s\n \t\t\t\t\t  "
             "dwForwardPolicy   : %d\n \t\t\t\t\t  dwForwardNextHop  : %s\n \t\t\t\t\t  "
             "dwForwardIfIndex  : %d\n \t\t\t\t\t  dwForwardType     : %d\n \t\t\t\t\t  "
             "dwForwardProto    : %d\n \t\t\t\t\t  dwForwardAge      : %d\n \t\t\t\t\t  "
             "dwForwardNextHopAS: %d\n \t\t\t\t\t  dwForwardMetric1: %d\n ";
    default:
      return "dwForwardDest     : %s\n \t\t\t\t\t\t  dwForwardMask     : %s\n \t\t\t\t\t\t  "
             "dwForwardPolicy   : %d\n \t\t\t\t\t\t  dwForwardNextHop  : %s\n \t\t\t\t\t\t  "
             "dwForwardIfIndex  : %d\n \t\t\t\t\t\t  dwForwardType     : %d\n \t\t\t\t\t\t  "
             "dwForwardProto    : %d\n \t\t\t\t\t\t  dwForwardAge      : %d\n \t\t\t\t\t\t  "
             "dwForwardNextHopAS: %d\n \t\t\t\t\t\t  dwForwardMetric1: %d\n ";
  }
}

// One attempt: NO_ERROR when the route was set; else the error, with the
// system's text (kernel detail included) in `text` and the diagnostic on
// standard error.
os::DWORD TryToSet(const os::MIB_IPFORWARDROW& row, int attempt, std::string& text) {
  const os::DWORD error = os::SetIpForwardEntry(&row);
  if (error == os::NO_ERROR) return error;
  // Each failure overwrites `text`, so after three failures it holds the system's text of the last
  // one.
  text = os::FormatSystemMessage(error);
  std::fputs(IpRouteDiagnostic(row, attempt, text).c_str(), stderr);
  return error;
}

}  // namespace

std::string IpRouteDiagnostic(const os::MIB_IPFORWARDROW& row, int attempt,
                              const std::string& systemText) {
  const std::string dest = os::inet_ntoa(row.dwForwardDest);
  const std::string mask = os::inet_ntoa(row.dwForwardMask);
  const std::string nextHop = os::inet_ntoa(row.dwForwardNextHop);
  const auto d = [](os::DWORD value) { return static_cast<int>(value); };
  char text[1024];
  // The arguments follow the format's conversions in order, and `d` turns each numeric field into
  // an int for its %d. Text beyond 1023 characters is cut.
  std::snprintf(text, sizeof text, DiagnosticFormat(attempt), dest.c_str(), mask.c_str(),
                d(row.dwForwardPolicy), nextHop.c_str(), d(row.dwForwardIfIndex),
                d(row.dwForwardType), d(row.dwForwardProto), d(row.dwForwardAge),
                d(row.dwForwardNextHopAS), d(row.dwForwardMetric1));
  return std::string(text) + "Error :" + systemText;
}

int FindInterfaceByAddress(const os::MIB_IPADDRTABLE* table, const char* address, os::DWORD* index,
                           os::DWORD* mask) {
  if (table == nullptr || address == nullptr) return 0;
  const os::DWORD wanted = os::inet_addr(address);
  if (wanted == os::INADDR_NONE) return 0;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwAddr == wanted) {
      if (index != nullptr) *index = table->table[i].dwIndex;
      if (mask != nullptr) *mask = table->table[i].dwMask;
      return 1;
    }
  }
  return 0;
}

int IpRoute(const char* destination, const char* mask, const char* gateway,
            const char* interfaceAddress, os::DWORD metric) {
  if (destination == nullptr || mask == nullptr || gateway == nullptr ||
      interfaceAddress == nullptr) {
    return 0;
  }
  const os::DWORD dest = os::inet_addr(destination);
  if (dest == os::INADDR_NONE) {
    Show("IpRoute: Bad Destination %s", destination);
    return 0;
  }
  const os::DWORD maskValue = os::inet_addr(mask);
  if (maskValue == os::INADDR_NONE && std::strcmp(mask, "255.255.255.255") != 0) {
    Show("IpRoute: Bad Mask %s\n", mask);
    return 0;
  }
  const os::DWORD gatewayValue = os::inet_addr(gateway);
  if (gatewayValue == os::INADDR_NONE) {
    Show("IpRoute: Bad Gateway %s\n", gateway);
    return 0;
  }
  if ((dest & maskValue) != dest) {
    Show("IpRoute: Invalid Mask %s\n", mask);
    return 0;
  }
  const os::DWORD interfaceValue = os::inet_addr(interfaceAddress);
  if (interfaceValue == os::INADDR_NONE) {
    Show("IpRoute: Bad Interface %s\n", interfaceAddress);
    return 0;
  }
  os::DWORD ifIndex = 0;
  os::DWORD ifMask = 0;
  {
    // The address table lives only in this block and is released before the route is set.
    TableSlot<os::MIB_IPADDRTABLE> addresses;
    const os::DWORD result = ReadIpAddrTable(addresses, os::FALSE);
    if (result != os::NO_ERROR) {
      char text[64];
      std::snprintf(text, sizeof text, "GetIpAddrTable returned 0x%x\n", result);
      os::AfxMessageBox(text, kBoxType);
      return 0;
    }
    if (!FindInterfaceByAddress(addresses.get(), interfaceAddress, &ifIndex, &ifMask)) {
      Show("IpRoute: Bad Argument %s\n", interfaceAddress);
      return 0;
    }
  }
  if ((interfaceValue & ifMask) != (gatewayValue & ifMask)) {
    Show("IpRoute: Gateway %s and Interface %s are not in the same subnet.\n", gateway,
         interfaceAddress);
    return 0;
  }
  os::MIB_IPFORWARDROW row{};
  row.dwForwardDest = dest;
  row.dwForwardMask = maskValue;
  row.dwForwardPolicy = 0;
  row.dwForwardNextHop = gatewayValue;
  row.dwForwardIfIndex = ifIndex;
  row.dwForwardType = os::MIB_IPROUTE_TYPE_DIRECT;
  row.dwForwardProto = os::MIB_IPPROTO_NT_STATIC;
  row.dwForwardAge = 0xFFFFFFFFu;
  row.dwForwardNextHopAS = 0;
  row.dwForwardMetric1 = metric;
  row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 =
      0xFFFFFFFFu;
  // The attempts differ only in the protocol number, which some hosts weigh
  // and Linux ignores; the user hears once, of the change that failed, not of
  // each attempt (three identical boxes said nothing more than one).
  std::string text;
  if (TryToSet(row, 1, text) == os::NO_ERROR) return 1;
  row.dwForwardProto = os::MIB_IPPROTO_LOCAL;
  if (TryToSet(row, 2, text) == os::NO_ERROR) return 1;
  // The third attempt sends the same row as the second.
  if (TryToSet(row, 3, text) == os::NO_ERROR) return 1;
  os::AfxMessageBox(text, kBoxType);
  return 0;
}

int DoDeleteIpForwardEntry(const char* destination) {
  const os::DWORD dest = os::inet_addr(destination);
  if (dest == os::INADDR_NONE) return 1;
  TableSlot<os::MIB_IPFORWARDTABLE> table;
  const os::DWORD result = ReadIpForwardTable(table, os::TRUE);
  if (result == os::ERROR_NO_DATA) return 0;
  if (result != os::NO_ERROR) return 1;
  int deleted = 0;
  // The table was read once. Each route whose destination matches is deleted regardless of mask,
  // gateway or interface. A failed deletion returns at once, leaving later matches in place.
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (table->table[i].dwForwardDest != dest) continue;
    const os::MIB_IPFORWARDROW row = table->table[i];
    if (os::DeleteIpForwardEntry(&row) != os::NO_ERROR) return 0;
    ++deleted;
  }
  return deleted > 0 ? 1 : 0;
}

const char* DoGetNextHop(const char* adapterAddress, const char* adapterMask) {
  const os::DWORD adapter = os::inet_addr(adapterAddress);
  const os::DWORD mask = os::inet_addr(adapterMask);
  const int selected = SelectedIndex.load();
  if (selected >= 0 && selected < MaxProducts) {
    const os::DWORD product = os::inet_addr(ProductTable[selected].Ip.str().c_str());
    if ((product & mask) == (adapter & mask)) return os::inet_ntoa(product);
  }
  const os::DWORD hostAdapter = os::ntohl(adapter);
  const os::DWORD hostMask = os::ntohl(mask);
  const os::DWORD network = hostAdapter & hostMask;
  const os::DWORD hostPart = hostAdapter & ~hostMask;
  const os::DWORD nextHop = hostPart == 1 ? (network | 2) : (network | 1);
  return os::inet_ntoa(os::htonl(nextHop));
}
