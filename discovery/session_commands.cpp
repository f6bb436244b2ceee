#include "discovery/session_commands.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "hostnet/arp.h"
#include "hostnet/device_address.h"
#include "hostnet/route_changes.h"
#include "platform/kernel/cancellation.h"
#include "platform/kernel/version.h"
#include "platform/net/inet.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_window.h"

namespace {

constexpr int NotForUs = 200;
constexpr const char* HostMask = "255.255.255.255";

// A replaced receiver, or one whose window has begun to shut down, acts no more.
bool Halted() {
  return os::CurrentThreadCancelled() || SessionCommandsStopped.load() != 0;
}

// Synchronous: the receiver goes on once the window's handler has returned. A
// cancelled receiver sends nothing more.
void Tell(os::UINT message) {
  if (os::CurrentThreadCancelled()) return;
  if (os::MessageWindow* window = os::AfxGetMainWnd()) window->SendMessage(message, 0, 0);
}

// The device's decision, for the session it still has: once the window has
// ended the session (idle), a late answer changes nothing.
bool Decide(std::int32_t decided) {
  std::int32_t state = SessionState.load();
  while (state != SessionIdle) {
    if (SessionState.compare_exchange_weak(state, decided)) return true;
  }
  return false;
}

// An address a device may move to. The device's word alone decides where the
// host route goes, so an address that would steer other traffic to the device
// (the PC's own, a subnet's network or broadcast address, a route's gateway,
// loopback, multicast, "this network") is acknowledged but not followed.
bool AcceptableNewAddress(std::uint32_t address) {
  return JudgeDeviceAddress(address) == os::DeviceAddressKind::Usable;
}

// Current systems reach the product through an on-link host route (the route
// command's "add <ip> mask 255.255.255.255 <adapter>"), older ones through
// NextHop plus a static neighbour entry.
bool OnLinkSession() {
  return (os::GetVersion() & 0xFF) >= 6;
}

// The product record and list row that show the device, if a Refresh has
// listed it again; a row that now shows another device keeps its text.
void ShowNewAddress(const std::uint8_t* mac, const char* ip) {
  const int count = ProductCount.load(std::memory_order_acquire);
  for (int row = 0; row < count && row < MaxProducts; ++row) {
    ProductRecord& product = ProductTable[row];
    if (!std::equal(product.Mac, product.Mac + 6, mac)) continue;
    product.Ip.Set(ip);
    if (os::ListView* list = ProductsListView; list != nullptr && !Halted()) {
      list->SetItemText(row, 3, ip);
    }
    return;
  }
}

// A command changes the host only while its device is still pinned, holding it
// so: the end of a session un-pins before it puts the host back, so no change
// lands after the restore. The failures' boxes wait until the device is
// released: the GUI thread may be waiting to un-pin it.
template <typename Change>
bool ChangeHostWhilePinned(const std::uint8_t* mac, Change change) {
  os::HeldMessageBoxes held;
  return SessionDevice.WhilePinned(mac, [&](SessionDeviceRecord& device) {
    if (!Halted()) change(device);
  });
}

void MoveToNewAddress(const SessionDeviceRecord& session, const AdapterRecord& adapter,
                      std::uint32_t address) {
  if (!AcceptableNewAddress(address) || Halted()) return;
  const std::string newIp = os::inet_ntoa(address);
  bool moved = false;
  ChangeHostWhilePinned(session.Mac, [&](SessionDeviceRecord& device) {
    // A moved product keeps the kind of route its session was opened with: a
    // route through NextHop without the neighbour entry would lead nowhere.
    // The new route comes first and the device moves only once it stands:
    // an announcement the host refuses (one that did not come from the
    // device itself) leaves the session where it was, and the session is
    // never without a route.
    const std::string gateway = OnLinkSession() ? adapter.AdapterIp : NextHop.str();
    if (IpRoute(newIp.c_str(), HostMask, gateway.c_str(), adapter.AdapterIp, 1) == 0) return;
    const std::string oldIp = device.Ip;
    std::snprintf(device.Ip, sizeof device.Ip, "%s", newIp.c_str());
    moved = true;
    if (!Halted()) DoDeleteIpForwardEntry(oldIp.c_str());
  });
  // The list is the GUI thread's: written once the device is released.
  if (moved) ShowNewAddress(session.Mac, newIp.c_str());
}

void RenewNeighbour(const SessionDeviceRecord& session, const AdapterRecord& adapter) {
  ChangeHostWhilePinned(session.Mac, [&](SessionDeviceRecord& device) {
    if (OnLinkSession()) {
      // The host route leads straight to the device, so an entry for NextHop
      // (on a normal LAN the router's) would reach nothing but the PC's other
      // traffic. A learnt entry for the device's own address goes, so the
      // host asks for it afresh; an entry someone made on purpose stays.
      DoDeleteDynamicIpNetEntry(device.Ip, adapter.IfIndex);
      return;
    }
    const std::string nextHop = NextHop.str();
    DoDeleteIpNetEntry(nextHop.c_str(), adapter.IfIndex);
    if (Halted()) return;
    DoSetIpNetEntry(nextHop.c_str(), device.Mac, adapter.IfIndex);
  });
}

}  // namespace

int HandleSessionCommand(const std::uint8_t* buffer) {
  const DatagramReader datagram(std::span<const std::uint8_t>(buffer, DatagramSize));
  if (!datagram.IsDeviceDatagram()) return NotForUs;

  // Only the session's own device commands, wherever a Refresh has put its row.
  const std::optional<SessionDeviceRecord> pinned = SessionDevice.Get();
  if (!pinned) return NotForUs;
  const SessionDeviceRecord& device = *pinned;
  if (device.AdapterIndex < 0 || device.AdapterIndex >= MaxAdapters) return NotForUs;
  const AdapterRecord& adapter = AdapterTable[device.AdapterIndex];

  const MacAddress sender = datagram.Mac(datagram_offset::SrcMac);
  if (!std::equal(sender.begin(), sender.end(), device.Mac)) return NotForUs;
  const MacAddress addressee = datagram.Mac(datagram_offset::DstMac);
  if (!std::equal(addressee.begin(), addressee.end(), adapter.AdapterMac)) return NotForUs;

  const std::uint32_t type = datagram.Command();
  if (Halted()) return static_cast<int>(type);
  switch (type) {
    case AddressChanged: {
      SendDatagram(AddressChangeAck, device.Ip, device.Mac, device.AdapterIndex);
      const std::uint32_t address = datagram.Address(datagram_offset::DeviceIp);
      if (address != os::inet_addr(device.Ip)) MoveToNewAddress(device, adapter, address);
      break;
    }
    case SessionAccepted:
      // Stored before the window is told, so its handler sees the new state.
      if (Decide(SessionAcceptedState)) Tell(WM_SESSION_ACCEPTED);
      break;
    case SessionDenied:
      if (Decide(SessionDeniedState)) Tell(WM_SESSION_DENIED);
      break;
    case RefreshArp:
      RenewNeighbour(device, adapter);
      break;
    case SessionClose:
      // Posted: the close runs on the GUI thread and stops this receiver.
      if (os::MessageWindow* window = os::AfxGetMainWnd()) window->PostMessage(os::WM_CLOSE, 0, 0);
      break;
    case SessionNotice63:
      Tell(WM_SESSION_NOTICE);
      break;
    default:
      // 62 and every other type: nothing to do.
      break;
  }
  return static_cast<int>(type);
}
