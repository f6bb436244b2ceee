// Fuzz target: a session device's commands (address change with its
// acknowledgement and route move, ARP refresh, decisions, close, notices) as
// the receiver hands them over, on the fake host.
//
// Every input starts from a world built afresh (tables, session, fake host,
// window, message boxes, system version, clock), so no input depends on the
// ones before it. The adapters have no sockets: an acknowledgement is built
// but has nowhere to go, and nothing leaves the process. Nothing waits: the
// clock is a fake one that only counts.
//
// Besides crashes, the target checks after each datagram what a device may
// and may not do to the host and the window; a breach stops the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/discovery_reply.h"
#include "discovery/endpoints.h"
#include "discovery/kx_find.h"
#include "discovery/receiver.h"
#include "discovery/session_commands.h"
#include "fuzz/session_fuzz_input.h"
#include "platform/iphlp/backend.h"
#include "platform/iphlp/fake/fake_ip_helper.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/version.h"
#include "platform/net/inet.h"
#include "platform/ui/memory_list_view.h"
#include "platform/ui/memory_window.h"
#include "platform/ui/message_box.h"

namespace {

using namespace session_fuzz;

[[noreturn]] void Breach(const char* what) {
  std::fprintf(stderr, "session commands fuzz: %s\n", what);
  __builtin_trap();
}

void Require(bool holds, const char* what) {
  if (!holds) Breach(what);
}

// Discovery keeps pointers to its lists, so they live as long as the process.
os::MemoryListView& ProductList() {
  static os::MemoryListView list;
  return list;
}
os::MemoryListView& RouteList() {
  static os::MemoryListView list;
  return list;
}
os::MemoryListView& AdapterList() {
  static os::MemoryListView list;
  return list;
}

std::int32_t ChosenAdapter(const Scenario& s) {
  return AdapterChoices[s.host & AdapterChoiceMask];
}

bool RealAdapter(std::int32_t index) {
  return index == 0 || index == 1;
}

bool OnLinkPath(const Scenario& s) {
  return (s.session & OlderSystem) == 0;
}

std::string DeviceIp(const Scenario& s) {
  const std::int32_t a = ChosenAdapter(s);
  if ((s.host & DeviceOnAdapterSubnet) != 0 && RealAdapter(a)) return OnSubnetDeviceIp[a];
  return RemoteDeviceIp;
}

// As the session chose it: the device itself on its adapter's subnet, else
// the subnet's first host.
std::string ChosenNextHop(const Scenario& s) {
  const std::int32_t a = ChosenAdapter(s);
  if (!RealAdapter(a)) return Router;
  if ((s.host & DeviceOnAdapterSubnet) != 0) return OnSubnetDeviceIp[a];
  return SubnetNextHop[a];
}

std::vector<os::BYTE> Bytes(const MacAddress& mac) {
  return {mac.begin(), mac.end()};
}

void ResetProcessState() {
  ResetAdapterTable();
  ClearProductTable();
  ResetSessionState();
  // Forgets the lists and sets every adapter socket to 0: no socket, no send.
  ResetDiscoveryForTesting();
  ProductList().DeleteAllItems();
  RouteList().DeleteAllItems();
  AdapterList().DeleteAllItems();
  AttachLists(&ProductList(), &RouteList(), &AdapterList());
  os::ClearLastErrorDetail();
}

void FillAdapters() {
  for (int i = 0; i < 2; ++i) {
    AdapterRecord& adapter = AdapterTable[i];
    std::snprintf(adapter.AdapterIp, AddressTextSize, "%s", AdapterIp[i]);
    std::snprintf(adapter.AdapterMask, AddressTextSize, "%s", AdapterMask[i]);
    std::memcpy(adapter.AdapterMac, AdapterMac[i].data(), 6);
    adapter.IfIndex = IfIndex[i];
    AdapterList().InsertItem(i, AdapterIp[i]);
  }
  AdapterCount = 2;
}

void FillProduct(ProductRecord& p, const char* ip, const MacAddress& mac, std::int32_t adapter) {
  p.Version = 3;
  std::snprintf(p.ProductModel, sizeof p.ProductModel, "KX-100");
  std::snprintf(p.SystemName, sizeof p.SystemName, "lab-device");
  p.Ip.Set(ip);
  std::memcpy(p.Mac, mac.data(), 6);
  p.AdapterIndex = adapter;
  std::snprintf(p.UrlScheme, sizeof p.UrlScheme, "http://");
}

void AddRow(const char* ip, const MacAddress& mac, std::int32_t adapter) {
  const int n = ProductCount.load();
  FillProduct(ProductTable[n], ip, mac, adapter);
  ProductCount = n + 1;
  ProductList().InsertItem(n, "KX-100");
  ProductList().SetItemText(n, 1, "lab-device");
  ProductList().SetItemText(n, 3, ip);
}

void FillSession(const Scenario& s) {
  const std::int32_t adapter = ChosenAdapter(s);
  const std::string device = DeviceIp(s);
  switch (s.session >> RowsShift) {
    case DeviceRow:
      AddRow(device.c_str(), DeviceMac, adapter);
      break;
    case OtherThenDevice:
      // A Refresh has put another device first.
      AddRow(OtherDeviceIp, OtherMac, adapter);
      AddRow(device.c_str(), DeviceMac, adapter);
      break;
    case OtherRow:
      AddRow(OtherDeviceIp, OtherMac, adapter);
      break;
    default:
      break;
  }
  if ((s.session & Pinned) != 0) {
    ProductRecord pinned;
    FillProduct(pinned, device.c_str(), DeviceMac, adapter);
    SessionDevice.Pin(pinned);
  }
  NextHop.Set(ChosenNextHop(s).c_str());
  SessionState = s.session & StateMask;
  SessionCommandsStopped = (s.session & CommandsStopped) != 0 ? 1 : 0;
}

// The PC's two interfaces, their connected routes, a route to another site,
// and what the session already made: its host route and, on the next-hop
// path, the next hop's entry for the device.
void BuildHost(os::FakeIpHelper& host, const Scenario& s) {
  for (int i = 0; i < 2; ++i) {
    host.AddInterface(IfIndex[i], i == 0 ? "tv-pc0" : "tv-pc1", Bytes(AdapterMac[i]));
    host.AddAddress(IfIndex[i], AdapterIp[i], AdapterMask[i]);
  }
  host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", IfIndex[0], 100);
  host.AddRoute("169.254.0.0", "255.255.0.0", "0.0.0.0", IfIndex[1], 1000);
  host.AddRoute("172.16.0.0", "255.255.0.0", SiteRouter, IfIndex[0], 100);
  if ((s.host & DefaultRoute) != 0) host.AddRoute("0.0.0.0", "0.0.0.0", Router, IfIndex[0], 100);

  const std::int32_t a = ChosenAdapter(s);
  const std::string device = DeviceIp(s);
  const std::string nextHop = ChosenNextHop(s);
  const bool sessionMadeChanges =
      (s.session & StateMask) != SessionIdle && (s.session & Pinned) != 0 && RealAdapter(a);
  bool routerEntryIsTheSessions = false;
  if (sessionMadeChanges) {
    if (OnLinkPath(s) || nextHop == device) {
      host.AddRoute(device.c_str(), "255.255.255.255", "0.0.0.0", IfIndex[a], 1);
    } else {
      host.AddRoute(device.c_str(), "255.255.255.255", nextHop.c_str(), IfIndex[a], 1);
      host.AddNeighbour(IfIndex[a], nextHop.c_str(), Bytes(DeviceMac), os::MIB_IPNET_TYPE_STATIC);
      routerEntryIsTheSessions = nextHop == Router;
    }
  }
  if ((s.host & NeighbourEntries) != 0) {
    // The administrator's entry for the router, and one the host learnt for the device.
    if (!routerEntryIsTheSessions) {
      host.AddNeighbour(IfIndex[0], Router, Bytes(RouterMac), os::MIB_IPNET_TYPE_STATIC);
    }
    if (RealAdapter(a)) {
      host.AddNeighbour(IfIndex[a], device.c_str(), Bytes(DeviceMac), os::MIB_IPNET_TYPE_DYNAMIC);
    }
  }
}

bool FaultsRouteReads(const Scenario& s) {
  return (s.fault & FaultCallMask) == 1 + static_cast<int>(os::IpHelperCall::GetIpForwardTable);
}

bool HasFault(const Scenario& s) {
  const int call = s.fault & FaultCallMask;
  return call >= 1 && call <= 1 + static_cast<int>(os::IpHelperCall::GetNetworkParams);
}

void InjectFault(os::FakeIpHelper& host, const Scenario& s) {
  if (!HasFault(s)) return;
  const auto call = static_cast<os::IpHelperCall>((s.fault & FaultCallMask) - 1);
  const os::DWORD code =
      (s.fault & FaultNotFound) != 0 ? os::ERROR_NOT_FOUND : os::ERROR_ACCESS_DENIED;
  switch ((s.fault >> FaultTimesShift) & 3) {
    case 0:
      host.FailAlways(call, code);
      break;
    case 1:
      host.FailNext(call, code);
      break;
    case 2:
      host.FailNext(call, code, 1, 1);
      break;
    default:
      host.FailNext(call, code, 2);
      break;
  }
}

// Everything a datagram may change, in one place. Members are declared in the
// order they must be installed and are removed in reverse.
struct World {
  explicit World(const Scenario& s)
      : main((s.session & NoMainWindow) != 0 ? nullptr : &window),
        version((s.session & OlderSystem) != 0 ? 5 : 10) {
    ResetProcessState();
    FillAdapters();
    BuildHost(host, s);
    FillSession(s);
    InjectFault(host, s);
  }

