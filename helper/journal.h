// The journal file: the ledger as text, under the user's runtime directory,
// one per network namespace (the tables it describes are that namespace's).
//
// The directory is the one the window names; it must belong to this user and
// be writable by nobody else, and the file is opened without following
// links, so a journal cannot be planted or redirected by another user. The
// file stays locked while its helper lives: a lock that can be taken means
// whoever wrote the journal is gone.
#pragma once

#include <optional>
#include <string>

namespace helper {

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens (creating) <runtimeDir>/tivesta/journal-net<inode> and locks it,
  // waiting up to `waitMs` for an ending helper to let go. False with `why`
  // when the directory is not safe or the lock stays taken.
  bool Open(const std::string& runtimeDir, int waitMs, std::string& why);
  bool IsOpen() const { return fd_ >= 0; }

  std::string Read() const;
  // Replaces the contents and waits until they are on disk.
  bool Write(const std::string& text);

 private:
  int fd_ = -1;
};

}  // namespace helper
