// A private link for tests that touch a network: the test process moves into a
// network namespace of its own, where a veth pair joins the "PC" end (with the
// addresses a test gives it) to a "wire" end that carries no address. On the
// wire end a packet socket plays the devices: it injects Ethernet/IPv4/UDP
// frames as a device would send them, and captures every frame the PC sends.
// Nothing here touches the host's own interfaces or tables; the namespace dies
// with the test process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testlink {

using Mac = std::array<std::uint8_t, 6>;

struct UdpFrame {
  Mac dstMac;
  Mac srcMac;
  std::string srcIp;
  std::string dstIp;
  std::uint16_t srcPort;
  std::uint16_t dstPort;
  std::vector<std::uint8_t> payload;
};

class Link {
 public:
  // Enters a new network namespace and creates the pair. nullptr with `reason`
  // set when the process lacks the privilege (EPERM); fails the test otherwise.
  static std::unique_ptr<Link> Create(std::string& reason);
  ~Link();

  // `cidr` like "192.168.1.20/24"; the subnet broadcast is set too.
  void AddPcAddress(const std::string& cidr);
  void SetMtu(int mtu);
  // Runs a command (argument vector, no shell); true when it exits with 0.
  static bool Run(const std::vector<std::string>& argv);

  const std::string& PcName() const { return pcName_; }
  unsigned PcIndex() const { return pcIndex_; }
  Mac PcMac() const { return pcMac_; }

  // Sends a frame into the PC end as if from a device.
  void Inject(const UdpFrame& frame);
  // Sends an IPv4 packet of any content (junk included) into the PC end.
  void InjectPacket(const Mac& dstMac, const Mac& srcMac, const std::vector<std::uint8_t>& ipv4);
  // The next UDP frame the PC sent to `dstPort`, waiting at most `timeoutMs`.
  std::optional<UdpFrame> Capture(std::uint16_t dstPort, int timeoutMs);
  // Drops everything captured so far.
  void DiscardCaptured();

 private:
  Link() = default;
  std::string pcName_ = "tv-pc";
  std::string wireName_ = "tv-wire";
  unsigned pcIndex_ = 0;
  unsigned wireIndex_ = 0;
  Mac pcMac_{};
  int packetSocket_ = -1;
};

}  // namespace testlink
