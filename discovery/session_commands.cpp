#include "discovery/session_commands.h"

#include <algorithm>
#include <span>
#include <string>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "hostnet/arp.h"
#include "hostnet/route_changes.h"
#include "platform/kernel/cancellation.h"
#include "platform/kernel/version.h"
#include "platform/net/inet.h"
#include "platform/ui/message_window.h"

namespace {

constexpr int NotForUs = 200;
constexpr const char* HostMask = "255.255.255.255";

bool Cancelled() {
  return os::CurrentThreadCancelled();
}

// Synchronous: the receiver goes on once the window's handler has returned. A
// cancelled receiver sends nothing more.
void Tell(os::UINT message) {
  if (Cancelled()) return;
  if (os::MessageWindow* window = os::AfxGetMainWnd()) window->SendMessage(message, 0, 0);
}

// An address a device may move to. The device's word alone decides where the
// host route goes, so an address that would steer other traffic to the device
// (our own addresses, loopback, broadcast, multicast, "this network") is
// acknowledged but not followed.
bool AcceptableNewAddress(std::uint32_t address) {
  const std::uint32_t host = os::ntohl(address);
  const std::uint32_t first = host >> 24;
  if (host == 0 || host == 0xFFFFFFFFu || first == 0 || first == 127 || first >= 224) return false;
  for (int i = 0; i < MaxAdapters; ++i) {
    if (os::inet_addr(AdapterTable[i].AdapterIp) == address) return false;
  }
  return true;
}

// Current systems reach the product through an on-link host route (the route
// command's "add <ip> mask 255.255.255.255 <adapter>"), older ones through
// NextHop plus a static neighbour entry. A moved product keeps the kind of
// route its session was opened with: a route through NextHop without the
// neighbour entry would lead nowhere.
const char* NewRouteGateway(const AdapterRecord& adapter, const std::string& nextHop,
                            std::string& storage) {
  const os::DWORD major = os::GetVersion() & 0xFF;
  storage = major >= 6 ? adapter.AdapterIp : nextHop;
  return storage.c_str();
}

void MoveToNewAddress(ProductRecord& product, const AdapterRecord& adapter, int row,
                      std::uint32_t address) {
  if (!AcceptableNewAddress(address) || Cancelled()) return;
  const std::string oldIp = product.Ip.str();
  DoDeleteIpForwardEntry(oldIp.c_str());
  if (Cancelled()) return;
  const std::string newIp = os::inet_ntoa(address);
  product.Ip.Set(newIp.c_str());
  if (os::ListView* list = ProductsListView; list != nullptr && !Cancelled()) {
    list->SetItemText(row, 3, newIp.c_str());
  }
  if (Cancelled()) return;
  std::string gateway;
  IpRoute(newIp.c_str(), HostMask, NewRouteGateway(adapter, NextHop.str(), gateway),
          adapter.AdapterIp, 1);
}

}  // namespace

int HandleSessionCommand(const std::uint8_t* buffer) {
  const DatagramReader datagram(std::span<const std::uint8_t>(buffer, DatagramSize));
  if (!datagram.IsDeviceDatagram()) return NotForUs;

  // After a Refresh the selection may name no record yet; a zeroed record
  // would take any sender with an all-zero MAC for the product.
  const int selected = SelectedIndex.load();
  if (selected < 0 || selected >= ProductCount.load(std::memory_order_acquire)) return NotForUs;
  ProductRecord& product = ProductTable[selected];
  if (product.AdapterIndex < 0 || product.AdapterIndex >= MaxAdapters) return NotForUs;
  const AdapterRecord& adapter = AdapterTable[product.AdapterIndex];

  const MacAddress sender = datagram.Mac(datagram_offset::SrcMac);
  if (!std::equal(sender.begin(), sender.end(), product.Mac)) return NotForUs;
  const MacAddress addressee = datagram.Mac(datagram_offset::DstMac);
  if (!std::equal(addressee.begin(), addressee.end(), adapter.AdapterMac)) return NotForUs;

  const std::uint32_t type = datagram.Command();
  if (Cancelled()) return static_cast<int>(type);
  switch (type) {
    case AddressChanged: {
      SendDatagram(AddressChangeAck, product.Ip.Get().data(), product.Mac, product.AdapterIndex);
      const std::uint32_t address = datagram.Address(datagram_offset::DeviceIp);
      if (address != os::inet_addr(product.Ip.Get().data())) {
        MoveToNewAddress(product, adapter, selected, address);
      }
      break;
    }
    case SessionAccepted:
      // Stored before the window is told, so its handler sees the new state.
      SessionState.store(SessionAcceptedState);
      Tell(WM_SESSION_ACCEPTED);
      break;
    case SessionDenied:
      SessionState.store(SessionDeniedState);
      Tell(WM_SESSION_DENIED);
      break;
    case RefreshArp: {
      const std::string nextHop = NextHop.str();
      DoDeleteIpNetEntry(nextHop.c_str(), adapter.IfIndex);
      if (Cancelled()) break;
      DoSetIpNetEntry(nextHop.c_str(), product.Mac, adapter.IfIndex);
      break;
    }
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
