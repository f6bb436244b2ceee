// Every change the kernel announces to the calling thread's namespace's IPv4
// routes, addresses and neighbour entries, as `ip -4 monitor` prints it,
// heard in the background for as long as the monitor lives: a change that
// something undid a moment later shows here, where a look at the tables
// before and after sees nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace helper_test {

class TableMonitor {
 public:
  // Starts `ip -4 monitor route address neigh` and waits until it hears.
  TableMonitor();
  ~TableMonitor();
  TableMonitor(const TableMonitor&) = delete;
  TableMonitor& operator=(const TableMonitor&) = delete;

  bool ok() const { return ok_; }

  // What it heard since the last call (or its start), up to now: a change of
  // its own marks "now", and the call waits until that is heard too. The
  // marks themselves are left out.
  std::vector<std::string> Heard();

 private:
  // Adds and removes a route of its own; true once the removal was heard.
  bool Mark();
  std::string Output() const;

  pid_t pid_ = 0;
  std::string folder_;
  std::string file_;
  std::size_t read_ = 0;  // bytes of the output already handed out
  int marks_ = 0;
  bool ok_ = false;
};

}  // namespace helper_test
