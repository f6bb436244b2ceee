// The helper processes whose parent is this process (its own helper, or one
// left to it as a subreaper), found by name in /proc. Header-only: the
// window driver, which links none of the test support library, uses it too.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tivesta_test {

// `of`: the parent, this process unless named.
inline std::vector<pid_t> HelperChildren(pid_t of = ::getpid()) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line, name;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
    }
    if (parent == of && name.rfind("tivesta-helper", 0) == 0) {
      found.push_back(static_cast<pid_t>(std::stoi(entry->d_name)));
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace tivesta_test