  os::FakeIpHelper host;
  os::ScopedIpHelperBackend useHost{host};
  os::RecordingMessageBoxes boxes;
  os::MemoryWindow window;
  os::ScopedMainWindow main;
  os::ScopedVersion version;
  os::FakeClock clock;
  os::ScopedClock useClock{&clock};
};

// The receiver's handling of one datagram, step for step (its own is private
// to its thread): the reply handler first; what that does not take is a
// session command, acted on only while a session runs and until the
// shut-down stops the commands.
void DispatchAsTheReceiverDoes(std::span<const std::uint8_t> buffer, int adapter) {
  const int code = HandleDiscoveryReply(buffer, adapter);
  switch (code) {
    case ReplyIgnored:
    case ReplyKnownProduct:
      break;
    case ReplyNewProduct:
      if (os::MessageWindow* window = os::AfxGetMainWnd()) {
        window->SendMessage(WM_DISCOVERY_RESULT,
                            static_cast<os::WPARAM>(ProductList().GetItemCount()), 0);
      }
      break;
    default:
      if (SessionState.load() != SessionIdle && SessionCommandsStopped.load() == 0) {
        HandleSessionCommand(buffer.data());
      }
      break;
  }
}

// What the checks compare, taken before and after each datagram.
struct Snapshot {
  std::int32_t state;
  std::optional<SessionDeviceRecord> device;
  std::vector<os::MIB_IPFORWARDROW> routes;
  std::vector<os::MIB_IPNETROW> neighbours;
  std::size_t messages;
  std::size_t boxes;
  std::size_t routeAttempts;
  int tableChanges;

