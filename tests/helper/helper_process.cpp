#include "tests/helper/helper_process.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace helper_test {

namespace proto = os::helper_protocol;

namespace {

std::vector<std::uint8_t> Receive(int fd, int timeoutMs = 20000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return {};
  std::vector<std::uint8_t> buffer(proto::kMaxMessageSize);
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace

HelperProcess::HelperProcess(const std::string& runtimeDir, const Member* member) {
  const std::string path = member ? member->helperPath : std::string(TIVESTA_HELPER_PATH);
  int pair[2];
  int datagrams[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, datagrams) != 0) return;
  int notices[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, notices) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pair[1], 3);
    ::dup2(datagrams[1], 4);
    ::dup2(notices[1], 5);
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
  greeting_ = proto::DecodeGreeting(Receive(fd_));
}

HelperProcess::~HelperProcess() {
  if (pid_ > 0) CloseAndWait();
  if (datagrams_ >= 0) ::close(datagrams_);
  if (notices_ >= 0) ::close(notices_);
}

std::optional<proto::Notice> HelperProcess::NextNotice(int timeoutMs) {
  return proto::DecodeNotice(Receive(notices_, timeoutMs));
}

std::optional<proto::Reply> HelperProcess::Send(std::span<const std::uint8_t> bytes) {
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return std::nullopt;
  return proto::DecodeReply(Receive(fd_));
}

std::optional<proto::Reply> HelperProcess::Send(const proto::Request& request) {
  return Send(proto::EncodeRequest(request));
}

int HelperProcess::CloseAndWait() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int status = pid_ > 0 ? Wait(pid_) : 0;
  pid_ = 0;
  return status;
}

int HelperProcess::SignalAndWait(int signal) {
  ::kill(pid_, signal);
  const int status = Wait(pid_);
  pid_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return status;
}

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
