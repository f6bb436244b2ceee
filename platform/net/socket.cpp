/*
 * Gives the utility a Winsock-style UDP socket API over POSIX descriptors. Each call checks its
 * arguments, maps them onto the system call and, on failure, stores a WSA code in a per-thread
 * slot that WSAGetLastError reads back. bind registers endpoints with the delivery code, and
 * sendto tallies sends for the refusal message. recvfrom reads the socket itself, then datagrams
 * delivered by the catcher or the helper, and a blocking socket waits in poll on all their
 * descriptors. closesocket unregisters the socket before closing it.
 */
#include "platform/net/socket.h"

#include "platform/net/broadcast_delivery.h"
#include "platform/net/send_refusals.h"

// Our constants, taken before the system headers turn their names into macros.
namespace {
constexpr int kAfInet = os::AF_INET;
constexpr int kSockDgram = os::SOCK_DGRAM;
constexpr int kSolSocket = os::SOL_SOCKET;
constexpr int kSoBroadcast = os::SO_BROADCAST;
constexpr int kSoReuseAddr = os::SO_REUSEADDR;
constexpr long kFionbio = os::FIONBIO;
}  // namespace

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace os {

namespace {

// Kept per thread, so one thread's failure never overwrites another thread's code before that
// thread reads it.
thread_local int lastError = 0;

// Errors with no mapping of their own read as WSAEINVAL. EPERM shares WSAEACCES, so a firewall
// refusal and a permission error give the same code.
int ToWsaError(int error) {
  switch (error) {
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAENOTSOCK;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case ENOPROTOOPT:
      return WSAENOPROTOOPT;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}

int Fail(int wsaError) {
  lastError = wsaError;
  return SOCKET_ERROR;
}

int FailErrno() {
  return Fail(ToWsaError(errno));
}

sockaddr_in ToPosix(const SOCKADDR_IN& in) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return out;
}

void FromPosix(std::uint32_t address, std::uint16_t port, SOCKADDR_IN* from, int* fromlen) {
  // With no buffer, or one too small, the source is not reported and *fromlen keeps its value.
  if (from == nullptr || fromlen == nullptr || *fromlen < static_cast<int>(sizeof(SOCKADDR_IN))) {
    return;
  }
  *from = SOCKADDR_IN{};
  from->sin_family = static_cast<std::int16_t>(kAfInet);
  from->sin_port = port;
  from->sin_addr.s_addr = address;
  *fromlen = sizeof(SOCKADDR_IN);
}

bool IsNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

enum class Got { Datagram, Nothing, Error };

// The arrival interface of a datagram received with IP_PKTINFO on; 0 when the
// kernel did not say.
unsigned ArrivalInterface(msghdr& msg) {
  // Walks the control messages and returns at the first IP_PKTINFO, the only one that carries the
  // interface.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      return static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return 0;
}

// One datagram from the socket itself. A datagram longer than the buffer is
// consumed and reported as WSAEMSGSIZE rather than handed over cut short.
// While the helper relays for the socket (`relayedOn` its interface), what
// arrived on that interface is the relay's and is dropped here.
Got ReceiveOwn(int fd, char* buf, int len, SOCKADDR_IN* from, int* fromlen, int& result,
               unsigned relayedOn) {
  for (;;) {
    sockaddr_in source{};
    // A negative len reads into a zero-length buffer. The datagram is still consumed, and with
    // MSG_TRUNC its full size is returned.
    iovec iov{buf, static_cast<std::size_t>(len < 0 ? 0 : len)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps this from blocking even on a blocking socket, because recvfrom does any
    // waiting in poll. MSG_TRUNC makes n the datagram's real length, so a cut datagram is caught
    // below.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::Nothing;
      // An interrupted read retries here only while relaying; otherwise it becomes WSAEINTR.
      if (relayedOn != 0 && errno == EINTR) continue;
      result = FailErrno();
      return Got::Error;
    }
    if (relayedOn != 0) {
      // Without the arrival interface it cannot be told apart: the relay's.
      const unsigned arrival = ArrivalInterface(msg);
      // A dropped datagram is already consumed, and the loop reads the next one, so one from
      // another interface still reaches the caller.
      if (arrival == 0 || arrival == relayedOn) continue;
    }
    // A 200-byte datagram read into a 152-byte buffer gives n = 200 > 152, which yields
    // WSAEMSGSIZE, and the datagram is gone.
    if (static_cast<std::size_t>(n) > iov.iov_len) {
      result = Fail(WSAEMSGSIZE);
      return Got::Error;
    }
    FromPosix(source.sin_addr.s_addr, source.sin_port, from, fromlen);
    result = static_cast<int>(n);
    return Got::Datagram;
  }
}

// A broadcast from the catcher, or a datagram the helper relayed.
Got ReceiveDelivered(int fd, char* buf, int len, SOCKADDR_IN* from, int* fromlen, int& result) {
  net_detail::CaughtDatagram caught{};
  const auto size = static_cast<std::size_t>(len < 0 ? 0 : len);
  if (!net_detail::TakeDelivered(fd, reinterpret_cast<unsigned char*>(buf), size, caught)) {
    return Got::Nothing;
  }
  // A delivered datagram longer than the buffer gives WSAEMSGSIZE, just as the socket's own
  // datagrams do.
  if (caught.length > size) {
    result = Fail(WSAEMSGSIZE);
    return Got::Error;
  }
  FromPosix(caught.fromAddress, caught.fromPort, from, fromlen);
  result = static_cast<int>(caught.length);
  return Got::Datagram;
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
  if (af != kAfInet) return Fail(WSAEAFNOSUPPORT);
  // Only IPv4 UDP is accepted, with protocol 0 or IPPROTO_UDP. The system socket is opened with
  // protocol 0 in either case.
  if (type != kSockDgram || (protocol != 0 && protocol != IPPROTO_UDP)) return Fail(WSAEINVAL);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno();
  // 0 means "no socket" to the utility; a process started without standard
  // input would otherwise get descriptor 0 here.
  if (fd == 0) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 3, so 0 never comes back.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) return FailErrno();
    fd = moved;
  }
  return fd;
}

