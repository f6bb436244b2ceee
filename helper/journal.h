// The journal files: the ledger as text, under the user's runtime directory,
// one per helper and named by its network namespace's cookie (the tables it
// describes are that namespace's, and a cookie is never reused, so a journal
// is never played into a namespace it was not written in).
//
// The directory is the one the window names; it must belong to this user and
// be writable by nobody else, and every file is opened without following
// links, so a journal cannot be planted or redirected by another user. Each
// helper holds a lock file for as long as it lives: a lock that can be taken
// means the helper that wrote the journal beside it is gone. The journal
// itself is replaced whole (written to a temporary file, then renamed over
// it), so a kill never leaves half of one.
//
// Root without a login session has no runtime directory; its journals go to
// /run/tivesta, a folder of root's own.
//
// Whoever owns the directory can still write any journal, or put a special
// file, a link or a huge file under a journal's name: those are refused
// unread (never opened in a way that could block), and what a journal says is
// checked against the kernel's own marks before anything is taken away
// (recovery.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace helper {

class Journal {
 public:
  // A journal whose helper is gone, held (its lock taken) until discarded.
  struct Leftover {
    std::string name;  // without the ".lock" / ".journal" ending
    std::string run;   // the run name of the helper that wrote it
    std::string text;
    int lock = -1;
  };

  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The longest journal a helper writes is a few hundred bytes; anything
  // longer was not written by one, and is not read.
  static constexpr std::size_t kMaxJournal = 64 * 1024;

  // Makes and locks this helper's own files in <runtimeDir>/tivesta. False
  // with `why` when the directory is not safe or the namespace has no cookie.
  bool Open(const std::string& runtimeDir, std::string& why);
  // Where root keeps its journals when it has no runtime directory.
  static std::string RootRuntimeDirectory() { return "/run"; }
  bool IsOpen() const { return dir_ >= 0; }

  // The journals of this user's helpers in this namespace that have ended.
  std::vector<Leftover> TakeLeftovers();
  // Removes a leftover's files once what it names is dealt with.
  void Discard(Leftover& leftover);

  // Replaces this helper's journal with `text` and waits until it is on disk.
  bool Write(const std::string& text);
  // Removes this helper's own files (at a clean end, with nothing left to undo).
  void Remove();

 private:
  int dir_ = -1;
  int lock_ = -1;
  std::string prefix_;  // "net<cookie>-"
  std::string name_;    // prefix_ + pid
};

}  // namespace helper