  static Snapshot Take(World& w) {
    const auto count = [&w](os::IpHelperCall call) { return w.host.CallCount(call); };
    return {SessionState.load(),
            SessionDevice.Get(),
            w.host.Routes(),
            w.host.Neighbours(),
            w.window.Messages().size(),
            w.boxes.Shown().size(),
            w.host.SetRouteAttempts().size(),
            count(os::IpHelperCall::SetIpForwardEntry) +
                count(os::IpHelperCall::DeleteIpForwardEntry) +
                count(os::IpHelperCall::SetIpNetEntry) + count(os::IpHelperCall::DeleteIpNetEntry)};
  }
};

bool SameRoute(const os::MIB_IPFORWARDROW& a, const os::MIB_IPFORWARDROW& b) {
  return a.dwForwardDest == b.dwForwardDest && a.dwForwardMask == b.dwForwardMask &&
         a.dwForwardNextHop == b.dwForwardNextHop && a.dwForwardIfIndex == b.dwForwardIfIndex &&
         a.dwForwardMetric1 == b.dwForwardMetric1;
}

bool SameNeighbour(const os::MIB_IPNETROW& a, const os::MIB_IPNETROW& b) {
  return a.dwIndex == b.dwIndex && a.dwAddr == b.dwAddr && a.dwType == b.dwType &&
         std::equal(a.bPhysAddr, a.bPhysAddr + 6, b.bPhysAddr);
}

template <typename Row, typename Same>
bool Holds(const std::vector<Row>& rows, const Row& row, Same same) {
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return same(r, row); });
}

