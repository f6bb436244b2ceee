// The design's table-changing calls on Linux, turned into the helper's
// session requests (helper_protocol.h). The code above keeps calling
// SetIpForwardEntry for its host route, DeleteIpForwardEntry before it and
// when the device moves, DeleteIpNetEntry when the device asks for its entry
// to be renewed, and RestoreIpTables at the end; here each becomes what the
// helper grants:
//   - a host route to an address from which a device answered on that port,
//     on-link (through the adapter's own address), opens the session with
//     that answer; while a session lives, it follows the device to the
//     address it announced;
//   - deleting the session's route is left to the session's end or move:
//     the helper never removes anything it did not make, so any other
//     deletion is refused;
//   - a neighbour entry is never made (an on-link route needs none); the
//     learnt entry of the session's device is the only one removed;
//   - the restore ends the session.
#pragma once

#include <string>

#include "platform/iphlp/iphlpapi.h"

namespace os {

// Why no session can be opened with the device that answered from `address`
// on the port `ifIndex`, asked before anything changes: the helper has not
// heard it (it started after the device's answer, or it receives nothing).
// Empty when the helper has heard it, and wherever another backend than the
// Linux one is in use (that one takes the design's calls as they are).
std::string WhyNoSessionWith(DWORD ifIndex, DWORD address);

DWORD SessionRouteSet(const MIB_IPFORWARDROW& row);
DWORD SessionRouteDelete(const MIB_IPFORWARDROW& row);
DWORD SessionNeighbourSet(const MIB_IPNETROW& row);
DWORD SessionNeighbourDelete(const MIB_IPNETROW& row);
DWORD SessionEnd();

}  // namespace os
