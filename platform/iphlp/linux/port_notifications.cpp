/*
 * Watches the kernel's link and IPv4 address tables and reports them as PortEvents.
 * KernelPortEvents::Start opens a non-blocking netlink socket joined to the link and IPv4 address
 * groups, plus an eventfd, and starts a thread. That thread first gives the sink a full listing,
 * then waits on both descriptors and turns each notification into an event through PortEventOf.
 * When notifications are dropped it lists everything again; Stop signals the eventfd and joins the
 * thread. The sink is called only on that thread.
 */
#include "platform/iphlp/linux/port_notifications.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/iphlp/linux/attributes.h"
#include "platform/iphlp/linux/netlink_requests.h"
#include "platform/iphlp/linux/netlink_transaction.h"
#include "platform/net/inet.h"

namespace os {

namespace {

// Large enough that a burst (a hundred addresses flushed at once) seldom
// overruns it; an overrun costs a listing, not a wrong picture.
constexpr int kReceiveBuffer = 1 << 20;
// A listing that keeps failing is tried again after this long.
constexpr int kRetryMs = 200;
// How many times ListEverything retries a failed or interrupted pair of dumps, with no wait
// between tries.
constexpr int kDumpAttempts = 5;

// When above 0, this replaces kReceiveBuffer for sockets opened by later Starts.
std::atomic<int> receiveBufferForTesting{0};

DWORD MaskOfLength(unsigned length) {
  if (length == 0) return 0;
  if (length >= 32) return 0xFFFFFFFFu;
  return htonl(~DWORD{0} << (32 - length));
}

// IFLA_INFO_KIND inside IFLA_LINKINFO: "veth", "bridge", "vlan"...; empty
// for a physical port.
std::string KindOf(const nlattr* linkInfo) {
  // Walks the nested attributes. A kind attribute that is not a valid string is ignored, and
  // strnlen drops a terminating zero when the kernel sends one.
  std::string kind;
  const auto* attr = static_cast<const nlattr*>(mnl_attr_get_payload(linkInfo));
  int left = static_cast<int>(mnl_attr_get_payload_len(linkInfo));
  while (mnl_attr_ok(attr, left)) {
    if (mnl_attr_get_type(attr) == IFLA_INFO_KIND &&
        mnl_attr_validate(attr, MNL_TYPE_STRING) == 0) {
      kind.assign(static_cast<const char*>(mnl_attr_get_payload(attr)),
                  strnlen(static_cast<const char*>(mnl_attr_get_payload(attr)),
                          mnl_attr_get_payload_len(attr)));
    }
    left -= static_cast<int>(MNL_ALIGN(attr->nla_len));
    attr = mnl_attr_next(attr);
  }
  return kind;
}

std::optional<PortLink> LinkOf(const nlmsghdr* nlh) {
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) return std::nullopt;
  const auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
  // An index of 0 or below is not an interface, so such a message gives no link.
  if (ifi->ifi_index <= 0) return std::nullopt;
  PortLink link;
  link.ifIndex = static_cast<DWORD>(ifi->ifi_index);
  link.up = (ifi->ifi_flags & IFF_UP) != 0;
  // Carrier is reported only for a link that is up; IFF_LOWER_UP on a down link counts as no
  // carrier.
  link.carrier = link.up && (ifi->ifi_flags & IFF_LOWER_UP) != 0;
  bool enslaved = false;
  std::string kind;
  netlink::ForEachAttribute(nlh, sizeof(ifinfomsg), [&](const nlattr* attr) {
    switch (mnl_attr_get_type(attr)) {
      case IFLA_IFNAME:
        if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0) link.name = mnl_attr_get_str(attr);
        break;
      case IFLA_MASTER:
        enslaved = true;
        break;
      case IFLA_LINKINFO:
        kind = KindOf(attr);
        break;
      default:
        break;
    }
  });
  // The helper claims link-local addresses on such ports only (a bridge's
  // member carries its master's addresses; a VLAN or macvlan is not the cable).
  link.wired = ifi->ifi_type == ARPHRD_ETHER && !enslaved && (kind.empty() || kind == "veth");
  return link;
}

std::optional<PortAddress> AddressOf(const nlmsghdr* nlh) {
  if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return std::nullopt;
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ifa->ifa_family != AF_INET) return std::nullopt;
  std::optional<DWORD> local, address;
  netlink::ForEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
    // Attributes shorter than an IPv4 address are skipped.
    if (mnl_attr_get_payload_len(attr) < 4) return;
    if (mnl_attr_get_type(attr) == IFA_LOCAL) local = mnl_attr_get_u32(attr);
    if (mnl_attr_get_type(attr) == IFA_ADDRESS) address = mnl_attr_get_u32(attr);
  });
  if (!local && !address) return std::nullopt;
  PortAddress port;
  port.ifIndex = ifa->ifa_index;
  // On a point-to-point link IFA_ADDRESS is the peer; ours is IFA_LOCAL.
  port.address = local ? *local : *address;
  port.mask = MaskOfLength(ifa->ifa_prefixlen);
  return port;
}

