#include "platform/net/broadcast_delivery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/net/datagram_relay.h"
#include "platform/net/relay_message.h"
#include "platform/net/relayed_answers.h"

namespace os::net_detail {

namespace {

// Enough for any UDP datagram over IPv4.
constexpr std::size_t kMaxDatagram = 65536;
// Like a full socket buffer: beyond this, datagrams for an endpoint that is
// not read are dropped.
constexpr std::size_t kQueueLimit = 1024;
// One read of the catcher or the relay takes at most this many datagrams, so
// a flood on one port cannot keep a reader here.
constexpr int kPumpLimit = 4096;

struct Held {
  std::vector<unsigned char> bytes;
  std::size_t length;
  std::uint32_t fromAddress;
  std::uint16_t fromPort;  // network order
};

struct Endpoint {
  int fd;
  std::uint16_t port;
  std::uint32_t address;    // network order
  std::uint32_t broadcast;  // network order: (address AND mask) OR NOT mask
  unsigned ifindex;
  bool relayed;
  std::deque<Held> queue;
};

struct Catcher {
  int fd;
  std::uint16_t port;
};

std::mutex mutex;
std::vector<Endpoint> endpoints;  // in bind order
std::vector<Catcher> catchers;
DatagramRelay relay;
// Changes whenever the relay is installed or goes, so that an answer to a
// listen request made for an earlier relay is not taken for the current one.
unsigned relayGeneration = 0;

// The interface index and mask of a local address; false when no interface has it.
bool FindInterface(std::uint32_t address, unsigned& ifindex, std::uint32_t& mask) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in in;
    std::memcpy(&in, a->ifa_addr, sizeof in);
    if (in.sin_addr.s_addr != address) continue;
    // An address label ("veth0:1") names its interface before the colon.
    std::string name = a->ifa_name;
    name = name.substr(0, name.find(':'));
    ifindex = if_nametoindex(name.c_str());
    mask = 0xFFFFFFFFu;
    if (a->ifa_netmask != nullptr) {
      sockaddr_in m;
      std::memcpy(&m, a->ifa_netmask, sizeof m);
      mask = m.sin_addr.s_addr;
    }
    found = ifindex != 0;
  }
  freeifaddrs(list);
  return found;
}

