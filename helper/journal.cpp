#include "helper/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace helper {

namespace {

// Owned by us, a directory, and writable by no one else.
bool SafeDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string NamespaceName() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return "journal";
  return "journal-net" + std::to_string(st.st_ino);
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::Open(const std::string& runtimeDir, int waitMs, std::string& why) {
  if (runtimeDir.empty() || runtimeDir[0] != '/') {
    why = "no runtime directory";
    return false;
  }
  const int base = ::open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0 || !SafeDirectory(base)) {
    if (base >= 0) ::close(base);
    why = runtimeDir + " is not a directory of this user's own";
    return false;
  }
  if (::mkdirat(base, "tivesta", 0700) != 0 && errno != EEXIST) {
    why = std::string("cannot make its folder: ") + std::strerror(errno);
    ::close(base);
    return false;
  }
  const int dir = ::openat(base, "tivesta", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(base);
  if (dir < 0 || !SafeDirectory(dir)) {
    if (dir >= 0) ::close(dir);
    why = runtimeDir + "/tivesta is not a directory of this user's own";
    return false;
  }
  const int fd =
      ::openat(dir, NamespaceName().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(dir);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      st.st_nlink != 1) {
    if (fd >= 0) ::close(fd);
    why = "the journal file is not a plain file of this user's own";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      why = std::string("cannot lock the journal: ") + std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::close(fd);
      why = "another Tivesta helper holds the journal";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fd_ = fd;
  return true;
}

std::string Journal::Read() const {
  std::string text;
  if (fd_ < 0) return text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
    // A journal is a few lines; anything this long was not written by us.
    if (text.size() > (1u << 20)) break;
  }
  return text;
}

bool Journal::Write(const std::string& text) {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, 0) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::fdatasync(fd_) == 0;
}

}  // namespace helper
