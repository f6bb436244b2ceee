#include "helper/listeners.h"

#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "helper/packet_filter.h"
#include "helper/policy.h"
#include "platform/iphlp/linux/linux_backend.h"
#include "platform/net/relay_message.h"

namespace helper {

namespace {

using os::helper_protocol::ListenRow;
using os::helper_protocol::Reply;

// A burst of a hundred devices' replies plus junk, many times over.
constexpr int kReceiveBuffer = 2 * 1024 * 1024;
constexpr int kFramesPerRead = 256;

bool HoldsNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[0].effective & (1u << CAP_NET_RAW)) != 0;
}

bool SameListen(const ListenRow& a, const ListenRow& b) {
  return a.ifIndex == b.ifIndex && a.address == b.address && a.port == b.port;
}

void SetBuffer(int fd, int forced, int plain, int bytes) {
  // Forcing past the system's limit needs CAP_NET_ADMIN; without it, what the limit allows.
  if (::setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
  }
}

// A packet socket that has seen nothing yet: it joins ETH_P_IP on the
// interface only once the filter is locked in, so no unfiltered frame is
// ever queued. -1 with errno set on failure.
int OpenPacketSocket(const ListenRow& row) {
  const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  std::vector<sock_filter> program = DeviceDatagramFilter(row.address, row.broadcast, row.port);
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  const int on = 1;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(row.ifIndex);
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  // Older kernels lack it; the filter refuses outgoing frames anyway.
  ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, kReceiveBuffer);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// A find reply that no table could make openable (its frame was not the
// device's own) is refused before the window changes anything; whatever
// depends on the tables is judged when the session is asked for.
std::string RefusalOf(const std::optional<HeardAnswer>& answer) {
  if (!answer || answer->kind != HeardAnswer::Kind::FindReply) return {};
  return JudgeSessionAnswer(*answer).why;
}

}  // namespace

Listeners::Listeners(int channel, HeardAnswers* answers) : channel_(channel), answers_(answers) {
  if (channel_ >= 0) SetBuffer(channel_, SO_SNDBUFFORCE, SO_SNDBUF, kReceiveBuffer);
}

Listeners::~Listeners() {
  StopAll();
}

bool Listeners::CanReceive() const {
  return channel_ >= 0 && HoldsNetRaw();
}

Reply Listeners::Listen(const ListenRow& row) {
  if (channel_ < 0) {
    return Reply{os::ERROR_NOT_SUPPORTED, "The helper was started without a datagram channel."};
  }
  std::vector<os::MIB_IPADDRROW> addresses;
  if (Outcome o = ReadAddresses(addresses); o.error != 0) {
    return Reply{os::CodeForErrno(o.error), o.text};
  }
  LinkRecord link;
  if (Outcome o = ReadLink(row.ifIndex, link); o.error != 0) {
    return Reply{os::CodeForErrno(o.error), o.text};
  }
  if (Verdict v = JudgeListen(row, addresses, link); !v.allowed) {
    return Reply{os::ERROR_ACCESS_DENIED, v.why};
  }
  const bool heard = std::any_of(listeners_.begin(), listeners_.end(),
                                 [&](const Listener& l) { return SameListen(l.row, row); });
  if (heard) return Reply{os::NO_ERROR, {}};
  const int fd = OpenPacketSocket(row);
  if (fd < 0) {
    const int error = errno;
    if (error == EPERM || error == EACCES) {
      return Reply{os::ERROR_ACCESS_DENIED,
                   "The helper program lacks the CAP_NET_RAW privilege, so it cannot receive "
                   "below the IP stack."};
    }
    return Reply{os::CodeForErrno(error), std::strerror(error)};
  }
  listeners_.push_back({fd, row});
  return Reply{os::NO_ERROR, {}};
}

Reply Listeners::Stop(const ListenRow& row) {
  const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [&](const Listener& l) { return SameListen(l.row, row); });
  if (it == listeners_.end()) return Reply{os::ERROR_NOT_FOUND, {}};
  ::close(it->fd);
  listeners_.erase(it);
  return Reply{os::NO_ERROR, {}};
}

void Listeners::StopAll() {
  for (const Listener& l : listeners_) ::close(l.fd);
  listeners_.clear();
}

std::vector<int> Listeners::Descriptors() const {
  std::vector<int> fds;
  for (const Listener& l : listeners_) fds.push_back(l.fd);
  return fds;
}

bool Listeners::Owns(const Listener& listener, std::uint32_t destination) const {
  for (const Listener& l : listeners_) {
    if (l.row.ifIndex != listener.row.ifIndex || l.row.port != listener.row.port) continue;
    if (destination == l.row.address || destination == l.row.broadcast ||
        destination == 0xFFFFFFFFu) {
      return l.fd == listener.fd;
    }
  }
  return false;
}

void Listeners::Receive(int fd) {
  const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                               [fd](const Listener& l) { return l.fd == fd; });
  if (it == listeners_.end()) return;
  const Listener listener = *it;
  // Larger than any frame of a usual link; a longer one is cut and then
  // fails the parse's length checks.
  std::vector<std::uint8_t> buffer(65536);
  for (int i = 0; i < kFramesPerRead; ++i) {
    sockaddr_ll from{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (from.sll_pkttype != PACKET_HOST && from.sll_pkttype != PACKET_BROADCAST) continue;
    // The socket is bound to the port, yet the kernel also hands it what
    // arrived for the port's VLAN and macvlan sub-interfaces (under their
    // own index): those frames are not the port's.
    if (static_cast<std::uint32_t>(from.sll_ifindex) != listener.row.ifIndex ||
        from.sll_halen != 6) {
      continue;
    }
    bool checksumPending = false;
    bool tagged = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
        tpacket_auxdata aux{};
        std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
        checksumPending = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
        tagged = (aux.tp_status & TP_STATUS_VLAN_VALID) != 0;
      }
    }
    if (tagged) continue;
    const auto d = ParseUdpDatagram({buffer.data(), static_cast<std::size_t>(n)}, checksumPending);
    if (!d || d->destinationPort != listener.row.port || !Owns(listener, d->destination)) continue;
    os::RelayedDatagram relayed{listener.row.ifIndex, d->destination,     d->source,
                                d->sourcePort,        d->destinationPort, d->payload};
    if (answers_ != nullptr) {
      FrameOrigin origin{listener.row.ifIndex, {}, d->source};
      std::copy_n(from.sll_addr, 6, origin.source.begin());
      relayed.answer = answers_->Note(origin, d->payload);
      if (relayed.answer != 0) {
        relayed.answeredAddress = *HeardAnswers::NamedAddress(d->payload);
        relayed.refusal = RefusalOf(answers_->Find(relayed.answer));
      }
    }
    const auto message = os::EncodeRelayedDatagram(relayed);
    if (::send(channel_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      ++dropped_;
    } else {
      ++relayed_;
    }
  }
}

}  // namespace helper
