#include "platform/kernel/instance_lock.h"

#include "platform/kernel/runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/netns_cookie.h"

namespace os {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct InstanceLock {
  int fd;
};

// Owned by this user, a directory, and writable by no one else.
bool SafeDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder <runtime directory>/tivesta, made if need be; -1 when there is
// no safe one.
int RuntimeFolder() {
  const std::string runtime = UserRuntimeDirectory();
  if (runtime.empty()) return -1;
  const int base = ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return -1;
  if (!SafeDirectory(base) || (::mkdirat(base, "tivesta", 0700) != 0 && errno != EEXIST)) {
    ::close(base);
    return -1;
  }
  const int dir = ::openat(base, "tivesta", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(base);
  if (dir >= 0 && !SafeDirectory(dir)) {
    ::close(dir);
    return -1;
  }
  return dir;
}

HANDLE Held(int fd) {
  lastError = ERROR_SUCCESS;
  return new InstanceLock{fd};
}

HANDLE TakenByAnother() {
  lastError = ERROR_ALREADY_EXISTS;
  return new InstanceLock{-1};
}

HANDLE Failed(int error) {
  lastError = static_cast<DWORD>(error);
  return nullptr;
}

HANDLE FileLock(int dir, const std::string& name) {
  const auto cookie = NetworkNamespaceCookie();
  if (!cookie) {
    ::close(dir);
    return Failed(ENOTSUP);
  }
  const std::string file = "instance-net" + std::to_string(*cookie) + "-" + name + ".lock";
  const int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  if (fd < 0) return Failed(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Held(fd);
  const int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? TakenByAnother() : Failed(error);
}

// The user id of the process listening on the abstract name; -1 if none.
long HolderOf(const sockaddr_un& address, socklen_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  long uid = -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
    uid = static_cast<long>(peer.uid);
  }
  ::close(fd);
  return uid;
}

HANDLE AbstractLock(const std::string& name) {
  const std::string full = name + "/uid" + std::to_string(::getuid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (full.size() + 1 > sizeof(address.sun_path)) return Failed(ENAMETOOLONG);
  // sun_path[0] stays 0: an abstract name, not a file.
  std::memcpy(address.sun_path + 1, full.data(), full.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 && ::listen(fd, 1) == 0) {
    return Held(fd);
  }
  const int error = errno;
  ::close(fd);
  if (error != EADDRINUSE) return Failed(error);
  // Only a copy of this user's stops this one; a squatter does not.
  if (HolderOf(address, size) == static_cast<long>(::getuid())) return TakenByAnother();
  return Held(-1);
}

}  // namespace

HANDLE CreateMutexA(void*, BOOL, const char* name) {
  lastError = ERROR_SUCCESS;
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
    return Failed(EINVAL);
  }
  if (const int dir = RuntimeFolder(); dir >= 0) return FileLock(dir, name);
  return AbstractLock(name);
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
