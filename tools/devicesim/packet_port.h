// The device's wire: a packet socket on one interface that sees only IPv4/UDP
// frames to port 7778 (a classic BPF filter in the kernel) and sends whole
// Ethernet frames. A packet socket is used because Linux does not hand a UDP
// socket the directed broadcast of another subnet, which is exactly what a
// device in another subnet than the PC receives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devicesim {

class PacketPort {
 public:
  PacketPort() = default;
  ~PacketPort();
  PacketPort(const PacketPort&) = delete;
  PacketPort& operator=(const PacketPort&) = delete;

  // Opens the socket on `interfaceName`; false with a reason on failure.
  bool Open(const std::string& interfaceName, std::uint16_t udpPort, std::string& error);
  int fd() const { return fd_; }
  // One received frame: nullopt when none is queued; an empty frame for one
  // that is skipped (our own outgoing frames).
  std::optional<std::vector<std::uint8_t>> Receive();
  bool Send(std::span<const std::uint8_t> frame);

 private:
  int fd_ = -1;
  int ifIndex_ = 0;
};

}  // namespace devicesim
