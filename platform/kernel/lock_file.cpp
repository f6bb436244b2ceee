#include "platform/kernel/lock_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace {

// Whether `name` in `dir` is the very file open as `fd`.
bool SameFile(int dir, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

int TakeLockFile(int dir, const std::string& name, int& error) {
  // A few times at most: each retry follows a holder that removed the file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = errno;
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = errno;
      ::close(fd);
      return -1;
    }
    if (SameFile(dir, name, fd)) return fd;
    ::close(fd);
  }
  error = EAGAIN;
  return -1;
}

void RemoveLockFile(int dir, const std::string& name, int fd) {
  // Removed while the lock is held: whoever takes it after finds the name
  // gone, or leading to a new file.
  if (SameFile(dir, name, fd)) ::unlinkat(dir, name.c_str(), 0);
  ::close(fd);
}

void RemoveAbandonedLockFiles(int dir, const std::string& prefix, const std::string& ending,
                              const std::string& ours) {
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == ours || !name.starts_with(prefix) || !name.ends_with(ending)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveLockFile(dir, name, fd);
    } else {
      ::close(fd);
    }
  }
  ::closedir(folder);
}

}  // namespace os
