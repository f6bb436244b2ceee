// The calls that follow ports coming and going, for the program.
#include <mutex>

#include "discovery/adapter_search.h"
#include "hostnet/adapters.h"
#include "session/linked_services.h"

bool LinkedMainServices::StartPortWatch(std::function<void()> wake) {
  return os::StartPortWatch(std::move(wake));
}
std::vector<os::PortEvent> LinkedMainServices::TakePortEvents() {
  return os::TakePortEvents();
}
void LinkedMainServices::StopPortWatch() {
  os::StopPortWatch();
}
// The record changes under the sockets' lock: the receiver reads a record
// when it sends from it.
int LinkedMainServices::ShowChangedIpAddr(os::ListView* adapters, int index, os::DWORD ifIndex,
                                          const std::string& address) {
  std::lock_guard lock(AdapterSocketsLock());
  return ::ShowChangedIpAddr(*adapters, index, ifIndex, address.c_str());
}
void LinkedMainServices::ShowLostIpAddr(os::ListView* adapters, int index, const std::string& mark,
                                        const std::string& earlierMark) {
  std::lock_guard lock(AdapterSocketsLock());
  ::ShowLostIpAddr(*adapters, index, mark, earlierMark);
}
int LinkedMainServices::DropKXFindAdapter(int index) {
  return ::DropKXFindAdapter(index);
}
int LinkedMainServices::ReopenKXFindAdapter(int index) {
  return ::ReopenKXFindAdapter(index);
}
