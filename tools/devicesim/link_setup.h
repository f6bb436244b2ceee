// The device side of the link as the kernel sees it. Each simulated device gets
// a macvlan interface on the given interface with the device's own MAC and its
// address as a /32, so the kernel answers ARP for it with that MAC, accepts the
// PC's frames sent to that MAC (a frame to a foreign MAC would be dropped as
// "other host" even in promiscuous mode) and runs the device's TCP for HTTP.
// Each macvlan has an on-link default route of its own, so replies reach the
// PC in its other subnet and leave with the device's MAC.
//
// Changes are made with `ip -batch -`, started with an argument vector; every
// value written into the batch is one we formatted ourselves from parsed
// addresses, never text from the network or the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/devicesim/device_config.h"

namespace devicesim {

class LinkSetup {
 public:
  LinkSetup(std::string interfaceName, std::string linkPrefix)
      : interface_(std::move(interfaceName)), prefix_(std::move(linkPrefix)) {}
  ~LinkSetup() { Teardown(); }
  LinkSetup(const LinkSetup&) = delete;
  LinkSetup& operator=(const LinkSetup&) = delete;

  bool Create(const std::vector<DeviceConfig>& devices, std::string& error);
  bool ChangeAddress(std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                     std::string& error);
  // The interface name of device i ("tvd0", ...).
  std::string DeviceLink(std::size_t device) const;
  void Teardown();

 private:
  std::string interface_;
  std::string prefix_;
  std::size_t created_ = 0;
};

// Runs `ip -batch -` with the given lines; false with ip's own message on
// failure. `force` goes on after a failed line instead of stopping there.
bool RunIpBatch(const std::vector<std::string>& lines, std::string& error, bool force = false);

}  // namespace devicesim
