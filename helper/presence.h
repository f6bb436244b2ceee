// Whether other helpers live in this network namespace, whoever runs them.
//
// Each helper holds an abstract Unix socket named "tivesta-helper/<run name>" for
// its whole life. Abstract names belong to the network namespace and the
// kernel drops them when the process dies, so the namespace's list of Unix
// sockets (/proc/net/unix) tells which helpers are alive, of any user. A
// local user who binds such a name only keeps the objects of runs with that
// mark from being taken away; nobody's changes are undone by it. A helper
// that could not bind its own name changes nothing: no later start could
// tell that it lives.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace helper {

class Presence {
 public:
  Presence();
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // This helper's own name is bound.
  bool Bound() const { return fd_ >= 0; }
  // The run names of the other helpers alive in this namespace (or of
  // anything in their names); nullopt when the list cannot be read.
  std::optional<std::vector<std::string>> OtherRuns() const;

 private:
  int fd_ = -1;
};

}  // namespace helper
