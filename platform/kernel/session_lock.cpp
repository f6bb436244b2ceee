#include "platform/kernel/session_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace os {

namespace {

// XDG_RUNTIME_DIR when it is a directory of this user's that no one else may
// write to; else the system's /run/user/UID under the same conditions.
std::string RuntimeDirectory() {
  const auto ours = [](const std::string& dir) {
    struct stat st {};
    return !dir.empty() && dir[0] == '/' && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
  };
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && ours(dir)) return dir;
  const std::string system = "/run/user/" + std::to_string(::getuid());
  return ours(system) ? system : "";
}

// The network namespace's inode: sessions in different namespaces change
// different tables and do not exclude each other.
std::string NamespaceName() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return "0";
  return std::to_string(st.st_ino);
}

}  // namespace

SessionLock::~SessionLock() {
  Release();
}

void SessionLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SessionLock::Result SessionLock::Take() {
  if (fd_ >= 0) return Result::Taken;
  const std::string dir = RuntimeDirectory();
  if (dir.empty()) return Result::Unavailable;
  path_ = dir + "/tivesta-session-" + NamespaceName() + ".lock";
  // No link is followed: the file is ours or nothing.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Result::Held : Result::Unavailable;
  }
  fd_ = fd;
  return Result::Taken;
}

}  // namespace os
