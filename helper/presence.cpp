/*
 * The constructor binds this run's abstract Unix socket, and the socket is held until destruction.
 * OtherRuns reads the namespace's socket list and finds the other helpers by the prefix their
 * names share.
 */
#include "helper/presence.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "helper/run_name.h"

namespace helper {

namespace {

constexpr const char* kPrefix = "tivesta-helper/";

std::string OwnName() {
  return kPrefix + RunName();
}

}  // namespace

Presence::Presence() {
  const std::string name = OwnName();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the value-initialised struct, which makes the name abstract. The
  // length below counts that byte and the name only, so no trailing zeros become part of it.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // On any failure fd_ stays -1, so Bound reports false.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
    fd_ = fd;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

Presence::~Presence() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::string>> Presence::OtherRuns() const {
  // /proc/net is the calling process's namespace's view.
  std::ifstream sockets("/proc/net/unix");
  if (!sockets) return std::nullopt;
  const std::string ours = "@" + OwnName();
  const std::string theirs = std::string("@") + kPrefix;
  std::vector<std::string> runs;
  std::string line;
  std::getline(sockets, line);  // the header
  while (std::getline(sockets, line)) {
    // The path is the last column; abstract names start with '@'.
    const auto at = line.rfind(' ');
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at + 1);
    // rfind at position 0 is a prefix test. Our own entry is skipped, and the text after the
    // prefix is kept as the run name.
    if (path.rfind(theirs, 0) == 0 && path != ours) runs.push_back(path.substr(theirs.size()));
  }
  return runs;
}

}  // namespace helper
