// The host's IPv4 route table: its sized read and the route list, which can
// also capture an existing route to the selected product as SavedRoute.
#pragma once

#include "hostnet/table_slot.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/list_view.h"

// 0 with the slot holding the route table (ERROR_NO_DATA when there is no
// route), else the system's error code. The slot's contents are the caller's.
os::DWORD ReadIpForwardTable(TableSlot<os::MIB_IPFORWARDTABLE>& slot, os::BOOL order);

// Lists the sorted route table. 0 after the message for an empty table, else 1.
int ShowIpForwardTable(os::ListView& list, bool capture);

// Replaces the owner-data list's rows with every route, kept as a compact
// table the list reads from; a route whose interface has no address names
// what it is instead ("blackhole", "wg0 (no IPv4)"). With
// `capture`, the last route to the selected product through its adapter
// becomes SavedRoute.
void FillRouteList(const os::MIB_IPFORWARDTABLE& table, os::ListView& list, bool capture);

// 1 and the dotted address of the first address row of the interface; 0 with
// an empty text when no row has it; 0 with `text` untouched when no table or
// no text is given. `text` holds at least 16 characters.
int InterfaceIndexToIp(const os::MIB_IPADDRTABLE* table, os::DWORD index, char* text);
