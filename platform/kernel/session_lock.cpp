#include "platform/kernel/session_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/lock_file.h"
#include "platform/kernel/runtime_dir.h"

namespace os {

namespace {

constexpr const char* kFilePrefix = "tivesta-session-";
constexpr const char* kFileEnding = ".lock";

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
  // The file goes with the lock: one per network namespace would otherwise
  // stay after every session.
  if (fd_ >= 0) RemoveLockFile(dir_, name_, fd_);
  fd_ = -1;
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

SessionLock::Result SessionLock::Take() {
  if (fd_ >= 0) return Result::Taken;
  const std::string dir = UserRuntimeDirectory();
  if (dir.empty()) return Result::Unavailable;
  name_ = std::string(kFilePrefix) + NamespaceName() + kFileEnding;
  path_ = dir + "/" + name_;
  dir_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_ < 0) return Result::Unavailable;
  // No link is followed: the file is ours or nothing.
  int error = 0;
  fd_ = TakeLockFile(dir_, name_, error);
  if (fd_ < 0) {
    ::close(dir_);
    dir_ = -1;
    return error == EWOULDBLOCK ? Result::Held : Result::Unavailable;
  }
  RemoveAbandonedLockFiles(dir_, kFilePrefix, kFileEnding, name_);
  return Result::Taken;
}

}  // namespace os
