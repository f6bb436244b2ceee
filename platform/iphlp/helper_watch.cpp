/*
 * Watches the running helper from a background thread and turns its notices and its end into
 * NetworkHelperEvents on one queue, whose wake callback tells the window. WatchHelper starts Run
 * with the notice channel and an eventfd. Run polls the eventfd, the channel and a pidfd of the
 * helper's process. StopWatchingHelper writes the eventfd and joins the thread, and Run closes the
 * channel and pidfd itself whenever it leaves. WatchHelper stops any earlier thread before it
 * starts the next.
 */
#include "platform/iphlp/helper_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/iphlp/helper_client.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/kernel/waking_queue.h"
#include "platform/net/inet.h"

namespace os {

namespace {

namespace proto = helper_protocol;

struct Watch {
  WakingQueue<NetworkHelperEvent> events;
  std::thread thread;
  int stopper = -1;  // an eventfd that ends the thread's wait
};

Watch& TheWatch() {
  static Watch* watch = new Watch;  // never destroyed: the thread may outlive statics
  return *watch;
}

void Queue(NetworkHelperEvent event) {
  TheWatch().events.Push(std::move(event));
}

NetworkHelperEvent EventOf(const proto::Notice& notice) {
  NetworkHelperEvent event;
  // Any notice kind other than PutBack becomes RouteNotPutBack.
  event.kind = notice.kind == proto::NoticeKind::PutBack
                   ? NetworkHelperEvent::Kind::RoutePutBack
                   : NetworkHelperEvent::Kind::RouteNotPutBack;
  event.address = inet_ntoa(notice.address);
  event.detail = notice.detail;
  return event;
}

// How the process ended, without reaping it: the client's own wait does that.
std::string HowItEnded(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child for the client's own wait. WNOHANG returns at once with si_pid 0 if
  // the process has not exited yet, hence the si_pid check before the fallback text.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid) {
    return "it closed its connection to the window";
  }
  if (info.si_code == CLD_EXITED) return "it exited with status " + std::to_string(info.si_status);
  // The name comes without the "SIG" prefix, or null for an unknown number; for example 9 gives
  // "it was killed by signal 9 (SIGKILL)".
  const char* name = ::sigabbrev_np(info.si_status);
  return std::string("it was killed by signal ") + std::to_string(info.si_status) +
         (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

// Reads every notice waiting; false once the channel has closed.
bool ReadNotices(int channel) {
  // The buffer is sized for the protocol's largest message.
  std::vector<std::uint8_t> buffer(proto::kMaxMessageSize);
  for (;;) {
    const ssize_t n = ::recv(channel, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN or EWOULDBLOCK means the queue is drained with the channel still open; any other
    // error counts as closed.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    // A message that does not decode is dropped and reading goes on.
    if (auto notice = proto::DecodeNotice({buffer.data(), static_cast<std::size_t>(n)})) {
      Queue(EventOf(*notice));
    }
  }
}

void Run(pid_t pid, int channel, int stopper) {
  // If pidfd_open fails the fd is -1. poll ignores negative entries, so the end is then seen only
  // through the channel.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pollfd fds[3] = {{stopper, POLLIN, 0}, {channel, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop request ends the thread before anything else and queues no Ended event.
    if (fds[0].revents != 0) break;
    // The channel counts as open when it had no event, or when its notices were read and it
    // reported neither hangup nor error; data arriving with POLLHUP is still read first.
    const bool open = (fds[1].revents == 0 || ReadNotices(channel)) &&
                      (fds[1].revents & (POLLHUP | POLLERR)) == 0;
    const bool exited = fds[2].revents != 0;
    if (open && !exited) continue;
    // Notices sent just before exiting are queued ahead of the Ended event.
    if (exited) ReadNotices(channel);  // what it said before it went
    // Its process may still be on its way out after the channel closed.
    if (!exited && pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, 200);
    }
    NetworkHelperEvent ended;
    ended.kind = NetworkHelperEvent::Kind::Ended;
    ended.detail = HowItEnded(pid);
    Queue(std::move(ended));
    break;
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(channel);
}

}  // namespace

void WatchHelper(pid_t pid, int noticeChannel) {
  StopWatchingHelper();
  Watch& watch = TheWatch();
  // The channel is owned from the call on, so it is closed here when no eventfd can be made.
  watch.stopper = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch.stopper < 0) {
    ::close(noticeChannel);
    return;
  }
  watch.thread = std::thread(Run, pid, noticeChannel, watch.stopper);
}

void StopWatchingHelper() {
  Watch& watch = TheWatch();
  if (!watch.thread.joinable()) return;
  const std::uint64_t one = 1;
  // Writing 1 makes the eventfd readable, which wakes Run's poll on fds[0].
  [[maybe_unused]] const ssize_t n = ::write(watch.stopper, &one, sizeof one);
  watch.thread.join();
  ::close(watch.stopper);
  watch.stopper = -1;
}

void SetNetworkHelperEventWake(std::function<void()> wake) {
  TheWatch().events.SetWake(std::move(wake));
}

std::vector<NetworkHelperEvent> TakeNetworkHelperEvents() {
  return TheWatch().events.Take();
}

}  // namespace os
