/*
 * Builds the text report of the host's network parameters for a control. A sizing call comes
 * first, then one zeroed buffer kept in NetworkParamsBuffer, then a second call that fills it. One
 * string is composed from the FIXED_INFO fields and set as the control's text at once. Each
 * failure shows a warning box instead.
 */
#include "hostnet/network_params.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/iphlp/iphlpapi.h"
#include "platform/ui/message_box.h"

namespace {

constexpr os::UINT kBoxType = os::MB_OK | os::MB_ICONWARNING;

// Holds the parameters of the last report until the next one or the shut-down.
// Touched by the user-interface thread only.
std::unique_ptr<std::byte[]> NetworkParamsBuffer;

// Known NetBIOS node types get their names. Any other value, 0 included, shows as its decimal
// number, so 3 gives "3".
std::string NodeTypeName(os::UINT type) {
  switch (type) {
    case 1:
      return "Broadcast";
    case 2:
      return "Peer to peer";
    case 4:
      return "Mixed";
    case 8:
      return "Hybrid";
    default:
      return std::to_string(static_cast<int>(type));
  }
}

void ShowCode(const char* format, os::DWORD code) {
  char text[80];
  std::snprintf(text, sizeof text, format, static_cast<int>(code));
  os::AfxMessageBox(text, kBoxType);
}

}  // namespace

void ReleaseNetworkParamsBuffer() {
  NetworkParamsBuffer.reset();
}

int DoGetNetworkParams(os::TextControl& control) {
  os::ULONG size = 0;
  // With no buffer, the call reports the needed size in `size`, and ERROR_BUFFER_OVERFLOW is the
  // expected answer. Any result other than that or success ends the report.
  os::DWORD result = os::GetNetworkParams(nullptr, &size);
  if (result != os::NO_ERROR && result != os::ERROR_BUFFER_OVERFLOW) {
    ShowCode("GetNetworkParams sizing failed with error %d", result);
    return 0;
  }
  // The previous report's buffer is dropped first, so only one buffer of parameters is held at a
  // time.
  NetworkParamsBuffer.reset();
  NetworkParamsBuffer.reset(new (std::nothrow) std::byte[size]());
  if (NetworkParamsBuffer == nullptr) {
    os::AfxMessageBox("Memory allocation error", kBoxType);
    return 0;
  }
  auto* info = reinterpret_cast<os::FIXED_INFO*>(NetworkParamsBuffer.get());
  result = os::GetNetworkParams(size == 0 ? nullptr : info, &size);
  if (result != os::NO_ERROR) {
    ShowCode("GetNetworkParams failed with error %d\n", result);
    return 0;
  }
  std::string text = "Host Name\t\t: ";
  text += info->HostName;
  text += "\r\nDomainName\t\t: ";
  text += info->DomainName;
  text += "\r\nDNS Servers\t\t: ";
  text += info->DnsServerList.IpAddress.String;
  // Each further DNS server goes on its own line, indented under the first.
  for (const os::IP_ADDR_STRING* server = info->DnsServerList.Next; server != nullptr;
       server = server->Next) {
    text += "\r\n                     ";
    text += server->IpAddress.String;
  }
  text += "\r\nNode Type\t\t\t: " + NodeTypeName(info->NodeType);
  text += "\r\nNetBIOS Scope ID\t\t: ";
  text += info->ScopeId;
  text += "\r\nIP Routing Enabled\t\t: ";
  text += info->EnableRouting ? "yes" : "no";
  text += "\r\nWINS Proxy Enabled\t\t: ";
  text += info->EnableProxy ? "yes" : "no";
  text += "\r\nNetBIOS Resolution Uses DNS\t: ";
  text += info->EnableDns ? "yes" : "no";
  control.SetWindowText(text.c_str());
  return 1;
}
