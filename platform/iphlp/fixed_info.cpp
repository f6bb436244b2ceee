/*
 * Lays NetworkParams out in a caller's buffer as a FIXED_INFO followed by extra IP_ADDR_STRING
 * elements, linking the DNS servers into one chain. A call with a missing or short buffer only
 * reports the size needed.
 */
#include "platform/iphlp/fixed_info.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace os {

namespace {

// Zeroes the whole field and copies at most N-1 bytes, so the text is always terminated.
template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

DWORD CopyNetworkParamsOut(const NetworkParams& params, FIXED_INFO* info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // The first server sits in the record; each further one follows it.
  const std::size_t extra = params.dnsServers.empty() ? 0 : params.dnsServers.size() - 1;
  // Three servers need sizeof(FIXED_INFO) plus two IP_ADDR_STRING; none or one need just the
  // record.
  const ULONG needed = static_cast<ULONG>(sizeof(FIXED_INFO) + extra * sizeof(IP_ADDR_STRING));
  if (info == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(static_cast<void*>(info), 0, needed);
  CopyText(info->HostName, params.hostName);
  CopyText(info->DomainName, params.domainName);
  CopyText(info->ScopeId, params.scopeId);
  info->NodeType = params.nodeType;
  info->EnableRouting = params.enableRouting;
  info->EnableProxy = params.enableProxy;
  info->EnableDns = params.enableDns;
  info->CurrentDnsServer = nullptr;
  auto* const tail =
      reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<std::byte*>(info) + sizeof(FIXED_INFO));
  IP_ADDR_STRING* previous = nullptr;
  for (std::size_t i = 0; i < params.dnsServers.size(); ++i) {
    // The chain's pointers point into the caller's buffer, so they hold only as long as the buffer
    // does.
    IP_ADDR_STRING* element = i == 0 ? &info->DnsServerList : new (&tail[i - 1]) IP_ADDR_STRING{};
    CopyText(element->IpAddress.String, params.dnsServers[i]);
    CopyText(element->IpMask.String, "255.255.255.255");
    element->Next = nullptr;
    if (previous != nullptr) previous->Next = element;
    previous = element;
  }
  // With no servers, CurrentDnsServer stays null and DnsServerList stays zeroed.
  if (!params.dnsServers.empty()) info->CurrentDnsServer = &info->DnsServerList;
  return NO_ERROR;
}

}  // namespace os
