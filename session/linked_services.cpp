// The session's and the faces' calls into discovery and the host network, for the program.
#include "session/linked_services.h"

#include "platform/iphlp/helper_session.h"

#include "core/product_table.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "discovery/product_labels.h"
#include "hostnet/adapters.h"
#include "hostnet/arp.h"
#include "hostnet/device_address.h"
#include "hostnet/network_params.h"
#include "hostnet/route_changes.h"
#include "hostnet/routes.h"
#include "platform/iphlp/iphlpapi.h"
#include "platform/iphlp/link_local.h"
#include "platform/net/inet.h"
#include "platform/net/receive_drops.h"

namespace {

// The labels read a record directly; after a Refresh the selection may name
// none yet.
bool Listed(int index) {
  // An index counts as listed only when it lies in [0, count). With three products listed, indexes
  // 0 to 2 pass, and 3 or -1 give the empty text without a read.
  return index >= 0 && index < ProductCount.load(std::memory_order_acquire);
}

}  // namespace

void LinkedMainServices::AttachLists(os::ListView* products, os::ListView* routes,
                                     os::ListView* adapters) {
  ::AttachLists(products, routes, adapters);
}
void LinkedMainServices::ShowIpAddrTable(os::ListView* adapters) {
  ::ShowIpAddrTable(*adapters);
}
int LinkedMainServices::ShowNewIpAddr(os::ListView* adapters, os::DWORD ifIndex,
                                      const std::string& address) {
  // The global takes a C string, and c_str() stays valid only for the length of this call.
  return ::ShowNewIpAddr(*adapters, ifIndex, address.c_str());
}
int LinkedMainServices::AddKXFindAdapter(int index) {
  return ::AddKXFindAdapter(index);
}
int LinkedMainServices::SearchKXFindAdapter(int index) {
  return ::SearchKXFindAdapter(index);
}
void LinkedMainServices::ShowIpForwardTable(os::ListView* routes, int capture) {
  ::ShowIpForwardTable(*routes, capture != 0);
}
int LinkedMainServices::BeginKXFind() {
  // Both baselines are taken before ::BeginKXFind starts the run, so the run's own sends and drops
  // fall after them, and ExplainNotFound measures only those.
  dropsAtRunStart_ = os::ReversePathDropCount();
  sendsAtRunStart_ = os::CurrentSendTally();
  return ::BeginKXFind();
}
void LinkedMainServices::EndKXFind() {
  ::EndKXFind();
}
std::string LinkedMainServices::GetProductMark(int index) {
  if (!Listed(index)) return "";
  // The buffer is zero-filled, so the returned string ends at the first zero byte even when the
  // callee writes fewer than 16 bytes.
  char mark[16] = {};
  ::GetProductMark(index, mark);
  return mark;
}
void LinkedMainServices::DoGetNetworkParams(os::CStatic& text) {
  ::DoGetNetworkParams(text);
}
std::string LinkedMainServices::CheckFirmware(int index) {
  // A null pointer from ::CheckFirmware becomes the empty string, so callers read an empty result
  // as no refusal.
  const char* refusal = ::CheckFirmware(index);
  return refusal ? refusal : "";
}
std::string LinkedMainServices::GetProductName(int index) {
  // This returns the same empty text as GetProductMark for an index that Listed rejects.
  return Listed(index) ? ::GetProductName(index) : "";
}
int LinkedMainServices::DoGetBestRoute(int index) {
  return ::DoGetBestRoute(index);
}
std::string LinkedMainServices::DoGetNextHop(const char* adapterIp, const char* adapterMask) {
  return ::DoGetNextHop(adapterIp, adapterMask);
}
int LinkedMainServices::DoDeleteIpForwardEntry(const char* destination) {
  return ::DoDeleteIpForwardEntry(destination);
}
int LinkedMainServices::IpRoute(const char* destination, const char* mask, const char* gateway,
                                const char* interfaceIp, os::DWORD metric) {
  return ::IpRoute(destination, mask, gateway, interfaceIp, metric);
}
int LinkedMainServices::DoSetIpNetEntry(const char* address, const std::uint8_t* mac,
                                        os::DWORD ifIndex) {
  return ::DoSetIpNetEntry(address, mac, ifIndex);
}
int LinkedMainServices::SendDatagram(std::uint32_t command, const char* ip, const std::uint8_t* mac,
                                     int adapterIndex) {
  return ::SendDatagram(command, ip, mac, adapterIndex);
}

std::string LinkedMainServices::WhyNoSessionWith(int index) {
  // The index must fall inside both the fixed table and the current count. Here it is a plain
  // sequentially consistent load, where Listed uses an acquire load.
  if (index < 0 || index >= MaxProducts || index >= ProductCount.load()) return {};
  const ProductRecord& product = ProductTable[index];
  // A record whose adapter index lies outside the adapter table also yields an empty string, so
  // the table is never read out of range.
  if (product.AdapterIndex < 0 || product.AdapterIndex >= MaxAdapters) return {};
  // The adapter's interface index and the product's address, converted by inet_addr to network
  // order, go to the platform, which gives the reason.
  return os::WhyNoSessionWith(AdapterTable[product.AdapterIndex].IfIndex,
                              os::inet_addr(product.Ip.str().c_str()));
}

os::DeviceAddressKind LinkedMainServices::JudgeDeviceAddress(const char* ip) {
  // The text is converted first. An unparsable string becomes INADDR_NONE, and that value is
  // judged like any other address.
  return ::JudgeDeviceAddress(os::inet_addr(ip));
}
os::DWORD LinkedMainServices::RestoreHostTables() {
  return os::RestoreIpTables();
}
std::string LinkedMainServices::ExplainNotFound() {
  // A request refused on the way out never reached a device; that comes
  // before any guess about replies.
  const std::string refused = os::ExplainRefusedSends(sendsAtRunStart_);
  // A non-empty refusal text is returned on its own, and the drop explanation is never built.
  if (!refused.empty()) return refused;
  // Otherwise the reverse-path drops since the run began are explained, measured from the baseline
  // BeginKXFind stored.
  return os::ExplainDroppedReplies(dropsAtRunStart_);
}
std::vector<os::UnaddressedPort> LinkedMainServices::FindUnaddressedPorts() {
  return os::FindUnaddressedPorts();
}
os::DWORD LinkedMainServices::AddLinkLocalAddress(os::DWORD ifIndex, std::string& address) {
  return os::AddLinkLocalAddress(ifIndex, address);
}
os::NetworkHelperState LinkedMainServices::StartNetworkHelper() {
  return os::StartNetworkHelper();
}
void LinkedMainServices::LaunchNetworkHelper() {
  os::LaunchNetworkHelper();
}
os::NetworkHelperState LinkedMainServices::CurrentNetworkHelperState() {
  return os::CurrentNetworkHelperState();
}
void LinkedMainServices::StopNetworkHelper() {
  os::StopNetworkHelper();
}
os::NetworkHelperState LinkedMainServices::RestartNetworkHelper() {
  return os::RestartNetworkHelper();
}
void LinkedMainServices::SetNetworkHelperEventWake(std::function<void()> wake) {
  // The callback moves through unchanged. Which thread it runs on is left to the platform's
  // helper.
  os::SetNetworkHelperEventWake(std::move(wake));
}
std::vector<os::NetworkHelperEvent> LinkedMainServices::TakeNetworkHelperEvents() {
  return os::TakeNetworkHelperEvents();
}

MainServices& LinkedServices() {
  // A function-local static builds one instance on first use. Its initialisation is thread-safe,
  // and every caller shares it until program exit.
  static LinkedMainServices services;
  return services;
}
