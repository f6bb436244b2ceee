// One session with a device at a time per user and network namespace: a lock
// on a file in the user's runtime directory, held while a session lives. The kernel
// releases it when the process ends, however it ends, so a killed session
// never blocks the next one; another user can neither take nor hold it. The
// file goes with the lock (platform/kernel/lock_file.h).
#pragma once

#include <string>

namespace os {

class SessionLock {
 public:
  enum class Result {
    Taken,        // this process holds it until the object goes
    Held,         // another live process of this user holds it
    Unavailable,  // no runtime directory of this user to keep it in
  };

  SessionLock() = default;
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  Result Take();
  // Lets it go (Take may take it again).
  void Release();
  // The lock file's path (after Take), for messages.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  int dir_ = -1;
  std::string name_;
  std::string path_;
};

}  // namespace os
