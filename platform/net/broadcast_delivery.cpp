#include "platform/net/broadcast_delivery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace os::net_detail {

namespace {

// Enough for any UDP datagram over IPv4.
constexpr std::size_t kMaxDatagram = 65536;
// Like a full socket buffer: beyond this, broadcasts for an endpoint that is
// not read are dropped.
constexpr std::size_t kQueueLimit = 1024;
// One read of the catcher takes at most this many datagrams, so a flood on one
// port cannot keep a reader here.
constexpr int kPumpLimit = 4096;

struct Held {
  std::vector<unsigned char> bytes;
  std::size_t length;
  std::uint32_t fromAddress;
  std::uint16_t fromPort;
};

struct Endpoint {
  int fd;
  std::uint16_t port;
  std::uint32_t address;    // network order
  std::uint32_t broadcast;  // network order: (address AND mask) OR NOT mask
  unsigned ifindex;
  std::deque<Held> queue;
};

struct Catcher {
  int fd;
  std::uint16_t port;
};

std::mutex mutex;
std::vector<Endpoint> endpoints;  // in bind order
std::vector<Catcher> catchers;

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

Endpoint* Recipient(std::uint16_t port, unsigned ifindex, std::uint32_t destination) {
  for (auto& e : endpoints) {
    if (e.port != port || e.ifindex != ifindex) continue;
    if (destination == htonl(INADDR_BROADCAST)) return &e;
    if (destination == e.broadcast && destination != e.address) return &e;
  }
  return nullptr;
}

// Reads everything the catcher of `port` holds and hands it out. Caller holds the mutex.
void Pump(const Catcher& catcher) {
  std::vector<unsigned char> buffer(kMaxDatagram);
  for (int i = 0; i < kPumpLimit; ++i) {
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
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
        Recipient(catcher.port, static_cast<unsigned>(info.ipi_ifindex), info.ipi_addr.s_addr);
    if (to == nullptr || to->queue.size() >= kQueueLimit) continue;
    const auto length = static_cast<std::size_t>(n);
    const auto stored = std::min(length, buffer.size());
    to->queue.push_back(Held{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stored)},
                             length,
                             from.sin_addr.s_addr,
                             from.sin_port});
  }
}

}  // namespace

bool RegisterEndpoint(int fd, std::uint32_t address, std::uint16_t port) {
  unsigned ifindex = 0;
  std::uint32_t mask = 0;
  if (!FindInterface(address, ifindex, mask)) return false;
  std::lock_guard lock(mutex);
  if (CatcherOf(port) == nullptr) {
    const int catcherFd = OpenCatcher(port);
    if (catcherFd < 0) return false;
    catchers.push_back({catcherFd, port});
  }
  endpoints.push_back({fd, port, address, (address & mask) | ~mask, ifindex, {}});
  return true;
}

void UnregisterEndpoint(int fd) {
  std::lock_guard lock(mutex);
  const auto it = std::find_if(endpoints.begin(), endpoints.end(),
                               [fd](const Endpoint& e) { return e.fd == fd; });
  if (it == endpoints.end()) return;
  const std::uint16_t port = it->port;
  endpoints.erase(it);
  const bool portInUse = std::any_of(endpoints.begin(), endpoints.end(),
                                     [port](const Endpoint& e) { return e.port == port; });
  if (portInUse) return;
  const auto c = std::find_if(catchers.begin(), catchers.end(),
                              [port](const Catcher& k) { return k.port == port; });
  if (c != catchers.end()) {
    ::close(c->fd);
    catchers.erase(c);
  }
}

bool TakeBroadcast(int fd, unsigned char* buffer, std::size_t size, CaughtDatagram& out) {
  std::lock_guard lock(mutex);
  Endpoint* e = EndpointOf(fd);
  if (e == nullptr) return false;
  if (const Catcher* c = CatcherOf(e->port)) Pump(*c);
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

int CatcherFor(int fd) {
  std::lock_guard lock(mutex);
  const Endpoint* e = EndpointOf(fd);
  if (e == nullptr) return -1;
  const Catcher* c = CatcherOf(e->port);
  return c == nullptr ? -1 : c->fd;
}

}  // namespace os::net_detail