// The design's list of addresses a device's word must not route to: they
// would take traffic meant for the PC, a whole subnet or a gateway. The
// gateways are known only while the route table can be read.
bool WouldCaptureOtherTraffic(std::uint32_t address, const Snapshot& before, bool gatewaysKnown) {
  const std::uint32_t host = os::ntohl(address);
  if (host == 0xFFFFFFFFu || (host >> 24) == 0 || (host >> 24) == 127 || (host >> 28) >= 0xE) {
    return true;
  }
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t own = os::ntohl(os::inet_addr(AdapterIp[i]));
    const std::uint32_t mask = os::ntohl(os::inet_addr(AdapterMask[i]));
    if (host == own || host == (own & mask) || host == ((own & mask) | ~mask)) return true;
  }
  if (!gatewaysKnown) return false;
  return std::any_of(before.routes.begin(), before.routes.end(),
                     [&](const os::MIB_IPFORWARDROW& r) { return r.dwForwardNextHop == address; });
}

// The datagram's sender is the pinned device and it is addressed to the
// device's adapter: the only datagrams that may command.
bool FromThePinnedDevice(const DatagramReader& d, const Snapshot& before) {
  if (!before.device) return false;
  const SessionDeviceRecord& device = *before.device;
  if (device.AdapterIndex < 0 || device.AdapterIndex >= MaxAdapters) return false;
  const MacAddress sender = d.Mac(datagram_offset::SrcMac);
  const MacAddress addressee = d.Mac(datagram_offset::DstMac);
  return std::equal(sender.begin(), sender.end(), device.Mac) &&
         std::equal(addressee.begin(), addressee.end(),
                    AdapterTable[device.AdapterIndex].AdapterMac);
}

bool IsDiscoveryType(std::uint32_t type) {
  return type == FindRequest || type == FindReply || type == ReplyIgnored ||
         type == ReplyNewProduct || type == ReplyKnownProduct;
}

void CheckUnheeded(World& w, const Snapshot& before, const Snapshot& after) {
  Require(after.state == before.state, "a datagram that may not command changed the state");
  Require(after.tableChanges == before.tableChanges,
          "a datagram that may not command changed the host");
  Require(after.device.has_value() == before.device.has_value() &&
              (!after.device || std::strcmp(after.device->Ip, before.device->Ip) == 0),
          "a datagram that may not command moved the device");
  const auto messages = w.window.Messages();
  for (std::size_t i = before.messages; i < messages.size(); ++i) {
    Require(messages[i].message == WM_DISCOVERY_RESULT && !messages[i].posted,
            "a datagram that may not command reached the window");
  }
}

