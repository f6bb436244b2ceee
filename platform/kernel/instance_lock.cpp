#include "platform/kernel/instance_lock.h"

#include "platform/kernel/runtime_dir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/kernel/lock_file.h"
#include "platform/kernel/netns_cookie.h"

namespace os {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct InstanceLock {
  int fd;
  // The runtime folder and the lock file's name in it, to remove the file
  // when the lock goes; -1 and empty for the abstract name.
  int dir = -1;
  std::string file;
};

constexpr const char* kFilePrefix = "instance-net";
constexpr const char* kFileEnding = ".lock";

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

HANDLE Held(int fd, int dir = -1, std::string file = {}) {
  lastError = ERROR_SUCCESS;
  return new InstanceLock{fd, dir, std::move(file)};
}

HANDLE TakenByAnother() {
  lastError = ERROR_ALREADY_EXISTS;
  return new InstanceLock{-1, -1, {}};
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
  const std::string ending = "-" + name + kFileEnding;
  const std::string file = kFilePrefix + std::to_string(*cookie) + ending;
  int error = 0;
  const int fd = TakeLockFile(dir, file, error);
  if (fd < 0) {
    ::close(dir);
    return error == EWOULDBLOCK ? TakenByAnother() : Failed(error);
  }
  RemoveAbandonedLockFiles(dir, kFilePrefix, ending, file);
  // The folder stays open with the lock: the file goes when the lock does.
  return Held(fd, dir, file);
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
  if (lock->fd >= 0 && lock->dir >= 0) {
    RemoveLockFile(lock->dir, lock->file, lock->fd);
  } else if (lock->fd >= 0) {
    ::close(lock->fd);
  }
  if (lock->dir >= 0) ::close(lock->dir);
  delete lock;
  return TRUE;
}

}  // namespace os
