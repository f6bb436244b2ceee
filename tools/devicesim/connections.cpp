/*
 * Opens and serves the simulator's stream sockets: a Unix control socket answered line by line,
 * and web clients answered with one page each. ServeControl and ServeWeb each do one read per call
 * and keep unfinished input in the Connection's buffer. They write replies through SendAll and
 * close through Close, which sets the fd to -1 so the caller can tell the client has gone.
 */
#include "tools/devicesim/connections.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/devicesim/wire.h"

namespace devicesim {
namespace {

// Loops until every byte is out and restarts on EINTR. Any other error, or a zero result, ends it
// silently, so a reply to a vanished client is dropped. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
void SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Close(Connection& c) {
  close(c.fd);
  c.fd = -1;
}

}  // namespace

int OpenControlSocket(const std::string& path, std::string& error) {
  sockaddr_un address{};
  // sun_path must also hold the terminating zero, which the zeroed address supplies after the
  // memcpy, so a path exactly sizeof sun_path long is refused.
  if (path.size() >= sizeof address.sun_path) {
    error = "control path too long";
    return -1;
  }
  struct stat existing {};
  // lstat rather than stat, so a symlink at the path is seen as a link and refused instead of
  // followed.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = "control path exists and is not a socket";
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  // The socket file takes its mode from the umask at bind time; 0077 strips every group and other
  // bit. The old mask is restored whether or not bind succeeded.
  const mode_t old = umask(0077);
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  listen(fd, 8) == 0;
  umask(old);
  if (!ok) {
    // umask cannot fail, so errno still holds the failure of socket, bind or listen.
    error = "control socket: " + std::string(std::generic_category().message(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int OpenUdpSink() {
  // If socket fails, fd is -1 and bind fails too, so the function still returns -1. The zeroed
  // sin_addr binds every local address.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wire::kPort);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ServeControl(Connection& client, const std::function<std::string(std::string_view)>& answer) {
  char buffer[4096];
  const ssize_t n = read(client.fd, buffer, sizeof buffer);
  // EOF and any read error, EINTR included, are treated alike: the client is closed.
  if (n <= 0) {
    Close(client);
    return false;
  }
  client.buffer.append(buffer, static_cast<std::size_t>(n));
  // Answers every complete line in order and keeps a partial one for the next read; e.g. a buffer
  // of "a\r\nb" answers "a" and keeps "b".
  for (std::size_t eol; (eol = client.buffer.find('\n')) != std::string::npos;) {
    std::string line = client.buffer.substr(0, eol);
    client.buffer.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SendAll(client.fd, answer(line) + "\n");
  }
  return true;
}

bool ServeWeb(Connection& client,
              const std::function<std::string(std::string_view request)>& page) {
  char buffer[4096];
  const ssize_t n = read(client.fd, buffer, sizeof buffer);
  if (n > 0) client.buffer.append(buffer, static_cast<std::size_t>(n));
  const bool complete = client.buffer.find("\r\n\r\n") != std::string::npos ||
                        client.buffer.find("\n\n") != std::string::npos;
  // Waits for more while data still arrives, no blank line has ended the headers, and under 16384
  // bytes are held. A client that stops sending before completing a request is closed with no
  // page; an oversized one gets a page built from the partial request.
  if (n > 0 && !complete && client.buffer.size() < 16384) return true;
  if (n > 0 || complete) SendAll(client.fd, page(client.buffer));
  Close(client);
  return false;
}

}  // namespace devicesim