void CheckWindow(World& w, const Scenario& s, std::uint32_t type, const Snapshot& before) {
  std::vector<os::RecordedMessage> expected;
  if ((s.session & NoMainWindow) == 0) {
    if (type == SessionAccepted) expected = {{WM_SESSION_ACCEPTED, 0, 0, false}};
    if (type == SessionDenied) expected = {{WM_SESSION_DENIED, 0, 0, false}};
    if (type == SessionNotice63) expected = {{WM_SESSION_NOTICE, 0, 0, false}};
    if (type == SessionClose) expected = {{os::WM_CLOSE, 0, 0, true}};
  }
  const auto messages = w.window.Messages();
  const std::vector<os::RecordedMessage> got(messages.begin() + before.messages, messages.end());
  Require(got == expected, "the window heard other than the command asked");

  std::int32_t state = before.state;
  if (type == SessionAccepted) state = SessionAcceptedState;
  if (type == SessionDenied) state = SessionDeniedState;
  Require(SessionState.load() == state, "the state is not the one the command decides");
}

void CheckAddressChange(World& w, const Scenario& s, const DatagramReader& d,
                        const Snapshot& before, const Snapshot& after) {
  const SessionDeviceRecord& device = *before.device;
  const std::uint32_t oldAddress = os::inet_addr(device.Ip);
  const std::uint32_t newAddress = d.Address(datagram_offset::DeviceIp);
  if (newAddress == oldAddress ||
      WouldCaptureOtherTraffic(newAddress, before, !FaultsRouteReads(s))) {
    Require(after.tableChanges == before.tableChanges,
            "an address change not followed changed the host");
    Require(std::strcmp(after.device->Ip, device.Ip) == 0,
            "an address change not followed moved the device");
    return;
  }
  const std::string newIp = os::inet_ntoa(newAddress);
  Require(after.device.has_value(), "the session lost its device");
  // The device moves only once its new route stands: a move the host
  // refuses leaves the session where it was.
  if (newIp != after.device->Ip) {
    Require(std::strcmp(after.device->Ip, device.Ip) == 0,
            "a move that did not happen changed the device's address");
    Require(HasFault(s) || !RealAdapter(device.AdapterIndex), "the device was not moved");
  } else {
    Require(std::any_of(after.routes.begin(), after.routes.end(),
                        [&](const os::MIB_IPFORWARDROW& r) {
                          return r.dwForwardDest == newAddress && r.dwForwardMask == 0xFFFFFFFFu;
                        }),
            "the device moved before its new route stood");
    for (int row = 0; row < ProductCount.load(); ++row) {
      if (!std::equal(DeviceMac.begin(), DeviceMac.end(), ProductTable[row].Mac)) continue;
      Require(ProductTable[row].Ip.str() == newIp && ProductList().GetItemText(row, 3) == newIp,
              "the device's row does not show its new address");
    }
  }
  // The host route follows the kind the session was opened with.
  const AdapterRecord& adapter = AdapterTable[device.AdapterIndex];
  const std::string gateway = OnLinkPath(s) ? adapter.AdapterIp : NextHop.str();
  const auto attempts = w.host.SetRouteAttempts();
  for (std::size_t i = before.routeAttempts; i < attempts.size(); ++i) {
    Require(attempts[i].dwForwardDest == newAddress && attempts[i].dwForwardMask == 0xFFFFFFFFu,
            "a route other than the device's host route was set");
    Require(attempts[i].dwForwardNextHop == os::inet_addr(gateway.c_str()),
            "the moved device's route does not go the session's way");
  }
  if (HasFault(s) || !RealAdapter(device.AdapterIndex)) return;
  // Nothing failed: the old host route went and the new one is there.
  for (const auto& r : after.routes) {
    Require(r.dwForwardDest != oldAddress, "a route to the old address stayed");
  }
  Require(std::any_of(after.routes.begin(), after.routes.end(),
                      [&](const os::MIB_IPFORWARDROW& r) {
                        return r.dwForwardDest == newAddress && r.dwForwardMask == 0xFFFFFFFFu;
                      }),
          "the new address has no host route");
  Require(after.boxes == before.boxes, "a move that worked showed a box");
}

