/*
 * Closes and reopens the per-adapter discovery sockets, putting each one into AdapterSockets or
 * taking it out only under AdapterSocketsLock.
 */
#include "discovery/adapter_search.h"

#include <atomic>
#include <cstdint>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "platform/kernel/clock.h"
#include "platform/net/inet.h"

namespace {

bool ValidAdapter(int index) {
  return index >= 0 && index < MaxAdapters;
}

}  // namespace

std::recursive_mutex& AdapterSocketsLock() {
  static std::recursive_mutex lock;
  return lock;
}

int DropKXFindAdapter(int index) {
  if (!ValidAdapter(index)) return 0;
  os::SOCKET socket = 0;
  {
    std::lock_guard lock(AdapterSocketsLock());
    socket = AdapterSockets[index];
    AdapterSockets[index] = 0;
  }
  // Nobody reads it from the array any more, and nobody holds it outside the lock.
  if (socket == 0) return 0;
  os::closesocket(socket);
  return 1;
}

int ReopenKXFindAdapter(int index) {
  if (!ValidAdapter(index)) return 0;
  // A record at or past AdapterCount is not counted yet, so it goes to AddKXFindAdapter. Before
  // the first BeginKXFind the count is 0.
  if (index >= AdapterCount.load()) return AddKXFindAdapter(index);
  DropKXFindAdapter(index);
  const char* ip = AdapterTable[index].AdapterIp;
  if (os::inet_addr(ip) == os::INADDR_ANY) return 1;
  // The socket is made outside the lock. A result of 0 means creation failed, and then the call
  // returns 0.
  const os::SOCKET socket = CreateUdpSocket(ip, DevicePort);
  std::lock_guard lock(AdapterSocketsLock());
  AdapterSockets[index] = socket;
  return socket != 0 ? 1 : 0;
}
