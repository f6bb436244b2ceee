// Waiting for the adapters' datagrams instead of sleeping through a pass.
#include "platform/net/broadcast_delivery.h"
#include "platform/net/socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace os {

namespace {

// An eventfd that becomes readable when the stop token is triggered, so one
// poll() watches the sockets and the stop together.
class StopDescriptor {
 public:
  explicit StopDescriptor(const std::stop_token& stop)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_(stop, Wake{fd_}) {}
  ~StopDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopDescriptor(const StopDescriptor&) = delete;
  StopDescriptor& operator=(const StopDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  struct Wake {
    int fd;
    void operator()() const {
      if (fd < 0) return;
      const std::uint64_t one = 1;
      const ssize_t written = ::write(fd, &one, sizeof one);
      (void)written;  // a full counter is readable already
    }
  };
  int fd_;
  std::stop_callback<Wake> wake_;
};

}  // namespace

bool WaitForDatagrams(const SOCKET* sockets, int count, DWORD ms, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::vector<pollfd> watched;
  for (int i = 0; i < count; ++i) {
    const SOCKET s = sockets[i];
    if (s == 0) continue;
    // Read from the catcher or the relay while another socket was read.
    if (net_detail::HasDelivered(static_cast<int>(s))) return true;
    watched.push_back({static_cast<int>(s), POLLIN, 0});
    for (int fd : net_detail::DeliveryDescriptors(static_cast<int>(s))) {
      const bool known =
          std::any_of(watched.begin(), watched.end(), [fd](const pollfd& p) { return p.fd == fd; });
      if (!known) watched.push_back({fd, POLLIN, 0});
    }
  }
  const StopDescriptor stopped(stop);
  watched.push_back({stopped.fd(), POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (watched.back().revents != 0 || stop.stop_requested()) return false;
    return true;
  }
}

}  // namespace os
