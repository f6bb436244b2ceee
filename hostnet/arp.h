// The static neighbour (ARP) entry of a session and the best-route test that
// decides whether a product is reachable without any change to the host.
#pragma once

#include "platform/types.h"

// A static entry from the address to the six MAC bytes on the interface
// (index 0: the first address row's interface). 1 when the host took it.
int DoSetIpNetEntry(const char* address, const os::BYTE* mac, os::DWORD ifIndex);

// Removes the entry for the address on the interface. 1 when it is gone.
int DoDeleteIpNetEntry(const char* address, os::DWORD ifIndex);

// Removes the entry only when the host learnt it (a dynamic entry), so the host
// resolves the address afresh; a static or permanent entry, which someone made
// on purpose, stays. 1 when a learnt entry was removed.
int DoDeleteDynamicIpNetEntry(const char* address, os::DWORD ifIndex);

// 1 when the host's best route to the product leaves through the adapter the
// product answered on (and is neither a default route nor missing), else 0.
int DoGetBestRoute(int productIndex);
