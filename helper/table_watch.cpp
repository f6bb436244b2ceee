#include "helper/table_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/iphlp/helper_protocol.h"

namespace helper {

namespace {

constexpr std::uint32_t kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_NEIGH;
// Large enough that a flush of many routes at once seldom overruns it; an
// overrun is handled as "anything may have gone".
constexpr int kReceiveBuffer = 1 << 20;
// Long enough for a flush's next round to find nothing, short beside the
// second in which the page should load again.
constexpr auto kSettle = std::chrono::milliseconds(100);

}  // namespace

bool MayConcernSession(std::span<const std::uint8_t> message, std::uint8_t protocol) {
  if (message.size() < NLMSG_HDRLEN) return false;
  nlmsghdr header;
  std::memcpy(&header, message.data(), sizeof header);
  const std::span<const std::uint8_t> payload = message.subspan(NLMSG_HDRLEN);
  switch (header.nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return true;
    case RTM_DELROUTE: {
      if (payload.size() < sizeof(rtmsg)) return false;
      rtmsg route;
      std::memcpy(&route, payload.data(), sizeof route);
      return route.rtm_family == AF_INET && route.rtm_protocol == protocol;
    }
    case RTM_NEWROUTE: {
      // `ip route replace` puts another route in the place of ours without
      // a deletion: only the replacing route is told, whoever made it.
      if (payload.size() < sizeof(rtmsg) || (header.nlmsg_flags & NLM_F_REPLACE) == 0) {
        return false;
      }
      rtmsg route;
      std::memcpy(&route, payload.data(), sizeof route);
      return route.rtm_family == AF_INET;
    }
    case RTM_DELNEIGH: {
      if (payload.size() < sizeof(ndmsg)) return false;
      ndmsg neighbour;
      std::memcpy(&neighbour, payload.data(), sizeof neighbour);
      return neighbour.ndm_family == AF_INET;
    }
    default:
      return false;
  }
}

TableWatch::TableWatch() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kGroups;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TableWatch::~TableWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void TableWatch::Drain() {
  if (fd_ < 0) return;
  bool concerns = false;
  // The first message that concerns the session sets the time; later ones
  // do not push it back, so a storm of them cannot delay the look for ever.
  const auto schedule = [&] {
    if (concerns && !due_) due_ = std::chrono::steady_clock::now() + kSettle;
  };
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Notifications were lost: what they said is unknown.
      if (errno == ENOBUFS) {
        concerns = true;
        continue;
      }
      return schedule();  // EAGAIN: all read
    }
    if (n == 0) return schedule();
    std::size_t offset = 0;
    const auto size = static_cast<std::size_t>(n);
    while (size - offset >= NLMSG_HDRLEN) {
      nlmsghdr header;
      std::memcpy(&header, buffer.data() + offset, sizeof header);
      if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset) break;
      concerns = concerns || MayConcernSession({buffer.data() + offset, header.nlmsg_len},
                                               os::helper_protocol::kRouteProtocol);
      const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
      if (step >= size - offset) break;
      offset += step;
    }
  }
}

int TableWatch::WaitMs() const {
  if (!due_) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*due_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

bool TableWatch::TakeDue() {
  if (!due_ || std::chrono::steady_clock::now() < *due_) return false;
  due_.reset();
  return true;
}

}  // namespace helper