int OpenCatcher(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Catcher* CatcherOf(std::uint16_t port) {
  const auto it = std::find_if(catchers.begin(), catchers.end(),
                               [port](const Catcher& c) { return c.port == port; });
  return it == catchers.end() ? nullptr : &*it;
}

Endpoint* EndpointOf(int fd) {
  const auto it = std::find_if(endpoints.begin(), endpoints.end(),
                               [fd](const Endpoint& e) { return e.fd == fd; });
  return it == endpoints.end() ? nullptr : &*it;
}

// The one endpoint a datagram belongs to (see the header).
Endpoint* Owner(std::uint16_t port, unsigned ifindex, std::uint32_t destination) {
  for (auto& e : endpoints) {
    if (e.port != port || e.ifindex != ifindex) continue;
    if (destination == e.address || destination == e.broadcast ||
        destination == htonl(INADDR_BROADCAST)) {
      return &e;
    }
  }
  return nullptr;
}

// The one buffer the pumps read into, at least `size` long. Caller holds the
// mutex. Made once: every recvfrom pumps, and a buffer made (and zeroed) per
// call cost more than the datagram it read, enough under a flood to starve
// the receiver of a busy machine.
std::vector<unsigned char>& PumpBuffer(std::size_t size) {
  static std::vector<unsigned char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

void Hold(Endpoint& to, std::span<const unsigned char> bytes, std::size_t length,
          std::uint32_t fromAddress, std::uint16_t fromPort) {
  if (to.queue.size() >= kQueueLimit) return;
  to.queue.push_back(Held{{bytes.begin(), bytes.end()}, length, fromAddress, fromPort});
}

// Reads everything the catcher of `port` holds and hands it out. Caller holds the mutex.
void PumpCatcher(const Catcher& catcher) {
  std::vector<unsigned char>& buffer = PumpBuffer(kMaxDatagram);
  for (int i = 0; i < kPumpLimit; ++i) {
    sockaddr_in from{};
    iovec iov{buffer.data(), kMaxDatagram};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(catcher.fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return;
    bool known = false;
    in_pktinfo info{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        known = true;
      }
    }
    if (!known) continue;
    Endpoint* to =
        Owner(catcher.port, static_cast<unsigned>(info.ipi_ifindex), info.ipi_addr.s_addr);
    // A relayed endpoint gets this datagram from the relay.
    if (to == nullptr || to->relayed) continue;
    const auto length = static_cast<std::size_t>(n);
    const auto stored = std::min(length, kMaxDatagram);
    Hold(*to, {buffer.data(), stored}, length, from.sin_addr.s_addr, from.sin_port);
  }
}

// Caller holds the mutex.
void DropRelay() {
  if (relay.channel >= 0) ::close(relay.channel);
  relay = DatagramRelay{};
  ++relayGeneration;
  ForgetRelayedAnswers();
  for (auto& e : endpoints) e.relayed = false;
}

// Reads what the relay's channel holds and hands it out. Caller holds the mutex.
void PumpRelay() {
  if (relay.channel < 0) return;
  // One byte more than a message may have: a longer one is cut, and refused.
  constexpr std::size_t kReadSize = kMaxRelayMessage + 1;
  std::vector<unsigned char>& buffer = PumpBuffer(kReadSize);
  for (int i = 0; i < kPumpLimit; ++i) {
    const ssize_t n = ::recv(relay.channel, buffer.data(), kReadSize, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      // The helper is gone: the sockets receive for themselves again.
      DropRelay();
      return;
    }
    const auto d = DecodeRelayedDatagram({buffer.data(), static_cast<std::size_t>(n)});
    if (!d) continue;
    if (d->answer != 0) NoteRelayedAnswer(d->ifIndex, d->answeredAddress, d->answer, d->refusal);
    Endpoint* to = Owner(d->destinationPort, d->ifIndex, d->destination);
    // An endpoint the relay does not serve has this datagram from its sockets.
    if (to == nullptr || !to->relayed) continue;
    Hold(*to, d->payload, d->payload.size(), d->source, htons(d->sourcePort));
  }
}

RelayedListen ListenOf(const Endpoint& e) {
  return RelayedListen{e.ifindex, e.address, e.broadcast, e.port};
}

}  // namespace

bool RegisterEndpoint(int fd, std::uint32_t address, std::uint16_t port) {
  unsigned ifindex = 0;
  std::uint32_t mask = 0;
  if (!FindInterface(address, ifindex, mask)) return false;
  std::function<bool(const RelayedListen&)> listen;
  unsigned generation = 0;
  RelayedListen wanted{};
  {
    std::lock_guard lock(mutex);
    if (CatcherOf(port) == nullptr) {
      const int catcherFd = OpenCatcher(port);
      if (catcherFd < 0) return false;
      catchers.push_back({catcherFd, port});
    }
    endpoints.push_back({fd, port, address, (address & mask) | ~mask, ifindex, false, {}});
    wanted = ListenOf(endpoints.back());
    // Another socket on the same address and port shares its listening.
    const bool listening = std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
      return e.relayed && e.address == address && e.port == port && e.ifindex == ifindex;
    });
    if (listening) {
      endpoints.back().relayed = true;
    } else if (relay.channel >= 0 && relay.listen) {
      listen = relay.listen;
      generation = relayGeneration;
    }
  }
  const bool relayed = listen && listen(wanted);
  std::lock_guard lock(mutex);
  Endpoint* e = EndpointOf(fd);
  if (relayed && e != nullptr && relayGeneration == generation) e->relayed = true;
  if (e != nullptr && e->relayed) {
    // To tell the socket's own copies from that interface from the others.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  }
  return true;
}

void UnregisterEndpoint(int fd) {
  std::function<void(const RelayedListen&)> stop;
  RelayedListen was{};
  {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(endpoints.begin(), endpoints.end(),
                                 [fd](const Endpoint& e) { return e.fd == fd; });
    if (it == endpoints.end()) return;
    const Endpoint gone = std::move(*it);
    endpoints.erase(it);
    const bool shared = std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
      return e.relayed && e.address == gone.address && e.port == gone.port &&
             e.ifindex == gone.ifindex;
    });
    if (gone.relayed && !shared && relay.stop) {
      stop = relay.stop;
      was = ListenOf(gone);
    }
    const bool portInUse =
        std::any_of(endpoints.begin(), endpoints.end(),
                    [port = gone.port](const Endpoint& e) { return e.port == port; });
    if (!portInUse) {
      const auto c = std::find_if(catchers.begin(), catchers.end(),
                                  [&](const Catcher& k) { return k.port == gone.port; });
      if (c != catchers.end()) {
        ::close(c->fd);
        catchers.erase(c);
      }
    }
  }
  if (stop) stop(was);
}

