/*
 * Starts the helper as a child process with three SEQPACKET socket pairs placed on its descriptors
 * 3, 4 and 5, and keeps the other ends to send requests, read relayed datagrams and read unasked
 * notices. The constructor reads the greeting before anything else, so each later Send can pair
 * its outgoing datagram with the next message on the same socket. Every read goes through Receive,
 * which polls with a timeout. Every wait goes through Wait, which kills the child once kExitWait
 * has passed. CloseAndWait and SignalAndWait both leave pid_ at 0, so the destructor reaps the
 * child only when neither has run.
 */
#include "tests/helper/helper_process.h"

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/net/inet.h"

namespace helper_test {

namespace proto = os::helper_protocol;

namespace {

// Longer than anything the helper does on request (a link-local claim takes
// seconds), short beside the test's own timeout.
constexpr int kReplyMs = 20000;
// Bounds Wait; a helper still running after it gets SIGKILL.
constexpr auto kExitWait = std::chrono::seconds(30);

// One SEQPACKET message from fd, or an empty vector when nothing arrives within timeoutMs, the
// peer has closed or recv fails; callers pass that empty vector to the decoders as it is.
std::vector<std::uint8_t> Receive(int fd, int timeoutMs = kReplyMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  std::vector<std::uint8_t> buffer(proto::kMaxMessageSize);
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// Its wait status; a helper that does not end in time is killed.
int Wait(pid_t pid) {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + kExitWait;
  while (std::chrono::steady_clock::now() < end) {
    // WNOHANG lets the loop check the deadline every 5 ms instead of blocking; a negative result
    // (no such child) gives -1 rather than a status.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The blocking waitpid after the kill reaps the child, so this status reports the SIGKILL.
  return status;
}

}  // namespace

HelperProcess::HelperProcess(const std::string& runtimeDir, const Member* member) {
  const std::string path = member ? member->helperPath : std::string(TIVESTA_HELPER_PATH);
  int pair[2];
  int datagrams[2];
  // SOCK_CLOEXEC keeps these ends out of the exec'd helper; the descriptors it inherits are the
  // copies dup2 places at 3, 4 and 5.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, datagrams) != 0) return;
  int notices[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, notices) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pair[1], 3);
    ::dup2(datagrams[1], 4);
    ::dup2(notices[1], 5);
    // The order matters: setgroups and setgid need privilege that setuid gives up. Exit code 126
    // tells a failed switch of user apart from a failed exec (127).
    if (member != nullptr) {
      const gid_t groups[] = {member->group};
      if (::setgroups(1, groups) != 0 || ::setgid(member->uid) != 0 || ::setuid(member->uid) != 0) {
        ::_exit(126);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    if (!runtimeDir.empty()) {
      argv.push_back(const_cast<char*>("--runtime-dir"));
      argv.push_back(const_cast<char*>(runtimeDir.c_str()));
    }
    argv.push_back(nullptr);
    // The sanitizer's leak check cannot stop a process that gained capabilities.
    char leaks[] = "ASAN_OPTIONS=detect_leaks=0";
    // The helper gets an empty environment, or only the leak-check switch when it runs as a
    // member.
    char* env[] = {member != nullptr ? leaks : nullptr, nullptr};
    ::execve(path.c_str(), argv.data(), env);
    ::_exit(127);
  }
  ::close(pair[1]);
  ::close(datagrams[1]);
  ::close(notices[1]);
  fd_ = pair[0];
  datagrams_ = datagrams[0];
  notices_ = notices[0];
  // Blocks up to kReplyMs; greeting_ stays empty when no greeting decodes.
  greeting_ = proto::DecodeGreeting(Receive(fd_));
}

HelperProcess::~HelperProcess() {
  // CloseAndWait closes fd_ first, which the helper sees as the window's end closing, and then
  // reaps it.
  if (pid_ > 0) CloseAndWait();
  if (datagrams_ >= 0) ::close(datagrams_);
  if (notices_ >= 0) ::close(notices_);
}

std::optional<proto::Notice> HelperProcess::NextNotice(int timeoutMs) {
  return proto::DecodeNotice(Receive(notices_, timeoutMs));
}

std::optional<proto::Reply> HelperProcess::Send(std::span<const std::uint8_t> bytes) {
  // MSG_NOSIGNAL makes a send to a helper that has exited return an error instead of raising
  // SIGPIPE in the test.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
  return proto::DecodeReply(Receive(fd_));
}

std::optional<proto::Reply> HelperProcess::Send(const proto::Request& request) {
  return Send(proto::EncodeRequest(request));
}

os::DWORD HelperProcess::Code(const proto::Request& request) {
  const auto reply = Send(request);
  return reply ? reply->code : 0xFFFFFFFFu;
}

// Matches names such as "net7-1234-ab.lock" for pid 1234 and returns what follows the dash,
// "1234-ab". When several files match, the last one readdir lists wins.
std::string HelperProcess::RunName(const std::string& runtimeDir) const {
  // "net<cookie>-<run>.lock", where a run's name starts with "<pid>-".
  const std::string start = "-" + std::to_string(pid_) + "-";
  const std::string ending = ".lock";
  DIR* dir = ::opendir((runtimeDir + "/tivesta").c_str());
  if (dir == nullptr) return {};
  std::string run;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const auto at = name.find(start);
    if (name.rfind("net", 0) != 0 || at == std::string::npos || name.size() <= ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
      continue;
    }
    run = name.substr(at + 1, name.size() - ending.size() - at - 1);
  }
  ::closedir(dir);
  return run;
}

void HelperProcess::Pause() {
  ::kill(pid_, SIGSTOP);
  int status = 0;
  ::waitpid(pid_, &status, WUNTRACED);
}

void HelperProcess::Resume() {
  ::kill(pid_, SIGCONT);
}

int HelperProcess::CloseAndWait() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int status = pid_ > 0 ? Wait(pid_) : 0;
  pid_ = 0;
  return status;
}

// Unlike CloseAndWait, the signal comes first and fd_ closes only after the exit, so the helper
// ends by the signal and not by the closed socket.
int HelperProcess::SignalAndWait(int signal) {
  ::kill(pid_, signal);
  const int status = Wait(pid_);
  pid_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return status;
}

proto::Request Listening(unsigned ifIndex, const std::string& address,
                         const std::string& broadcast) {
  proto::Request listen;
  listen.kind = proto::RequestKind::Listen;
  listen.listen = {ifIndex, os::inet_addr(address.c_str()), os::inet_addr(broadcast.c_str()),
                   proto::kDevicePort};
  return listen;
}

proto::Request SessionRequest(proto::RequestKind kind, std::uint32_t answer) {
  proto::Request request;
  request.kind = kind;
  request.answer = answer;
  return request;
}

// Parses the hex digits after "name:". For example, "CapEff:\t00000000000000ff" with name "CapEff"
// gives 255. It returns ~0 (all bits set) when the file or the line is absent.
unsigned long long CapabilitySet(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
  }
  return ~0ull;
}

}  // namespace helper_test
