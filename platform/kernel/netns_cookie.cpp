#include "platform/kernel/netns_cookie.h"

#include <sys/socket.h>
#include <unistd.h>

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace os {

std::optional<std::uint64_t> NetworkNamespaceCookie() {
  // Any socket tells the namespace it was made in; a Unix one needs no privilege.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::uint64_t cookie = 0;
  socklen_t length = sizeof cookie;
  const bool ok = ::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 &&
                  length == sizeof cookie;
  ::close(fd);
  if (!ok) return std::nullopt;
  return cookie;
}

}  // namespace os