// Every link and IPv4 address; nullopt when the kernel would not list them
// (a listing that the tables changed under is taken again).
std::optional<PortEvent> ListEverything() {
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    PortEvent snapshot;
    // One request buffer serves both dumps; each builder clears it first.
    alignas(nlmsghdr) unsigned char buffer[netlink::kRequestBufferSize] = {};
    const netlink::Result links = netlink::Transact(netlink::BuildLinkDump(buffer),
                                                    netlink::Kind::Dump, [&](const nlmsghdr* nlh) {
                                                      if (nlh->nlmsg_type != RTM_NEWLINK) return;
                                                      if (auto link = LinkOf(nlh))
                                                        snapshot.links.push_back(std::move(*link));
                                                    });
    // A failed or interrupted link dump throws the whole attempt away, so the links and addresses
    // of a snapshot come from the same attempt.
    if (links.error != 0 || links.interrupted) continue;
    const netlink::Result addresses = netlink::Transact(
        netlink::BuildAddressDump(buffer), netlink::Kind::Dump, [&](const nlmsghdr* nlh) {
          if (nlh->nlmsg_type != RTM_NEWADDR) return;
          if (auto address = AddressOf(nlh)) snapshot.addresses.push_back(*address);
        });
    if (addresses.error != 0 || addresses.interrupted) continue;
    return snapshot;
  }
  return std::nullopt;
}

class KernelPortEvents final : public PortEventSource {
 public:
  ~KernelPortEvents() override { Stop(); }

  bool Start(Sink sink) override {
    // A second Start first stops the running thread and closes the descriptors opened by the
    // first.
    Stop();
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    const int testing = receiveBufferForTesting.load();
    const int size = testing > 0 ? testing : kReceiveBuffer;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    const int groups[] = {RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR};
    // Binding with nl_pid 0 lets the kernel pick the port. A failed group join fails the start
    // just as a failed bind does.
    bool listening = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    for (int group : groups) {
      listening = listening &&
                  ::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    }
    stopper_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!listening || stopper_ < 0) {
      Close();
      return false;
    }
    // The sink is moved into the thread, which owns it until Run returns.
    thread_ = std::thread([this, sink = std::move(sink)] { Run(sink); });
    return true;
  }

  void Stop() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      // The eventfd counter stays non-zero, so the thread sees the stop whether it is polling,
      // pausing between listings or about to poll.
      [[maybe_unused]] const ssize_t n = ::write(stopper_, &one, sizeof one);
      thread_.join();
    }
    Close();
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    if (stopper_ >= 0) ::close(stopper_);
    fd_ = stopper_ = -1;
  }

  // False when a stop came while it waited.
  bool Pause(int ms) {
    pollfd p{stopper_, POLLIN, 0};
    // poll gives 0 only when the full wait passed with the eventfd unread; a stop or a poll error
    // gives false.
    return ::poll(&p, 1, ms) == 0;
  }

  // A Snapshot, once the kernel lists the tables; false when stopped first.
  bool ReportEverything(const Sink& sink) {
    for (;;) {
      if (auto snapshot = ListEverything()) {
        sink(std::move(*snapshot));
        return true;
      }
      // The listing is tried again every kRetryMs until it succeeds or the watcher is stopped.
      if (!Pause(kRetryMs)) return false;
    }
  }

  // Reads what is queued. False when the thread must end.
  bool ReadNotifications(const Sink& sink, std::vector<std::uint8_t>& buffer) {
    for (;;) {
      sockaddr_nl from{};
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      const ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The queue is drained; Run polls again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // Notifications were dropped: what they said is unknown, so
        // everything is listed afresh.
        if (errno == ENOBUFS) {
          if (!ReportEverything(sink)) return false;
          continue;
        }
        return false;
      }
      // Only the kernel speaks for the tables; a message from a process, or
      // one cut short, is not read.
      if (from.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC) != 0) continue;
      int left = static_cast<int>(n);
      for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer.data()); mnl_nlmsg_ok(nlh, left);
           nlh = mnl_nlmsg_next(nlh, &left)) {
        // Messages that PortEventOf does not map give no event and are passed over.
        if (auto event = netlink::PortEventOf(nlh)) sink(std::move(*event));
      }
    }
  }

  void Run(const Sink& sink) {
    // The first listing comes before any notification is read, so the sink starts from a full
    // picture. The socket is already bound, so changes made during the listing are queued and
    // arrive after it.
    if (!ReportEverything(sink)) return;
    // Holds one datagram; a larger one arrives with MSG_TRUNC and is skipped.
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    for (;;) {
      pollfd fds[2] = {{stopper_, POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the eventfd, an error included, ends the thread.
      if (fds[0].revents != 0) return;
      if (!ReadNotifications(sink, buffer)) return;
    }
  }

  int fd_ = -1;
  int stopper_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<PortEventSource> NewKernelPortEvents() {
  return std::make_unique<KernelPortEvents>();
}

void SetPortWatchReceiveBufferForTesting(int bytes) {
  // Read at the next Start; 0 or below restores kReceiveBuffer.
  receiveBufferForTesting.store(bytes);
}

namespace netlink {

// Maps one notification to an event for a new or deleted link or IPv4 address, parsed the same way
// as in a listing. A message of another type, or one that does not parse, gives nullopt.
std::optional<PortEvent> PortEventOf(const nlmsghdr* nlh) {
  PortEvent event;
  switch (nlh->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
      auto link = LinkOf(nlh);
      if (!link) return std::nullopt;
      event.kind =
          nlh->nlmsg_type == RTM_NEWLINK ? PortEvent::Kind::Link : PortEvent::Kind::LinkGone;
      event.link = std::move(*link);
      return event;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
      auto address = AddressOf(nlh);
      if (!address) return std::nullopt;
      event.kind =
          nlh->nlmsg_type == RTM_NEWADDR ? PortEvent::Kind::Address : PortEvent::Kind::AddressGone;
      event.address = *address;
      return event;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace netlink

}  // namespace os
