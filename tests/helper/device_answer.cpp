#include "tests/helper/device_answer.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/helper/frames.h"

namespace helper_test {

std::vector<std::uint8_t> DeviceDatagram(const std::string& deviceAddress, std::uint8_t command) {
  std::vector<std::uint8_t> payload(152, 0);
  const std::uint8_t head[] = {0x89, 0x16, 0x8a, 0xce, 0, 0, 0, 3, 0, 0, 0, command};
  std::memcpy(payload.data(), head, sizeof head);
  const in_addr_t address = ::inet_addr(deviceAddress.c_str());
  std::memcpy(payload.data() + 112, &address, 4);
  return payload;
}

bool SendFromWire(const std::string& wire, const std::string& pc, const std::string& source,
                  const std::string& pcAddress, const std::vector<std::uint8_t>& payload) {
  // Asked of the kernel: /sys shows the namespace it was mounted in.
  ifreq request{};
  std::strncpy(request.ifr_name, pc.c_str(), IFNAMSIZ - 1);
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool known = probe >= 0 && ::ioctl(probe, SIOCGIFHWADDR, &request) == 0;
  if (probe >= 0) ::close(probe);
  if (!known) return false;
  frames::Udp udp;
  udp.source = source;
  udp.destination = pcAddress;
  udp.payload = payload;
  const std::vector<std::uint8_t> packet = frames::Packet(udp);
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_IP);
  to.sll_ifindex = static_cast<int>(::if_nametoindex(wire.c_str()));
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, request.ifr_hwaddr.sa_data, 6);
  const bool sent =
      ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(packet.size());
  ::close(fd);
  return sent;
}

bool AwaitRelayed(int channel, int timeoutMs) {
  pollfd p{channel, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  std::uint8_t buffer[2048];
  return ::recv(channel, buffer, sizeof buffer, 0) > 0;
}

}  // namespace helper_test
