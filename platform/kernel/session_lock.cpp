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
  // Removed while still held, so that the files do not pile up; a taker that
  // opened it just before finds, once it holds the lock, that the name no
  // longer leads to its file, and takes the new one instead.
  if (fd_ >= 0) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SessionLock::Result SessionLock::Take() {
  if (fd_ >= 0) return Result::Taken;
  const std::string dir = UserRuntimeDirectory();
  if (dir.empty()) return Result::Unavailable;
  path_ = dir + "/tivesta-session-" + NamespaceName() + ".lock";
  for (int attempt = 0; attempt < 16; ++attempt) {
    // No link is followed: the file is ours or nothing.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? Result::Held : Result::Unavailable;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      fd_ = fd;
      return Result::Taken;
    }
    ::close(fd);  // released and removed meanwhile: the name is free again
  }
  return Result::Unavailable;
}

}  // namespace os
