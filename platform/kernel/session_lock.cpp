#include "platform/kernel/session_lock.h"

#include "platform/kernel/runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace {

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
  const std::string dir = UserRuntimeDirectory();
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
