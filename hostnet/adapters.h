// The host's IPv4 addresses: the sized read of the address table, and the
// enumeration that fills the Adapter table and the adapter list once at start-up.
#pragma once

#include <string>

#include "hostnet/table_slot.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/list_view.h"

// 0 with the slot holding the address table, else the system's error code.
// Whatever the slot holds afterwards is the caller's.
os::DWORD ReadIpAddrTable(TableSlot<os::MIB_IPADDRTABLE>& slot, os::BOOL order);

// One list row and one Adapter table record per address except 127.0.0.1.
// 1 when the table was read, 0 (after a message) when it could not be.
int ShowIpAddrTable(os::ListView& list);

// An address the host gained after start-up (a link-local one claimed for a
// port) as the next row and record, after those already listed: rows already
// shown keep their records. The new index, or -1 when the address is not in
// the table or the list is full.
int ShowNewIpAddr(os::ListView& list, os::DWORD ifIndex, const char* address);

// A record whose port now holds another address (or the same address again,
// after losing it): row and record `index` are written afresh from the
// address table, as the enumeration writes them. 1, or 0 when the address is
// not in the table.
int ShowChangedIpAddr(os::ListView& list, int index, os::DWORD ifIndex, const char* address);

// A record whose address went away (with its port, or from it): its address
// and mask become 0.0.0.0 (no socket is made for it and nothing is sent from
// it), and its row says so: the description followed by `mark`, in place of
// `earlierMark` when that ends it. Rows and records keep their places, so a
// product still names its adapter.
void ShowLostIpAddr(os::ListView& list, int index, const std::string& mark,
                    const std::string& earlierMark = "");
