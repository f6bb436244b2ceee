/*
 * Reads the host's IPv4 address table and mirrors it into a list view and the global
 * `AdapterTable`, so that list row i and record i describe the same address. `ShowIpAddrTable`
 * fills both at start-up, skipping loopback and stopping at `MaxAdapters`. `ShowNewIpAddr` appends
 * one address later, `ShowChangedIpAddr` rewrites a row in place, and `ShowLostIpAddr` blanks a
 * row's address but keeps its place. Each of the showing functions reads the table through
 * `ReadIpAddrTable`.
 */
#include "hostnet/adapters.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/adapter_table.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

// The first call, with the slot's current buffer and a size of 0, asks for the needed size. Any
// other result, success included, is returned as it is.
os::DWORD ReadIpAddrTable(TableSlot<os::MIB_IPADDRTABLE>& slot, os::BOOL order) {
  os::ULONG size = 0;
  os::DWORD result = os::GetIpAddrTable(slot.get(), &size, order);
  if (result != os::ERROR_INSUFFICIENT_BUFFER) return result;
  slot.Allocate(size);
  // A table that grew since the sizing call gives its error here: no second retry.
  return os::GetIpAddrTable(slot.get(), &size, order);
}

namespace {

// `strncpy` leaves no terminator when the text fills the field, so the last byte is set here, and
// longer text is cut.
void CopyAddressText(char (&field)[AddressTextSize], const char* text) {
  std::strncpy(field, text, AddressTextSize - 1);
  field[AddressTextSize - 1] = '\0';
}

// Hex bytes are joined by hyphens: the six bytes 00 1A 2B 3C 4D 5E give "00-1A-2B-3C-4D-5E". Each
// part holds two digits, a hyphen and the terminator. A length above `MAXLEN_PHYSADDR` gives empty
// text.
std::string MacText(const os::MIB_IFROW& row) {
  std::string text;
  const os::DWORD length = row.dwPhysAddrLen <= os::MAXLEN_PHYSADDR ? row.dwPhysAddrLen : 0;
  for (os::DWORD i = 0; i < length; ++i) {
    char part[4];
    std::snprintf(part, sizeof part, i + 1 < length ? "%.2X-" : "%.2X", row.bPhysAddr[i]);
    text += part;
  }
  return text;
}

}  // namespace

namespace {

// Row and record `index` (an existing row) show the address. A failed
// GetIfEntry leaves an empty description and MAC, never the previous
// interface's.
void FillAdapter(os::ListView& list, int index, const os::MIB_IPADDRROW& row) {
  os::MIB_IFROW ifRow{};
  ifRow.dwIndex = row.dwIndex;
  if (os::GetIfEntry(&ifRow) != os::NO_ERROR) {
    ifRow = os::MIB_IFROW{};
    ifRow.dwIndex = row.dwIndex;
  }
  // Terminates the description so that it can be passed as a C string.
  ifRow.bDescr[os::MAXLEN_IFDESCR - 1] = 0;
  AdapterRecord& record = AdapterTable[index];
  list.SetItemText(index, 0, reinterpret_cast<const char*>(ifRow.bDescr));
  // The raw MAC bytes are copied; they are zeros after a failed `GetIfEntry`.
  std::memcpy(record.AdapterMac, ifRow.bPhysAddr, sizeof record.AdapterMac);
  list.SetItemText(index, 1, MacText(ifRow).c_str());
  const char* address = os::inet_ntoa(row.dwAddr);
  list.SetItemText(index, 2, address);
  CopyAddressText(record.AdapterIp, address);
  const char* mask = os::inet_ntoa(row.dwMask);
  list.SetItemText(index, 3, mask);
  CopyAddressText(record.AdapterMask, mask);
  record.IfIndex = row.dwIndex;
}

// One address as the next row of the list and record of the Adapter table.
void AppendAdapter(os::ListView& list, const os::MIB_IPADDRROW& row) {
  const int n = list.GetItemCount();
  list.InsertItem(n, "");
  FillAdapter(list, n, row);
}

// On failure the error code is shown in hex in a warning box.
bool ReadAddresses(TableSlot<os::MIB_IPADDRTABLE>& table) {
  const os::DWORD result = ReadIpAddrTable(table, os::FALSE);
  if (result == os::NO_ERROR) return true;
  char text[64];
  std::snprintf(text, sizeof text, "GetIpAddrTable returned 0x%x\n", result);
  os::AfxMessageBox(text, os::MB_OK | os::MB_ICONWARNING);
  return false;
}

}  // namespace

int ShowIpAddrTable(os::ListView& list) {
  AdapterListView = &list;
  TableSlot<os::MIB_IPADDRTABLE> table;
  if (!ReadAddresses(table)) return 0;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    const os::MIB_IPADDRROW& row = table->table[i];
    // Loopback is recognised by its dotted text.
    if (std::strcmp(os::inet_ntoa(row.dwAddr), "127.0.0.1") == 0) continue;
    // The Adapter table, the socket array and the list hold ten: further
    // addresses are left out of all three so that row i stays record i.
    if (list.GetItemCount() >= MaxAdapters) break;
    AppendAdapter(list, row);
  }
  return 1;
}

int ShowNewIpAddr(os::ListView& list, os::DWORD ifIndex, const char* address) {
  // A full list gives -1 before the table is even read.
  if (list.GetItemCount() >= MaxAdapters) return -1;
  const os::DWORD wanted = os::inet_addr(address);
  TableSlot<os::MIB_IPADDRTABLE> table;
  if (!ReadAddresses(table)) return -1;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    const os::MIB_IPADDRROW& row = table->table[i];
    // A row must match both the interface and the address; the first match is appended, and its
    // index is the item count before insertion.
    if (row.dwIndex != ifIndex || row.dwAddr != wanted) continue;
    const int n = list.GetItemCount();
    AppendAdapter(list, row);
    return n;
  }
  return -1;
}

int ShowChangedIpAddr(os::ListView& list, int index, os::DWORD ifIndex, const char* address) {
  // The index must lie within both the record array and the rows shown.
  if (index < 0 || index >= MaxAdapters || index >= list.GetItemCount()) return 0;
  const os::DWORD wanted = os::inet_addr(address);
  TableSlot<os::MIB_IPADDRTABLE> table;
  if (!ReadAddresses(table)) return 0;
  for (os::DWORD i = 0; i < table->dwNumEntries; ++i) {
    const os::MIB_IPADDRROW& row = table->table[i];
    if (row.dwIndex != ifIndex || row.dwAddr != wanted) continue;
    FillAdapter(list, index, row);
    return 1;
  }
  return 0;
}

void ShowLostIpAddr(os::ListView& list, int index, const std::string& mark,
                    const std::string& earlierMark) {
  if (index < 0 || index >= MaxAdapters || index >= list.GetItemCount()) return;
  AdapterRecord& record = AdapterTable[index];
  CopyAddressText(record.AdapterIp, "0.0.0.0");
  CopyAddressText(record.AdapterMask, "0.0.0.0");
  std::string description = list.GetItemText(index, 0);
  // With earlierMark "[a]" and mark "[b]", "Port 1[a]" becomes "Port 1" and then "Port 1[b]";
  // showing the same mark twice leaves one copy.
  if (!earlierMark.empty() && description.ends_with(earlierMark)) {
    description.resize(description.size() - earlierMark.size());
  }
  if (!description.ends_with(mark)) description += mark;
  list.SetItemText(index, 0, description.c_str());
  list.SetItemText(index, 2, "0.0.0.0");
  list.SetItemText(index, 3, "0.0.0.0");
}
