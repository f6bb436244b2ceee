// Lays the host's network parameters out as a FIXED_INFO with its chain of DNS
// servers in one caller-sized buffer, as GetNetworkParams answers.
#pragma once

#include <string>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace os {

struct NetworkParams {
  std::string hostName;
  std::string domainName;
  std::vector<std::string> dnsServers;  // dotted-decimal IPv4 addresses
  UINT nodeType = 0;
  std::string scopeId;
  UINT enableRouting = 0;
  UINT enableProxy = 0;
  UINT enableDns = 0;
};

// ERROR_BUFFER_OVERFLOW with the needed size when the buffer is missing or too small.
// Texts longer than their fields are cut to fit.
DWORD CopyNetworkParamsOut(const NetworkParams& params, FIXED_INFO* info, ULONG* size);

}  // namespace os
