// The host's name, resolver settings and forwarding switch, read the way the
// system's own tools read them (kept apart: the resolver headers define macros
// that clash with our address helpers).
#pragma once

#include "platform/iphlp/fixed_info.h"

namespace os {

// Host name from gethostname; domain and IPv4 DNS servers from glibc's
// resolver (res_ninit), which parses resolv.conf; IP routing from
// /proc/sys/net/ipv4/ip_forward. Linux resolves names without NetBIOS: node
// type 0, no scope id, no WINS proxy, no NetBIOS resolution over DNS.
NetworkParams ReadHostNetworkParams();

}  // namespace os
