/*
 * Plays the PC side of the discovery protocol over one UDP socket bound to port DevicePort at a
 * chosen address, sending to that same port on any address, broadcast included. Receive waits with
 * poll, then takes the datagram with recvmsg, so the sender and, through IP_PKTINFO, the
 * destination address come back with it. That lets a caller tell a datagram sent to a broadcast
 * address from one sent to the socket's own.
 */
#include "tests/support/pc_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tivesta_test {

PcSocket::PcSocket(const std::string& address) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  int big = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // SO_REUSEADDR lets several sockets that each set it bind port DevicePort together, and the 1 <<
  // 20 byte receive buffer holds bursts until Receive reads them.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(DevicePort);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  // A failed bind throws, so a constructed PcSocket always holds a bound descriptor.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd_);
    throw std::runtime_error("cannot bind the PC socket to " + address);
  }
}

PcSocket::~PcSocket() {
  if (fd_ >= 0) close(fd_);
}

bool PcSocket::SendTo(const std::string& address, const Datagram& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DevicePort);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(datagram.size());
}

std::optional<Received> PcSocket::Receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  Received r;
  // 2048 bytes per datagram; recvmsg drops whatever part of a longer one does not fit.
  r.bytes.resize(2048);
  sockaddr_in from{};
  iovec io{r.bytes.data(), r.bytes.size()};
  // alignas(cmsghdr) suits the casts CMSG_FIRSTHDR makes, and CMSG_SPACE sizes the buffer for one
  // in_pktinfo.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd_, &message, 0);
  if (n < 0) return std::nullopt;
  r.bytes.resize(static_cast<std::size_t>(n));
  char text[INET_ADDRSTRLEN];
  r.from = inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  r.fromPort = ntohs(from.sin_port);
  for (auto* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out rather than cast, since CMSG_DATA gives no alignment promise for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      r.to = inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
    }
  }
  return r;
}

Datagram FindRequestFrom(const std::string& adapterIp, const MacAddress& adapterMac,
                         const std::string& broadcast) {
  // The request goes out with `broadcast` and the all-ones hardware address first, then the
  // adapter's own address and MAC.
  const std::uint8_t everyone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return BuildDatagram(FindRequest, broadcast.c_str(), everyone, adapterIp.c_str(),
                       adapterMac.data(), "");
}

}  // namespace tivesta_test
