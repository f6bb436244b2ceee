// The PC's end of the protocol in these tests: a plain UDP socket on port 7778
// in the PC namespace, allowed to send to broadcast addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/datagram.h"

namespace tivesta_test {

struct Received {
  std::vector<std::uint8_t> bytes;
  std::string from;        // sender address
  std::uint16_t fromPort;  // sender port
  std::string to;          // the address it was sent to (IP_PKTINFO)
};

class PcSocket {
 public:
  // Bound to `address` (dotted text, "0.0.0.0" for any) and port 7778.
  explicit PcSocket(const std::string& address);
  ~PcSocket();
  PcSocket(const PcSocket&) = delete;
  PcSocket& operator=(const PcSocket&) = delete;

  bool SendTo(const std::string& address, const Datagram& datagram);
  // One datagram, or nullopt when none arrives within `timeout`.
  std::optional<Received> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(3));

 private:
  int fd_ = -1;
};

// A FindRequest as the utility sends it from `adapterIp` with `adapterMac`.
Datagram FindRequestFrom(const std::string& adapterIp, const MacAddress& adapterMac,
                         const std::string& broadcast);

}  // namespace tivesta_test
