#include "platform/kernel/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace os {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct InstanceLock {
  int fd;
};

}  // namespace

HANDLE CreateMutexA(void*, BOOL, const char* name) {
  lastError = ERROR_SUCCESS;
  if (name == nullptr || name[0] == '\0') {
    lastError = EINVAL;
    return nullptr;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  if (length + 1 > sizeof(address.sun_path)) {
    lastError = ENAMETOOLONG;
    return nullptr;
  }
  // sun_path[0] stays 0: an abstract name, not a file.
  std::memcpy(address.sun_path + 1, name, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError = static_cast<DWORD>(errno);
    return nullptr;
  }
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) {
      lastError = static_cast<DWORD>(error);
      return nullptr;
    }
    lastError = ERROR_ALREADY_EXISTS;
    return new InstanceLock{-1};
  }
  return new InstanceLock{fd};
}

DWORD GetLastError() {
  return lastError;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == nullptr) return FALSE;
  auto* lock = static_cast<InstanceLock*>(handle);
  if (lock->fd >= 0) ::close(lock->fd);
  delete lock;
  return TRUE;
}

}  // namespace os
