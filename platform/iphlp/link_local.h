// A wired port without an IPv4 address, and a link-local address for it.
//
// A PC plugged straight into a device usually gets no address on that port:
// DHCP finds no server and nothing assigns a link-local one, so the port
// cannot be listed and nothing is sent on that cable. The utility offers such
// a port a 169.254.x.y/16 address for the length of its run, chosen and
// probed as RFC 3927 says (169.254.1.0 to 169.254.254.255, ARP probes for a
// conflict) by the privileged helper, which enters it in its ledger: the
// address goes away on every way the run ends.
#pragma once

#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct UnaddressedPort {
  DWORD ifIndex = 0;
  std::string name;  // the interface's name, e.g. "enp3s0"
};

// Ethernet interfaces that are up, have carrier and hold no IPv4 address.
std::vector<UnaddressedPort> FindUnaddressedPorts();

// Asks the helper for a link-local address on the port; it probes for a few
// seconds. NO_ERROR with the dotted address, or the error (its text kept for
// FormatSystemMessage).
DWORD AddLinkLocalAddress(DWORD ifIndex, std::string& address);

}  // namespace os
