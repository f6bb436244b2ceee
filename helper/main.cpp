// tivesta-helper: the one part of Tivesta that may change the host's route
// and neighbour tables (CAP_NET_ADMIN, and CAP_NET_RAW for receiving below
// the IP stack). The window starts it with its end of a socketpair as fd 3
// (requests and their replies) and, optionally, the end of a second one as
// fd 4 (the discovery datagrams it receives for the window, helper to window
// only; listeners.h) and the end of a third as fd 5 (its notices: a route of
// the session that something removed and it put back, or could not):
//
//   tivesta-helper [--runtime-dir DIR]
//
// It takes nothing from its environment (it clears it), loads nothing at run
// time, keeps only the two capabilities, and ends when the socket closes or
// on SIGTERM, SIGINT or SIGHUP, each time after putting back every change it
// made. DIR holds its journal (the window passes its XDG_RUNTIME_DIR; root
// without one keeps its journal under /run/tivesta); a helper without one
// changes no table, since a kill would leave its changes for good, and says
// so in its greeting.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helper/heard_answers.h"
#include "helper/journal.h"
#include "helper/presence.h"
#include "helper/recovery.h"
#include "helper/run_name.h"
#include "helper/service.h"
#include "helper/table_watch.h"
#include "platform/iphlp/helper_protocol.h"

namespace {

constexpr int kSocketFd = 3;
constexpr int kDatagramFd = 4;
constexpr int kNoticeFd = 5;

namespace proto = os::helper_protocol;

// Keeps CAP_NET_ADMIN and CAP_NET_RAW where the process has them, and nothing
// else in any set; the bounding set loses the rest where that is allowed.
bool KeepOnlyNetworkCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const std::uint32_t wanted = (1u << CAP_NET_ADMIN) | (1u << CAP_NET_RAW);  // both below 32
  const std::uint32_t held = data[0].permitted & wanted;
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    if (cap != CAP_NET_ADMIN && cap != CAP_NET_RAW) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3] = {};
  kept[0].effective = held;
  kept[0].permitted = held;
  if (::syscall(SYS_capset, &header, kept) != 0) return false;
  return (held & (1u << CAP_NET_ADMIN)) != 0;
}

bool Send(int fd, const std::vector<std::uint8_t>& bytes) {
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool IsSeqPacketSocket(int fd) {
  struct stat st {};
  int type = 0;
  socklen_t typeLength = sizeof type;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
         ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_SEQPACKET;
}

int Usage() {
  std::fputs("usage: tivesta-helper [--runtime-dir DIR] (started by tivesta, socket on fd 3)\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::clearenv();
  ::umask(077);
  std::string runtimeDir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runtime-dir") == 0 && i + 1 < argc) {
      runtimeDir = argv[++i];
    } else {
      return Usage();
    }
  }
  if (!IsSeqPacketSocket(kSocketFd)) return Usage();
  ::fcntl(kSocketFd, F_SETFD, FD_CLOEXEC);
  // The datagram channel is optional; without it the helper receives nothing.
  const int datagramFd = IsSeqPacketSocket(kDatagramFd) ? kDatagramFd : -1;
  if (datagramFd >= 0) {
    ::fcntl(datagramFd, F_SETFD, FD_CLOEXEC);
    ::shutdown(datagramFd, SHUT_RD);  // nothing comes back this way
  }
  // Notices are optional too; without their channel nothing is said unasked.
  const int noticeFd = datagramFd >= 0 && IsSeqPacketSocket(kNoticeFd) ? kNoticeFd : -1;
  if (noticeFd >= 0) {
    ::fcntl(noticeFd, F_SETFD, FD_CLOEXEC);
    // A window that does not read them never holds the helper up.
    ::fcntl(noticeFd, F_SETFL, ::fcntl(noticeFd, F_GETFL) | O_NONBLOCK);
    ::shutdown(noticeFd, SHUT_RD);
  }
  ::syscall(SYS_close_range,
            noticeFd >= 0     ? kNoticeFd + 1
            : datagramFd >= 0 ? kDatagramFd + 1
                              : kSocketFd + 1,
            ~0U, 0);

  const bool privileged = KeepOnlyNetworkCapabilities();
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &endings, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signals = ::signalfd(-1, &endings, SFD_CLOEXEC);

  // Present before anything is read, so that two helpers starting at once
  // both see each other and neither takes away the other's changes.
  const helper::Presence presence;
  helper::Journal journal;
  std::string problem;
  std::string why;
  bool noJournal = false;
  // Root started without a login session (sudo resets the environment) has
  // no runtime directory: its journals go to a folder of root's own.
  if (runtimeDir.empty() && ::getuid() == 0) runtimeDir = helper::Journal::RootRuntimeDirectory();
  if (!privileged) {
    problem = "The helper program lacks the CAP_NET_ADMIN privilege.";
  } else if (!presence.Bound()) {
    problem = "The helper cannot announce itself to other helpers, so Tivesta changes nothing.";
  } else if (!journal.Open(runtimeDir, why)) {
    noJournal = true;
    problem = "The helper cannot keep its journal of changes (" + why +
              "), so Tivesta changes nothing on this PC: what it changed could not be put back "
              "after a crash.";
  }
  const bool changesTables = privileged && presence.Bound() && journal.IsOpen();
  const std::uint16_t mark = helper::RunMark(helper::RunName());
  helper::HeardAnswers answers;
  helper::Listeners listeners(datagramFd, &answers);
  helper::Service service(journal, changesTables, problem, &listeners, answers, mark);
  service.SetRequester(kSocketFd);
  proto::Greeting greeting;
  greeting.privileged = changesTables;
  greeting.receives = listeners.CanReceive();
  greeting.noJournal = noJournal;
  greeting.problem = problem;
  if (changesTables) greeting.restored = helper::RecoverAtStart(journal, presence, mark);
  if (!Send(kSocketFd, proto::EncodeGreeting(greeting))) {
    service.RestoreAll();
    journal.Remove();
    return 1;
  }

  helper::TableWatch watch;
  std::vector<std::uint8_t> buffer(proto::kMaxMessageSize);
  for (;;) {
    // A request may add or remove a listener: the set is taken afresh each time.
    std::vector<pollfd> fds = {
        {kSocketFd, POLLIN, 0}, {signals, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    for (int fd : listeners.Descriptors()) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), watch.WaitMs()) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (signals >= 0 && (fds[1].revents & POLLIN)) break;
    if (fds[2].revents & POLLIN) watch.Drain();
    if (watch.TakeDue()) {
      for (const proto::Notice& notice : service.PutBackLost()) {
        if (noticeFd >= 0) Send(noticeFd, proto::EncodeNotice(notice));
      }
    }
    for (std::size_t i = 3; i < fds.size(); ++i) {
      if (fds[i].revents != 0) listeners.Receive(fds[i].fd);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(kSocketFd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the window is gone
      proto::Reply reply;
      const auto request = static_cast<std::size_t>(n) <= buffer.size()
                               ? proto::DecodeRequest({buffer.data(), static_cast<std::size_t>(n)})
                               : std::nullopt;
      if (request) {
        reply = service.Handle(*request);
      } else {
        reply = proto::Reply{os::ERROR_INVALID_PARAMETER, "The request does not read."};
      }
      if (!Send(kSocketFd, proto::EncodeReply(reply))) break;
    }
  }
  listeners.StopAll();
  service.RestoreAll();
  journal.Remove();
  return 0;
}
