// A device answering the PC, for tests that need the helper to have heard
// one: its datagram put on the wire end of a veth pair, so that it arrives on
// the PC end as a device's frame would. A device's answer names the device's
// address (payload offset 112) and its MAC (offset 120); the helper opens a
// session only for an answer whose frame came from that MAC and that address,
// so a real device's answer here comes from the MAC it names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace helper_test {

using Mac = std::array<std::uint8_t, 6>;

// The MAC of an interface of the calling thread's namespace; zeros when it
// has none.
Mac MacOf(const std::string& interface);

// The 152 bytes of a device's datagram: find reply (2) or address change (4),
// naming `deviceAddress` and `deviceMac`.
std::vector<std::uint8_t> DeviceDatagram(const std::string& deviceAddress, const Mac& deviceMac,
                                         std::uint8_t command = 2);

// An IPv4/UDP packet from `source`:7778 to `destination`:7778.
std::vector<std::uint8_t> UdpPacket(const std::string& source, const std::string& destination,
                                    const std::vector<std::uint8_t>& payload);

// One Ethernet frame carrying an IPv4 packet, as anyone on the link may make
// it: any source MAC, and with `vlan` >= 0 an 802.1Q tag of that id.
struct Frame {
  Mac destination{};
  Mac source{};
  int vlan = -1;
  std::vector<std::uint8_t> packet;
};

// Puts `frame` on the link out of `wire`. False when it could not be sent.
bool SendFrame(const std::string& wire, const Frame& frame);

// Sends `payload` from `source` to `pcAddress`:7778 out of `wire`, from the
// wire's own MAC to the MAC of `pc`. False when the frame could not be sent.
bool SendFromWire(const std::string& wire, const std::string& pc, const std::string& source,
                  const std::string& pcAddress, const std::vector<std::uint8_t>& payload);

// A real device on `wire` answers the PC: its datagram (find reply, or with
// command 4 an address change) names `device` and the wire's own MAC, and
// comes from both.
bool DeviceAnswersFromWire(const std::string& wire, const std::string& pc,
                           const std::string& device, const std::string& pcAddress,
                           std::uint8_t command = 2);

// One datagram the helper relayed to the window.
struct Relayed {
  std::uint32_t ifIndex = 0;
  std::uint32_t source = 0;           // network order
  std::uint32_t answer = 0;           // the helper's id of a device's answer, or 0
  std::uint32_t answeredAddress = 0;  // network order
  std::vector<std::uint8_t> payload;
  std::string refusal{};  // the helper's, for an answer that opens no session
};

// The next datagram relayed on the window's end of the datagram channel,
// waiting up to `timeoutMs`.
std::optional<Relayed> NextRelayed(int channel, int timeoutMs);

// Reads relayed datagrams until one carries exactly `payload`, waiting up to
// `timeoutMs` in all; what came before it is appended to `before` when given.
std::optional<Relayed> AwaitRelayed(int channel, const std::vector<std::uint8_t>& payload,
                                    int timeoutMs, std::vector<Relayed>* before = nullptr);

}  // namespace helper_test