bool Relayed(int fd, unsigned& ifIndex) {
  std::lock_guard lock(mutex);
  // A helper that has gone is noticed here, before the socket's own copies
  // are taken for the relay's and dropped.
  PumpRelay();
  const Endpoint* e = EndpointOf(fd);
  if (e == nullptr || !e->relayed) return false;
  ifIndex = e->ifindex;
  return true;
}

bool TakeDelivered(int fd, unsigned char* buffer, std::size_t size, CaughtDatagram& out) {
  std::lock_guard lock(mutex);
  if (EndpointOf(fd) == nullptr) return false;
  PumpRelay();
  Endpoint* e = EndpointOf(fd);
  if (const Catcher* c = CatcherOf(e->port)) PumpCatcher(*c);
  if (e->queue.empty()) return false;
  Held held = std::move(e->queue.front());
  e->queue.pop_front();
  out.length = held.length;
  out.stored = std::min(size, held.bytes.size());
  if (out.stored != 0) std::memcpy(buffer, held.bytes.data(), out.stored);
  out.fromAddress = held.fromAddress;
  out.fromPort = held.fromPort;
  return true;
}

bool HasDelivered(int fd) {
  std::lock_guard lock(mutex);
  const Endpoint* e = EndpointOf(fd);
  return e != nullptr && !e->queue.empty();
}

std::vector<int> DeliveryDescriptors(int fd) {
  std::lock_guard lock(mutex);
  std::vector<int> fds;
  const Endpoint* e = EndpointOf(fd);
  if (e == nullptr) return fds;
  if (const Catcher* c = CatcherOf(e->port)) fds.push_back(c->fd);
  if (e->relayed && relay.channel >= 0) fds.push_back(relay.channel);
  return fds;
}

std::vector<EndpointView> Endpoints() {
  std::lock_guard lock(mutex);
  std::vector<EndpointView> views;
  for (const auto& e : endpoints) views.push_back({e.ifindex, e.relayed});
  return views;
}

}  // namespace os::net_detail

namespace os {

void InstallDatagramRelay(DatagramRelay next) {
  std::lock_guard lock(net_detail::mutex);
  net_detail::DropRelay();
  net_detail::relay = std::move(next);
}

void RemoveDatagramRelay() {
  std::lock_guard lock(net_detail::mutex);
  net_detail::DropRelay();
}

void RelayBoundEndpoints() {
  using net_detail::Endpoint;
  const auto same = [](const RelayedListen& a, const Endpoint& e) {
    return a.address == e.address && a.port == e.port && a.ifIndex == e.ifindex;
  };
  std::function<bool(const RelayedListen&)> listen;
  unsigned generation = 0;
  std::vector<RelayedListen> wanted;
  {
    std::lock_guard lock(net_detail::mutex);
    if (net_detail::relay.channel < 0 || !net_detail::relay.listen) return;
    listen = net_detail::relay.listen;
    generation = net_detail::relayGeneration;
    for (const Endpoint& e : net_detail::endpoints) {
      if (e.relayed || std::any_of(wanted.begin(), wanted.end(),
                                   [&](const RelayedListen& w) { return same(w, e); })) {
        continue;
      }
      wanted.push_back(net_detail::ListenOf(e));
    }
  }
  // The requests go without the lock, as a bind's does.
  for (const RelayedListen& w : wanted) {
    if (!listen(w)) continue;
    std::lock_guard lock(net_detail::mutex);
    if (net_detail::relayGeneration != generation) return;
    for (Endpoint& e : net_detail::endpoints) {
      if (e.relayed || !same(w, e)) continue;
      e.relayed = true;
      const int on = 1;
      ::setsockopt(e.fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
  }
}

}  // namespace os
