#include "discovery/endpoints.h"

#include "core/session_state.h"
#include "discovery/adapter_search.h"
#include "discovery/datagram.h"
#include "platform/kernel/cancellation.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"

os::SOCKET AdapterSockets[MaxAdapters] = {};

namespace {

const std::uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool ValidAdapter(int index) {
  return index >= 0 && index < MaxAdapters;
}

void SetOption(os::SOCKET s, int option) {
  const int on = 1;
  os::setsockopt(s, os::SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

os::SOCKET CreateUdpSocket(const char* ip, std::uint16_t port) {
  const os::SOCKET s = os::socket(os::AF_INET, os::SOCK_DGRAM, 0);
  if (s == os::INVALID_SOCKET) {
    os::AfxMessageBox("Create socket error", os::MB_OK | os::MB_ICONWARNING);
    return 0;
  }
  os::ULONG nonBlocking = 1;
  os::ioctlsocket(s, os::FIONBIO, &nonBlocking);
  // Linux refuses a send to a broadcast address without SO_BROADCAST; two
  // adapters and the broadcast catcher share port 7778.
  SetOption(s, os::SO_BROADCAST);
  SetOption(s, os::SO_REUSEADDR);

  os::SOCKADDR_IN local{};
  local.sin_family = os::AF_INET;
  local.sin_port = os::htons(port);
  local.sin_addr.s_addr = os::inet_addr(ip);
  if (os::bind(s, &local, sizeof local) == os::SOCKET_ERROR) {
    os::closesocket(s);
    os::AfxMessageBox("Socket Bind Error", os::MB_OK | os::MB_ICONWARNING);
    return 0;
  }
  return s;
}

bool OpenAdapterSockets() {
  for (auto& entry : AdapterSockets) entry = 0;
  const int count = AdapterCount.load();
  for (int i = 0; i < count && i < MaxAdapters; ++i) {
    const char* ip = AdapterTable[i].AdapterIp;
    if (os::inet_addr(ip) != os::INADDR_ANY) AdapterSockets[i] = CreateUdpSocket(ip, DevicePort);
  }
  return true;
}

void CloseAdapterSockets() {
  const int count = AdapterCount.load();
  for (int i = 0; i < count && i < MaxAdapters; ++i) {
    if (AdapterSockets[i] == 0) continue;
    os::closesocket(AdapterSockets[i]);
    // The number of a closed descriptor is soon given to another one; a later
    // send must find no socket rather than someone else's.
    AdapterSockets[i] = 0;
  }
}

int SendUdp(os::SOCKET socket, const std::uint8_t* buffer, int length, const char* ip) {
  if (socket <= 0) return 0;
  // A replaced receiver sends nothing more.
  if (os::CurrentThreadCancelled()) return 0;
  os::SOCKADDR_IN to{};
  to.sin_family = os::AF_INET;
  to.sin_port = os::htons(DevicePort);
  to.sin_addr.s_addr = os::inet_addr(ip);
  return os::sendto(socket, reinterpret_cast<const char*>(buffer), length, 0, &to, sizeof to);
}

int SendDatagram(std::uint32_t command, const char* dstIp, const std::uint8_t* dstMac,
                 int adapterIndex) {
  if (!ValidAdapter(adapterIndex)) return 0;
  // The record and its socket as one: a port that goes away meanwhile has
  // its socket closed after this send, never during it.
  std::lock_guard lock(AdapterSocketsLock());
  const AdapterRecord& adapter = AdapterTable[adapterIndex];
  // A value of its own per call: two threads may send at once.
  const Datagram d = BuildDatagram(command, dstIp, dstMac, adapter.AdapterIp, adapter.AdapterMac,
                                   NextHop.Get().data());
  return SendUdp(AdapterSockets[adapterIndex], d.data(), static_cast<int>(d.size()), dstIp);
}

int SendKXFind(int adapterIndex) {
  if (!ValidAdapter(adapterIndex)) return 0;
  std::lock_guard lock(AdapterSocketsLock());
  if (AdapterSockets[adapterIndex] == 0) return 0;
  const AdapterRecord& adapter = AdapterTable[adapterIndex];
  const std::uint32_t address = os::ntohl(os::inet_addr(adapter.AdapterIp));
  const std::uint32_t mask = os::ntohl(os::inet_addr(adapter.AdapterMask));
  const std::uint32_t broadcast = os::htonl(DirectedBroadcast(address, mask));
  // inet_ntoa's buffer is per thread; copy before anything else converts.
  char text[AddressTextSize] = {};
  const char* converted = os::inet_ntoa(broadcast);
  for (std::size_t i = 0; i + 1 < sizeof text && converted[i] != '\0'; ++i) text[i] = converted[i];
  return SendDatagram(FindRequest, text, kBroadcastMac, adapterIndex);
}
