/*
 * Fills NetworkParams from gethostname, from glibc's resolver state and from the IPv4 forwarding
 * switch in /proc; the NetBIOS fields are always zero or empty.
 */
#include "platform/iphlp/linux/host_params.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace os {

namespace {

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

NetworkParams ReadHostNetworkParams() {
  NetworkParams params;
  char host[256] = {};
  // Passing size - 1 into a zeroed buffer keeps the terminating NUL even when the name is
  // truncated.
  if (gethostname(host, sizeof host - 1) == 0) params.hostName = host;
  struct __res_state resolver;
  std::memset(&resolver, 0, sizeof resolver);
  if (res_ninit(&resolver) == 0) {
    params.domainName = resolver.defdname;
    // Bounded by MAXNS as well as nscount; entries that are not IPv4 are skipped.
    for (int i = 0; i < resolver.nscount && i < MAXNS; ++i) {
      const sockaddr_in& server = resolver.nsaddr_list[i];
      char text[INET_ADDRSTRLEN] = {};
      if (server.sin_family == AF_INET &&
          inet_ntop(AF_INET, &server.sin_addr, text, sizeof text) != nullptr) {
        params.dnsServers.push_back(text);
      }
    }
    res_nclose(&resolver);
  }
  // Only the exact text "1" enables routing; an unreadable file gives an empty line and 0.
  params.enableRouting = ReadFirstLine("/proc/sys/net/ipv4/ip_forward") == "1" ? 1 : 0;
  params.nodeType = 0;
  params.scopeId.clear();
  params.enableProxy = 0;
  params.enableDns = 0;
  return params;
}

}  // namespace os
