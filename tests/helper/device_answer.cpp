/*
 * Builds a device's answer datagram, wraps it in an IPv4/UDP packet and sends it as an Ethernet
 * frame out of one end of a veth pair through a raw packet socket. It also reads back what the
 * helper relays on a channel. MacOf asks the kernel for each MAC the frame needs.
 * DeviceAnswersFromWire names the wire's own MAC inside the payload, so that MAC matches the
 * frame's source. AwaitRelayed calls NextRelayed repeatedly under one shared deadline.
 */
#include "tests/helper/device_answer.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/net/relay_message.h"
#include "tests/helper/frames.h"

namespace helper_test {

Mac MacOf(const std::string& interface) {
  // Asked of the kernel: /sys shows the namespace it was mounted in.
  ifreq request{};
  // The request is zero-initialised and at most IFNAMSIZ-1 bytes are copied, so a name that is too
  // long is cut short but stays terminated.
  std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
  Mac mac{};
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // If the socket or the ioctl fails, mac stays all zeros, and SendFromWire takes that to mean
  // there is no such interface.
  if (probe >= 0 && ::ioctl(probe, SIOCGIFHWADDR, &request) == 0) {
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  }
  if (probe >= 0) ::close(probe);
  return mac;
}

std::vector<std::uint8_t> DeviceDatagram(const std::string& deviceAddress, const Mac& deviceMac,
                                         std::uint8_t command) {
  std::vector<std::uint8_t> payload(152, 0);
  const std::uint8_t head[] = {0x89, 0x16, 0x8a, 0xce, 0, 0, 0, 3, 0, 0, 0, command};
  std::memcpy(payload.data(), head, sizeof head);
  const in_addr_t address = ::inet_addr(deviceAddress.c_str());
  // inet_addr gives network byte order, so the address bytes land in the payload in the order they
  // travel on the wire.
  std::memcpy(payload.data() + 112, &address, 4);
  std::memcpy(payload.data() + 120, deviceMac.data(), deviceMac.size());
  return payload;
}

std::vector<std::uint8_t> UdpPacket(const std::string& source, const std::string& destination,
                                    const std::vector<std::uint8_t>& payload) {
  frames::Udp udp;
  udp.source = source;
  udp.destination = destination;
  udp.payload = payload;
  return frames::Packet(udp);
}

bool SendFrame(const std::string& wire, const Frame& frame) {
  std::vector<std::uint8_t> bytes(frame.destination.begin(), frame.destination.end());
  bytes.insert(bytes.end(), frame.source.begin(), frame.source.end());
  if (frame.vlan >= 0) {
    bytes.push_back(0x81);
    bytes.push_back(0x00);
    // Only the low 12 bits of vlan form the tag's id, with priority left at zero; for example,
    // vlan 100 gives the bytes 0x00 0x64.
    bytes.push_back(static_cast<std::uint8_t>((frame.vlan >> 8) & 0x0F));
    bytes.push_back(static_cast<std::uint8_t>(frame.vlan));
  }
  // The IPv4 EtherType comes after the tag when a tag is present, and directly after the MACs
  // otherwise.
  bytes.push_back(0x08);
  bytes.push_back(0x00);
  bytes.insert(bytes.end(), frame.packet.begin(), frame.packet.end());
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(::if_nametoindex(wire.c_str()));
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.destination.data(), 6);
  // An unknown interface name gives index 0, and then nothing is sent. A short send also counts as
  // a failure.
  const bool sent =
      to.sll_ifindex != 0 &&
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return sent;
}

bool SendFromWire(const std::string& wire, const std::string& pc, const std::string& source,
                  const std::string& pcAddress, const std::vector<std::uint8_t>& payload) {
  const Mac pcMac = MacOf(pc);
  if (pcMac == Mac{}) return false;
  return SendFrame(wire, Frame{pcMac, MacOf(wire), -1, UdpPacket(source, pcAddress, payload)});
}

bool DeviceAnswersFromWire(const std::string& wire, const std::string& pc,
                           const std::string& device, const std::string& pcAddress,
                           std::uint8_t command) {
  return SendFromWire(wire, pc, device, pcAddress, DeviceDatagram(device, MacOf(wire), command));
}

std::optional<Relayed> NextRelayed(int channel, int timeoutMs) {
  pollfd p{channel, POLLIN, 0};
  // A timeout or a poll error gives nullopt.
  if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
  std::vector<std::uint8_t> message(os::kMaxRelayMessage);
  const ssize_t n = ::recv(channel, message.data(), message.size(), MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  const auto d = os::DecodeRelayedDatagram({message.data(), static_cast<std::size_t>(n)});
  if (!d) return std::nullopt;
  return Relayed{d->ifIndex,
                 d->source,
                 d->answer,
                 d->answeredAddress,
                 std::vector<std::uint8_t>(d->payload.begin(), d->payload.end()),
                 d->refusal};
}

std::optional<Relayed> AwaitRelayed(int channel, const std::vector<std::uint8_t>& payload,
                                    int timeoutMs, std::vector<Relayed>* before) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The time left is worked out again on each pass, so the whole wait stays within timeoutMs;
    // for example, with 500 ms and 200 ms gone, the next poll waits 300 ms.
    if (left.count() <= 0) return std::nullopt;
    std::optional<Relayed> relayed = NextRelayed(channel, static_cast<int>(left.count()));
    // A silent channel or a message that does not decode ends the whole wait instead of being
    // skipped.
    if (!relayed) return std::nullopt;
    if (relayed->payload == payload) return relayed;
    // Datagrams that do not match are kept in arrival order, or dropped when before is null.
    if (before != nullptr) before->push_back(std::move(*relayed));
  }
}

}  // namespace helper_test