int ioctlsocket(SOCKET s, long cmd, ULONG* argp) {
  if (cmd != kFionbio || argp == nullptr) return Fail(WSAEINVAL);
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0) return FailErrno();
  // Any non-zero *argp sets non-blocking mode and zero clears it. The other file status flags are
  // kept.
  const int next = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(s, F_SETFL, next) != 0) return FailErrno();
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  // Only SO_BROADCAST and SO_REUSEADDR at SOL_SOCKET are supported, and optval is read as one int.
  if (level != kSolSocket || optval == nullptr || optlen < static_cast<int>(sizeof(int))) {
    return Fail(WSAEINVAL);
  }
  int name = 0;
  if (optname == kSoBroadcast) {
    name = SO_BROADCAST;
  } else if (optname == kSoReuseAddr) {
    name = SO_REUSEADDR;
  } else {
    return Fail(WSAENOPROTOOPT);
  }
  int value = 0;
  // Copied byte by byte because optval is a char buffer that need not be aligned for an int.
  std::memcpy(&value, optval, sizeof value);
  if (::setsockopt(s, SOL_SOCKET, name, &value, sizeof value) != 0) return FailErrno();
  return 0;
}

int bind(SOCKET s, const SOCKADDR_IN* name, int namelen) {
  if (name == nullptr || namelen < static_cast<int>(sizeof(SOCKADDR_IN)) ||
      name->sin_family != kAfInet) {
    return Fail(WSAEFAULT);
  }
  // The broadcast catcher shares the port, which needs SO_REUSEADDR on both.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = ToPosix(*name);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return FailErrno();
  }
  const std::uint32_t host = ntohl(address.sin_addr.s_addr);
  if (host != INADDR_ANY && host != INADDR_BROADCAST) {
    net_detail::RegisterEndpoint(s, address.sin_addr.s_addr, ntohs(address.sin_port));
  }
  return 0;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR_IN* to, int tolen) {
  if (buf == nullptr || len < 0 || to == nullptr || tolen < static_cast<int>(sizeof(SOCKADDR_IN))) {
    return Fail(WSAEFAULT);
  }
  const sockaddr_in address = ToPosix(*to);
  // MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
  const ssize_t n = ::sendto(s, buf, static_cast<std::size_t>(len), flags | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Only successes and EPERM refusals are counted. Other failures, such as ENETUNREACH, leave the
  // tally unchanged and never bring up the firewall message.
  if (n >= 0 || errno == EPERM) net_detail::CountSend(n < 0);
  if (n < 0) return FailErrno();
  return static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR_IN* from, int* fromlen) {
  // A null buffer is accepted only when len is 0 or less.
  if (buf == nullptr && len > 0) return Fail(WSAEFAULT);
  if (flags != 0) return Fail(WSAEINVAL);
  for (;;) {
    int result = 0;
    unsigned relayedOn = 0;
    // The relay state is asked for again on each pass, so a relay that starts or stops during a
    // wait applies to the next read.
    net_detail::Relayed(s, relayedOn);
    if (ReceiveOwn(s, buf, len, from, fromlen, result, relayedOn) != Got::Nothing) return result;
    if (ReceiveDelivered(s, buf, len, from, fromlen, result) != Got::Nothing) return result;
    // A non-blocking socket with nothing in either source returns WSAEWOULDBLOCK at once.
    if (IsNonBlocking(s)) return Fail(WSAEWOULDBLOCK);
    std::vector<pollfd> waitFor{{s, POLLIN, 0}};
    for (int fd : net_detail::DeliveryDescriptors(s)) waitFor.push_back({fd, POLLIN, 0});
    // Waits without a timeout for the socket or any delivery descriptor. EINTR just loops back to
    // read again.
    if (::poll(waitFor.data(), waitFor.size(), -1) < 0 && errno != EINTR) return FailErrno();
  }
}

int closesocket(SOCKET s) {
  // The socket is unregistered while its descriptor is still open, so the number cannot be reused
  // by a new socket while its registration remains.
  net_detail::UnregisterEndpoint(s);
  if (::close(s) != 0) return FailErrno();
  return 0;
}

int WSAGetLastError() {
  return lastError;
}

}  // namespace os
