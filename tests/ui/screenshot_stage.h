// The README's main-window pictures, staged the way the program fills the
// window: the host network layer lists the in-memory host's adapter and
// routes, the discovery reply handler lists the device from its datagram,
// Open Web runs its real flow (the route command on the in-memory host) and
// the session command handler takes the device's acceptance. Nothing writes
// a cell by hand, so the pictures show what a user sees.
#pragma once

#include <functional>

#include "platform/iphlp/fake/fake_ip_helper.h"
#include "ui/main/linked_services.h"

class CMainDlg;

namespace shots {

// The real calls, without discovery's thread, the helper process or sends.
class Services : public LinkedMainServices {
 public:
  int BeginKXFind() override { return 1; }
  void EndKXFind() override {}
  int SendDatagram(std::uint32_t, const char*, const std::uint8_t*, int) override { return 0; }
  os::NetworkHelperState StartNetworkHelper() override { return Running(); }
  os::NetworkHelperState CurrentNetworkHelperState() override { return Running(); }
  void StopNetworkHelper() override {}
  std::vector<os::UnaddressedPort> FindUnaddressedPorts() override { return {}; }

 private:
  static os::NetworkHelperState Running() {
    os::NetworkHelperState running;
    running.running = running.privileged = true;
    return running;
  }
};

// The PC of the pictures: enp3s0 at 192.168.1.20/24 behind 192.168.1.1.
void BuildHost(os::FakeIpHelper& host);

// Runs while the main window is shown (from its modal hook): the device's
// answer, then `save("main-window.png")`; Open Web (its different-subnet
// notice goes through the modal hook) and the device's acceptance, then
// `save("main-window-session.png")`.
void StageMainWindow(CMainDlg& main, const std::function<void(const char* name)>& save);

}  // namespace shots