void CheckRefreshArp(const Scenario& s, const Snapshot& before, const Snapshot& after) {
  const SessionDeviceRecord& device = *before.device;
  const std::uint32_t deviceAddress = os::inet_addr(device.Ip);
  const std::uint32_t nextHop = os::inet_addr(NextHop.str().c_str());
  for (const auto& gone : before.neighbours) {
    if (Holds(after.neighbours, gone, SameNeighbour)) continue;
    if (OnLinkPath(s)) {
      // Only what the host learnt for the device goes; an entry someone made stays.
      Require(gone.dwAddr == deviceAddress && gone.dwType == os::MIB_IPNET_TYPE_DYNAMIC,
              "the refresh removed a neighbour entry it had no business with");
    } else {
      Require(gone.dwAddr == nextHop, "the refresh removed an entry other than the next hop's");
    }
  }
  for (const auto& added : after.neighbours) {
    if (Holds(before.neighbours, added, SameNeighbour)) continue;
    Require(!OnLinkPath(s), "the on-link refresh wrote a neighbour entry");
    Require(added.dwAddr == nextHop && added.dwType == os::MIB_IPNET_TYPE_STATIC &&
                std::equal(device.Mac, device.Mac + 6, added.bPhysAddr),
            "the refresh wrote an entry other than the next hop's for the device");
  }
}

void CheckAfter(World& w, const Scenario& s, std::span<const std::uint8_t> buffer,
                const Snapshot& before) {
  const Snapshot after = Snapshot::Take(w);
  Require(after.boxes <= before.boxes + 1, "one datagram showed more than one box");

  const DatagramReader d(buffer);
  const std::uint32_t type = d.Command();
  const bool commands = d.IsDeviceDatagram() && !IsDiscoveryType(type) &&
                        before.state != SessionIdle && (s.session & CommandsStopped) == 0 &&
                        FromThePinnedDevice(d, before);
  if (!commands) {
    CheckUnheeded(w, before, after);
    return;
  }
  CheckWindow(w, s, type, before);

  // Whatever the command, the host keeps every route but the device's own.
  const std::uint32_t deviceAddress = os::inet_addr(before.device->Ip);
  for (const auto& r : before.routes) {
    Require(r.dwForwardDest == deviceAddress || Holds(after.routes, r, SameRoute),
            "a route other than the device's went");
  }
  if (type == AddressChanged) {
    CheckAddressChange(w, s, d, before, after);
  } else if (type == RefreshArp) {
    Require(after.routes.size() == before.routes.size(), "the refresh changed the routes");
    CheckRefreshArp(s, before, after);
  } else {
    Require(after.tableChanges == before.tableChanges, "a command changed the host");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Parse(std::span<const std::uint8_t>(data, size));
  World world(input.scenario);
  for (const os::SOCKET s : AdapterSockets) Require(s == 0, "an adapter has a socket");

  const std::int32_t pinnedAdapter = ChosenAdapter(input.scenario);
  const int receivedOn = RealAdapter(pinnedAdapter) ? pinnedAdapter : 0;
  for (const auto datagram : input.datagrams) {
    // As the receiver reads: an empty datagram is consumed, one longer than
    // the buffer dropped, the rest handed over in a zeroed buffer of the
    // receiver's size, allocated alone so a read past it is caught.
    if (datagram.empty() || datagram.size() > ReceiveBufferSize) continue;
    std::vector<std::uint8_t> buffer(ReceiveBufferSize, 0);
    std::copy(datagram.begin(), datagram.end(), buffer.begin());

    const Snapshot before = Snapshot::Take(world);
    DispatchAsTheReceiverDoes(buffer, receivedOn);
    CheckAfter(world, input.scenario, buffer, before);
  }
  return 0;
}
