/*
 * Picks the runtime folder from three candidates in order: XDG_RUNTIME_DIR, then /run/user/<uid>,
 * then /run for root. The first that passes OursAlone wins.
 */
#include "platform/kernel/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace os {

namespace {

bool OursAlone(const std::string& dir) {
  struct stat st {};
  // lstat does not follow a final link, so a symlink fails S_ISDIR, and relative paths are
  // refused.
  return !dir.empty() && dir[0] == '/' && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string UserRuntimeDirectory() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && OursAlone(dir)) {
    return dir;
  }
  const std::string system = "/run/user/" + std::to_string(::getuid());
  if (OursAlone(system)) return system;
  if (::getuid() == 0 && OursAlone("/run")) return "/run";
  return {};
}

}  // namespace os
