#include "platform/iphlp/helper_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/iphlp/backend.h"
#include "platform/iphlp/helper_advice.h"
#include "platform/iphlp/helper_client_internal.h"
#include "platform/iphlp/helper_protocol.h"
#include "platform/iphlp/helper_watch.h"
#include "platform/kernel/runtime_dir.h"
#include "platform/net/datagram_relay.h"

namespace os {

namespace {

namespace proto = helper_protocol;

constexpr int kGreetingTimeoutMs = 10000;
// A change is a few netlink round trips; a restore undoes a handful of them.
constexpr int kReplyTimeoutMs = 10000;
constexpr auto kExitWait = std::chrono::seconds(5);

// A helper spawned ahead of its greeting: its other two sockets, kept until
// the greeting says which of them it uses.
struct Launched {
  std::string path;
  int datagrams = -1;
  int notices = -1;
};

struct Helper {
  std::mutex mutex;
  pid_t pid = 0;
  int fd = -1;
  // A second descriptor of the socket, for StopNetworkHelper to hang it up
  // while a long request (a link-local claim) holds `mutex`: the helper then
  // abandons the claim, and the exit does not wait for it. Guarded by its
  // own mutex, taken after `mutex` where both are held.
  std::mutex hangUpMutex;
  int hangUp = -1;
  std::atomic<unsigned> generation{0};
  bool started = false;
  std::optional<Launched> launched;
  NetworkHelperState state;
  std::string pathForTesting;
};

Helper& TheHelper() {
  static Helper* helper = new Helper;  // never destroyed: requests may come until exit
  return *helper;
}

std::string ProgramDirectory() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string HelperPath(const Helper& helper) {
  if (!helper.pathForTesting.empty()) return helper.pathForTesting;
  // A build tree keeps the helper next to the program; an installation puts
  // it under libexec, at the place CMake gives relative to bin/.
  const std::string beside = ProgramDirectory() + "/tivesta-helper";
#ifdef TIVESTA_INSTALLED_HELPER
  if (::access(beside.c_str(), F_OK) != 0) {
    return std::filesystem::path(ProgramDirectory() + "/" TIVESTA_INSTALLED_HELPER)
        .lexically_normal()
        .string();
  }
#endif
  return beside;
}

// The helper is installed for one group (root:GROUP, mode 0750); a user
// outside it may not run it, and joining is the cure, not a reinstall.
std::string NotAllowedToRun(const std::string& path) {
  struct stat st {};
  const group* owner = ::stat(path.c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
  const std::string name = owner != nullptr ? owner->gr_name : "tivesta";
  return "You may not run the helper program\r\n  " + path + "\r\nOnly members of the group " +
         name + " may. Ask an administrator to add you:\r\n  sudo adduser $USER " + name +
         "\r\nthen log out and in again.";
}

bool InBuildTree(const std::string& path) {
  return path == ProgramDirectory() + "/tivesta-helper";
}

// The user's runtime directory, where the helper keeps its journal (root's
// own /run when root has no other).
std::string RuntimeDirectory() {
  return UserRuntimeDirectory();
}

void CloseHangUp(Helper& helper) {
  std::lock_guard lock(helper.hangUpMutex);
  if (helper.hangUp >= 0) ::close(helper.hangUp);
  helper.hangUp = -1;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// One datagram; empty when the socket closed, failed or stayed silent.
std::vector<std::uint8_t> Receive(int fd, int timeoutMs) {
  if (!WaitReadable(fd, timeoutMs)) return {};
  std::vector<std::uint8_t> buffer(proto::kMaxMessageSize);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
}

// Waits for the helper to put the tables back and exit, then reaps it. A
// pidfd wakes the wait the moment it exits: the window's own exit waits on
// this, and polling in steps would add up to a step to every Exit.
void Reap(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + kExitWait;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
      if (pidfd >= 0) ::close(pidfd);
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Lock held. Forgets the helper after its socket closed or failed.
void LoseHelper(Helper& helper, const std::string& why) {
  ++helper.generation;
  CloseHangUp(helper);
  if (helper.state.receiving) RemoveDatagramRelay();
  if (helper.launched) {
    ::close(helper.launched->datagrams);
    ::close(helper.launched->notices);
    helper.launched.reset();
  }
  if (helper.fd >= 0) ::close(helper.fd);
  helper.fd = -1;
  helper.state.running = false;
  helper.state.receiving = false;
  helper.state.problem = why;
}

// Lock held. One request, its reply; nullopt (and the helper forgotten) when
// the helper did not answer.
std::optional<proto::Reply> Exchange(Helper& helper, const proto::Request& request,
                                     int timeoutMs = kReplyTimeoutMs) {
  if (helper.fd < 0) return std::nullopt;
  const std::vector<std::uint8_t> bytes = proto::EncodeRequest(request);
  ssize_t sent;
  do {
    sent = ::send(helper.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  auto reply = sent < 0 ? std::nullopt : proto::DecodeReply(Receive(helper.fd, timeoutMs));
  if (!reply) {
    LoseHelper(helper,
               "Tivesta's helper program has ended; routes and neighbour entries can no "
               "longer be changed.");
  }
  return reply;
}

// The relay's requests. A refusal leaves the socket receiving for itself.
bool ListenRequest(proto::RequestKind kind, const RelayedListen& listen) {
  if (listen.port != proto::kDevicePort) return false;
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  proto::Request request;
  request.kind = kind;
  request.listen = {listen.ifIndex, listen.address, listen.broadcast, listen.port};
  const auto reply = Exchange(helper, request);
  return reply && reply->code == NO_ERROR;
}

// Lock held. The window's end of the datagram channel becomes the sockets' relay.
void InstallRelay(Helper& helper, int channel) {
  ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
  ::shutdown(channel, SHUT_WR);  // datagrams come from the helper only
  DatagramRelay relay;
  relay.channel = channel;
  relay.listen = [](const RelayedListen& l) {
    return ListenRequest(proto::RequestKind::Listen, l);
  };
  relay.stop = [](const RelayedListen& l) { ListenRequest(proto::RequestKind::StopListening, l); };
  InstallDatagramRelay(std::move(relay));
  helper.state.receiving = true;
}

// Lock held.
// Spawns the helper and returns without waiting for it: its greeting is
// Greet's. On failure the problem is in helper.state and nothing is launched.
void Launch(Helper& helper) {
  helper.state = NetworkHelperState{};
  const std::string path = HelperPath(helper);
  if (::access(path.c_str(), X_OK) != 0) {
    helper.state.problem =
        errno == EACCES ? NotAllowedToRun(path)
                        : "The helper program\r\n  " + path + "\r\nis missing. Reinstall Tivesta.";
    return;
  }
  int pair[2];
  int datagrams[2];
  int notices[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    helper.state.problem = "The helper program could not be started.";
    return;
  }
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, datagrams) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    helper.state.problem = "The helper program could not be started.";
    return;
  }
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, notices) != 0) {
    for (int fd : {pair[0], pair[1], datagrams[0], datagrams[1]}) ::close(fd);
    helper.state.problem = "The helper program could not be started.";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);  // dup2 clears close-on-exec
  posix_spawn_file_actions_adddup2(&actions, datagrams[1], 4);
  posix_spawn_file_actions_adddup2(&actions, notices[1], 5);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: a terminal's Ctrl+C or hang-up reaches the window, which
  // ends the session in order; the helper then sees its socket close.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args{path};
  if (const std::string dir = RuntimeDirectory(); !dir.empty()) {
    args.push_back("--runtime-dir");
    args.push_back(dir);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* noEnvironment[] = {nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), noEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pair[1]);
  ::close(datagrams[1]);
  ::close(notices[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    ::close(datagrams[0]);
    ::close(notices[0]);
    helper.state.problem = "The helper program\r\n  " + path + "\r\ncould not be started.";
    return;
  }
  helper.pid = pid;
  helper.fd = pair[0];
  helper.launched = Launched{path, datagrams[0], notices[0]};
}

// Waits for the launched helper's greeting (launching it first if that has
// not been done) and sets up what the greeting asks for.
NetworkHelperState Greet(Helper& helper) {
  if (!helper.launched) Launch(helper);
  if (!helper.launched) return helper.state;
  const Launched launched = *helper.launched;
  helper.launched.reset();
  const std::string& path = launched.path;
  const auto greeting = proto::DecodeGreeting(Receive(helper.fd, kGreetingTimeoutMs));
  if (!greeting) {
    ::close(launched.datagrams);
    ::close(launched.notices);
    LoseHelper(helper, "The helper program " + path + " did not answer. " +
                           HowToEnableHelper(path, InBuildTree(path)));
    Reap(helper.pid);
    helper.pid = 0;
    return helper.state;
  }
  helper.state.running = true;
  ++helper.generation;
  {
    std::lock_guard hangUpLock(helper.hangUpMutex);
    helper.hangUp = ::fcntl(helper.fd, F_DUPFD_CLOEXEC, 0);
  }
  ::shutdown(launched.notices, SHUT_WR);  // notices come from the helper only
  WatchHelper(helper.pid, launched.notices);
  helper.state.privileged = greeting->privileged;
  helper.state.restored = greeting->restored;
  if (greeting->receives) {
    InstallRelay(helper, launched.datagrams);
  } else {
    ::close(launched.datagrams);
  }
  if (!greeting->privileged) {
    HelperFacts facts;
    facts.problem = greeting->problem;
    facts.noJournal = greeting->noJournal;
    facts.root = ::getuid() == 0;
    facts.runtimeFolder = !RuntimeDirectory().empty();
    facts.uid = ::getuid();
    facts.helperPath = path;
    facts.buildTree = InBuildTree(path);
    helper.state.problem = HelperPrivilegeAdvice(facts);
  }
  return helper.state;
}

}  // namespace

NetworkHelperState StartNetworkHelper() {
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  if (!helper.started) {
    helper.started = true;
    NetworkHelperState first = Greet(helper);
    helper.state.restored.clear();  // reported once
    return first;
  }
  NetworkHelperState state = helper.state;
  return state;
}

void LaunchNetworkHelper() {
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  if (!helper.started && !helper.launched && helper.pid == 0) Launch(helper);
}

NetworkHelperState CurrentNetworkHelperState() {
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  return helper.state;
}

void StopNetworkHelper() {
  Helper& helper = TheHelper();
  {
    // A request in progress ends at once (a claim is abandoned): the exit
    // never waits for it.
    std::lock_guard hangUpLock(helper.hangUpMutex);
    if (helper.hangUp >= 0) ::shutdown(helper.hangUp, SHUT_RDWR);
  }
  std::lock_guard lock(helper.mutex);
  // Its end from here on is the window's doing, not news.
  StopWatchingHelper();
  if (helper.state.receiving) RemoveDatagramRelay();
  if (helper.launched) {
    ::close(helper.launched->datagrams);
    ::close(helper.launched->notices);
    helper.launched.reset();
  }
  CloseHangUp(helper);
  ++helper.generation;
  if (helper.fd >= 0) ::close(helper.fd);
  helper.fd = -1;
  if (helper.pid > 0) Reap(helper.pid);
  helper.pid = 0;
  helper.started = false;
  helper.state = NetworkHelperState{};
}

NetworkHelperState RestartNetworkHelper() {
  Helper& helper = TheHelper();
  NetworkHelperState fresh;
  {
    std::lock_guard lock(helper.mutex);
    StopWatchingHelper();
    LoseHelper(helper, {});
    if (helper.pid > 0) Reap(helper.pid);
    helper.pid = 0;
    helper.started = true;
    fresh = Greet(helper);
    helper.state.restored.clear();  // reported once
  }
  // The sockets were bound while the old helper listened for them; the new
  // one is asked to (its requests take the lock above).
  if (fresh.receiving) RelayBoundEndpoints();
  return fresh;
}

void SetNetworkHelperPathForTesting(const std::string& path) {
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  helper.pathForTesting = path;
}

unsigned HelperGeneration() {
  return TheHelper().generation.load();
}

DWORD HelperRequest(const helper_protocol::Request& request) {
  std::string detail;
  return HelperRequest(request, detail, kReplyTimeoutMs);
}

DWORD HelperRequest(const helper_protocol::Request& request, std::string& detail, int timeoutMs) {
  Helper& helper = TheHelper();
  std::lock_guard lock(helper.mutex);
  if (helper.fd < 0) {
    const std::string why = helper.state.problem.empty()
                                ? "Tivesta's helper program is not running."
                                : helper.state.problem;
    SetLastErrorDetail(ERROR_ACCESS_DENIED, why);
    return ERROR_ACCESS_DENIED;
  }
  const auto reply = Exchange(helper, request, timeoutMs);
  if (!reply) {
    SetLastErrorDetail(ERROR_ACCESS_DENIED, helper.state.problem);
    return ERROR_ACCESS_DENIED;
  }
  detail = reply->detail;
  if (reply->code != NO_ERROR) SetLastErrorDetail(reply->code, reply->detail);
  return reply->code;
}

}  // namespace os
