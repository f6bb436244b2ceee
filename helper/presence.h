// Whether other helpers live in this network namespace, whoever runs them.
//
// Each helper holds an abstract Unix socket named "tivesta-helper/<run name>" for
// its whole life. Abstract names belong to the network namespace and the
// kernel drops them when the process dies, so the namespace's list of Unix
// sockets (/proc/net/unix) tells which helpers are alive, of any user. A
// local user who binds such a name only keeps the sweep of unjournalled
// changes from running; nobody's changes are undone by it.
#pragma once

namespace helper {

class Presence {
 public:
  Presence();
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Another helper (or anything in its name) is alive in this namespace. True
  // as well when the list cannot be read: the sweep then waits for a start
  // that can tell.
  bool OthersAlive() const;

 private:
  int fd_ = -1;
};

}  // namespace helper
