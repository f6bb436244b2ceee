// The devices' behaviour, apart from sockets and the kernel: a frame in, frames
// and log lines out. The event loop (main.cpp) feeds it frames from the packet
// port, control lines and the time; the frames it sends and the address
// changes it asks for go through the callbacks it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devicesim/device_config.h"
#include "tools/devicesim/frame.h"
#include "tools/devicesim/wire.h"

namespace devicesim {

using Clock = std::chrono::steady_clock;

// The PC that last talked to a device: where the device's own datagrams go.
struct Peer {
  bool known = false;
  Mac ethMac{};                 // Ethernet source of its last frame
  std::uint32_t ip = 0;         // IPv4 source of its last frame
  Mac adapterMac{};             // SrcMac of its last datagram: the device writes it as DstMac
  std::uint32_t adapterIp = 0;  // SrcIp of its last datagram: written as DstIp
  std::uint32_t broadcast = 0;  // where its last FindRequest went: for reply=subnet
};

struct DeviceState {
  DeviceConfig config;
  bool answeredFind = false;
  Peer peer;
  std::optional<Clock::time_point> acceptAt;  // a delayed acceptance that is due
};

struct SimulatorHooks {
  std::function<void(std::span<const std::uint8_t> frame)> sendFrame;
  std::function<void(const std::string& line)> log;
  // Moves device i to a new address on the link; false with a reason.
  std::function<bool(std::size_t device, std::uint32_t oldIp, std::uint32_t newIp,
                     std::string& error)>
      changeAddress;
};

class Simulator {
 public:
  Simulator(std::vector<DeviceConfig> devices, SimulatorHooks hooks);

  void OnFrame(std::span<const std::uint8_t> frame, Clock::time_point now);
  // One control line in, one answer line out (without the newline).
  std::string OnControl(std::string_view line);
  // Sends what is due by `now`.
  void OnTime(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  bool quitRequested() const { return quit_; }
  const std::vector<DeviceState>& devices() const { return devices_; }

 private:
  std::vector<std::size_t> AddressedDevices(const UdpFrame& frame, const wire::Message& m) const;
  // Sends device i's FindReply to its peer, addressed as its reply word says
  // (or to `to`).
  void SendFindReply(std::size_t device, std::optional<std::uint32_t> to = std::nullopt);
  void AnswerSessionRequest(std::size_t device, Clock::time_point now);
  // Sends a datagram of `type` from device i to its peer (or to `to`, on the
  // peer's Ethernet address); false without a peer.
  bool SendToPeer(std::size_t device, std::uint32_t type, std::uint32_t deviceIp,
                  std::optional<std::uint32_t> to = std::nullopt);
  void SendPayload(std::size_t device, const Mac& ethDst, std::uint32_t ipDst,
                   std::vector<std::uint8_t> payload, const char* what);
  std::optional<std::size_t> FindDevice(std::string_view word) const;
  void Log(const std::string& line);
  std::size_t CountLog(const std::vector<std::string>& words) const;

  std::vector<DeviceState> devices_;
  SimulatorHooks hooks_;
  std::vector<std::string> logLines_;
  std::uint16_t ipId_ = 1;
  bool quit_ = false;
};

}  // namespace devicesim
