#include "platform/kernel/session_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/kernel/lock_file.h"

namespace os {

namespace {

constexpr const char* kFilePrefix = "tivesta-session-";
constexpr const char* kFileEnding = ".lock";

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
  // The file goes with the lock: one per network namespace would otherwise
  // stay after every session.
  if (fd_ >= 0) RemoveLockFile(dir_, name_, fd_);
  fd_ = -1;
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
}

SessionLock::Result SessionLock::Take() {
  if (fd_ >= 0) return Result::Taken;
  const std::string dir = RuntimeDirectory();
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
