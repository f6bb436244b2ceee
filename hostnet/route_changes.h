// Changing the host's routes for a session: a checked host route, removal of
// every route to one destination, and the choice of the next-hop address.
#pragma once

#include <string>

#include "platform/iphlp/iphlpapi.h"

// Sets the route after checking every argument (each failed check shows its
// message). Tries at most three times, protocol 10006 first and then 2; when
// every attempt failed, one message with the system's text of the last
// failure. 1 when the route was set, else 0.
int IpRoute(const char* destination, const char* mask, const char* gateway,
            const char* interfaceAddress, os::DWORD metric);

// The diagnostic composed for a failed attempt (1 to 3): the row's fields,
// then "Error :" and the system's text. IpRoute writes it to standard error.
std::string IpRouteDiagnostic(const os::MIB_IPFORWARDROW& row, int attempt,
                              const std::string& systemText);

// Deletes every route to the destination, whatever its mask, gateway or
// interface, stopping at the first failed deletion. 1 for a text that is not
// an address, for an unreadable table (other than "no route"), or when at
// least one route was deleted; 0 when no route matched or a deletion failed.
int DoDeleteIpForwardEntry(const char* destination);

// The next hop for the selected product: the product itself when it is on the
// adapter's subnet, else the subnet's first host address (the second when the
// adapter holds the first). The text is valid until the next conversion.
const char* DoGetNextHop(const char* adapterAddress, const char* adapterMask);

// 1 with the interface index and mask of the first address row holding the
// address; 0 when none does, the text is not an address, or no table is given.
int FindInterfaceByAddress(const os::MIB_IPADDRTABLE* table, const char* address, os::DWORD* index,
                           os::DWORD* mask);
