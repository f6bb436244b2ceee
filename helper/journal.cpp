/*
 * Keeps a per-run journal file and lock file in a private tivesta folder under the runtime
 * directory, named by the network namespace cookie and the run name. Open must succeed first: it
 * checks the folders, takes an exclusive flock on its lock file and writes an empty journal.
 * TakeLeftovers finds the lock files of other runs in the same namespace whose flock it can take,
 * which means their helper is gone, and returns their journal text with that lock still held.
 * Discard deletes such a leftover and Remove deletes this run's own files. Write replaces the
 * journal through a temporary file and a rename.
 */
#include "helper/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "helper/run_name.h"
#include "platform/kernel/netns_cookie.h"

namespace helper {

namespace {

constexpr const char* kLockEnding = ".lock";
constexpr const char* kJournalEnding = ".journal";
// Never blocks on a FIFO or a device planted under a file's name; what it
// opened is checked before it is read or written.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Owned by us, a directory, and writable by no one else.
bool SafeDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A link count of 1 refuses a hard link to some other file; maxSize has no limit by default.
bool PlainFileOfOurs(int fd, std::size_t maxSize = SIZE_MAX) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
         st.st_nlink == 1 && static_cast<std::size_t>(st.st_size) <= maxSize;
}

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A read error ends the loop and keeps what was read so far.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // More than kMaxJournal bytes gives an empty result, the same as an empty journal.
    if (text.size() > Journal::kMaxJournal) return {};
  }
  return text;
}

// Short writes continue from where they stopped, EINTR retries, and a zero or failed write returns
// false.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Journal::~Journal() {
  if (lock_ >= 0) ::close(lock_);
  if (dir_ >= 0) ::close(dir_);
}

bool Journal::Open(const std::string& runtimeDir, std::string& why) {
  if (runtimeDir.empty() || runtimeDir[0] != '/') {
    why = "no runtime directory was given";
    return false;
  }
  // The cookie goes into every name, so helpers in other namespaces share the folder without
  // seeing each other's files as leftovers.
  const auto cookie = os::NetworkNamespaceCookie();
  if (!cookie) {
    why = "the kernel does not tell the network namespace's cookie";
    return false;
  }
  const int base = ::open(runtimeDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (base < 0 || !SafeDirectory(base)) {
    if (base >= 0) ::close(base);
    why = runtimeDir + " is not a directory of this user's own";
    return false;
  }
  // An existing entry is accepted here; the openat and SafeDirectory that follow check what it is,
  // and O_NOFOLLOW refuses a symlink.
  if (::mkdirat(base, "tivesta", 0700) != 0 && errno != EEXIST) {
    why = std::string("cannot make its folder: ") + std::strerror(errno);
    ::close(base);
    return false;
  }
  const int dir = ::openat(base, "tivesta", O_RDONLY | O_DIRECTORY | kOpenFlags);
  ::close(base);
  if (dir < 0 || !SafeDirectory(dir)) {
    if (dir >= 0) ::close(dir);
    why = runtimeDir + "/tivesta is not a directory of this user's own";
    return false;
  }
  // With cookie 4096 the prefix is "net4096-", and this run's files are that prefix plus the run
  // name, ending ".lock" or ".journal".
  prefix_ = "net" + std::to_string(*cookie) + "-";
  name_ = prefix_ + RunName();
  // Locked under a name no other helper looks at, then renamed into place,
  // so that no start ever sees this lock file unlocked and takes it for a
  // dead helper's.
  const std::string temporary = "." + name_ + kLockEnding;
  const int lock = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | kOpenFlags, 0600);
  if (lock < 0 || !PlainFileOfOurs(lock) || ::flock(lock, LOCK_EX | LOCK_NB) != 0 ||
      ::renameat(dir, temporary.c_str(), dir, (name_ + kLockEnding).c_str()) != 0) {
    why = std::string("cannot make its lock file: ") + std::strerror(errno);
    if (lock >= 0) ::close(lock);
    ::unlinkat(dir, temporary.c_str(), 0);
    ::close(dir);
    return false;
  }
  dir_ = dir;
  lock_ = lock;
  // On failure Remove unlinks the lock file that was just renamed into place and closes both
  // descriptors.
  if (!Write("")) {
    why = std::string("cannot write the journal: ") + std::strerror(errno);
    Remove();
    return false;
  }
  return true;
}

