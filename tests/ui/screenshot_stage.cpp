/*
 * Stages the main window for screenshots by driving the program's own handlers with built device
 * datagrams rather than writing cells. BuildHost gives the in-memory host one adapter, a default
 * and a subnet route, and network parameters. StageMainWindow feeds a discovery reply and tells
 * the window of the new row, saves a picture, then presses Open Web, waits for its route commands,
 * feeds the device's acceptance and saves again.
 */
#include "tests/ui/screenshot_stage.h"

#include <cstring>
#include <span>
#include <vector>

#include "core/adapter_table.h"
#include "core/product_table.h"
#include "core/session_state.h"
#include "discovery/datagram.h"
#include "discovery/discovery_reply.h"
#include "discovery/session_commands.h"
#include "platform/iphlp/route_command.h"
#include "resources/resource.h"
#include "tests/discovery/device_bytes.h"
#include "ui/main/main_dlg.h"

namespace shots {

namespace {

// The reply and the acceptance are built from these same fields and differ only in type, so both
// name one device.
testdevice::Reply Device(std::uint32_t type) {
  testdevice::Reply device;
  device.type = type;
  device.model = "TV-2400 Switch";
  device.systemName = "lab-switch";
  device.ip = {10, 0, 0, 5};
  device.mac = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  return device;
}

}  // namespace

void BuildHost(os::FakeIpHelper& host) {
  host.AddInterface(2, "enp3s0", {0x52, 0x54, 0x00, 0x12, 0x34, 0x56});
  host.AddAddress(2, "192.168.1.20", "255.255.255.0");
  host.AddRoute("0.0.0.0", "0.0.0.0", "192.168.1.1", 2, 100);
  host.AddRoute("192.168.1.0", "255.255.255.0", "0.0.0.0", 2, 100);
  os::NetworkParams params;
  params.hostName = "lab-pc";
  params.domainName = "example.lan";
  params.dnsServers = {"192.168.1.1", "9.9.9.9", "1.1.1.1"};
  params.nodeType = 8;
  host.SetNetworkParams(params);
}

void StageMainWindow(CMainDlg& main, const std::function<void(const char* name)>& save) {
  // The device's answer on the first adapter, as the receiver hands it over
  // and then tells the window of the new row.
  const std::vector<std::uint8_t> reply = testdevice::Bytes(Device(FindReply));
  // Only a reply that adds a row is announced, and the message carries the product count after it
  // was stored.
  if (HandleDiscoveryReply(std::span<const std::uint8_t>(reply), 0) == ReplyNewProduct) {
    main.SendMessage(WM_DISCOVERY_RESULT, static_cast<os::WPARAM>(ProductCount.load()), 0);
  }
  save("main-window.png");

  main.SendMessage(os::WM_COMMAND, IDC_OPEN_WEB, 0);
  // Open Web's route commands run on the in-memory host; waiting lets them finish before the
  // acceptance is handled.
  os::WaitForRouteCommands();
  std::vector<std::uint8_t> accepted = testdevice::Bytes(Device(SessionAccepted));
  // The acceptance is addressed to the first adapter's MAC, as a device answering that port would
  // send it.
  std::memcpy(&accepted[datagram_offset::DstMac], AdapterTable[0].AdapterMac, 6);
  HandleSessionCommand(accepted.data());
  save("main-window-session.png");
}

}  // namespace shots