// Returns an empty list before Open has succeeded or when the folder cannot be listed.
std::vector<Journal::Leftover> Journal::TakeLeftovers() {
  std::vector<Leftover> leftovers;
  if (dir_ < 0) return leftovers;
  const int listing = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return leftovers;
  }
  while (const dirent* entry = ::readdir(d)) {
    const std::string file = entry->d_name;
    // Only lock files with this namespace's prefix are considered, and this run's own lock is
    // skipped.
    if (file.rfind(prefix_, 0) != 0 || !EndsWith(file, kLockEnding)) continue;
    const std::string name = file.substr(0, file.size() - std::strlen(kLockEnding));
    if (name == name_) continue;
    const int lock = ::openat(dir_, file.c_str(), O_RDWR | kOpenFlags);
    if (lock < 0) continue;
    if (!PlainFileOfOurs(lock) || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);  // its helper lives: its changes are its own
      continue;
    }
    // The run name is the name without the prefix. The lock stays open inside the leftover so no
    // other start takes it meanwhile, and the text stays empty when the journal is missing, not
    // this user's plain file, or larger than kMaxJournal.
    Leftover leftover{name, name.substr(prefix_.size()), {}, lock};
    const int journal = ::openat(dir_, (name + kJournalEnding).c_str(), O_RDONLY | kOpenFlags);
    if (journal >= 0) {
      if (PlainFileOfOurs(journal, kMaxJournal)) leftover.text = ReadAll(journal);
      ::close(journal);
    }
    leftovers.push_back(std::move(leftover));
  }
  ::closedir(d);
  return leftovers;
}

// The journal goes first and the lock file last. Until the lock is closed, any other start finds
// the leftover locked and leaves it alone.
void Journal::Discard(Leftover& leftover) {
  if (dir_ < 0 || leftover.lock < 0) return;
  ::unlinkat(dir_, (leftover.name + kJournalEnding).c_str(), 0);
  ::unlinkat(dir_, (leftover.name + kLockEnding).c_str(), 0);
  ::close(leftover.lock);
  leftover.lock = -1;
}

bool Journal::Write(const std::string& text) {
  if (dir_ < 0) return false;
  const std::string journal = name_ + kJournalEnding;
  const std::string temporary = "." + journal;
  // The temporary ".<name>.journal" is truncated, written and synced with fdatasync before the
  // rename, so the rename never exposes a partly written journal.
  const int fd = ::openat(dir_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0600);
  if (fd < 0) return false;
  const bool written = PlainFileOfOurs(fd) && WriteAll(fd, text) && ::fdatasync(fd) == 0;
  ::close(fd);
  // On any failure the temporary file is unlinked and the previous journal stays as it was.
  if (!written || ::renameat(dir_, temporary.c_str(), dir_, journal.c_str()) != 0) {
    ::unlinkat(dir_, temporary.c_str(), 0);
    return false;
  }
  // The rename itself reaches the disk with the directory.
  return ::fsync(dir_) == 0;
}

// Both files are unlinked before the lock is closed, so the lock is held until they are gone.
void Journal::Remove() {
  if (dir_ < 0) return;
  ::unlinkat(dir_, (name_ + kJournalEnding).c_str(), 0);
  ::unlinkat(dir_, (name_ + kLockEnding).c_str(), 0);
  ::close(lock_);
  ::close(dir_);
  lock_ = -1;
  dir_ = -1;
}

}  // namespace helper
