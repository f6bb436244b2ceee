// The operating system's version word. The Linux layer reports a current
// system (major version 10 in the low byte), so code that picks a path by the
// major version takes the one meant for current systems.
#pragma once

#include "platform/types.h"

namespace os {

DWORD GetVersion();

// Tests of the older systems' path: GetVersion reports `version` while the
// object lives.
class ScopedVersion {
 public:
  explicit ScopedVersion(DWORD version);
  ~ScopedVersion();
  ScopedVersion(const ScopedVersion&) = delete;
  ScopedVersion& operator=(const ScopedVersion&) = delete;

 private:
  DWORD previous_;
};

}  // namespace os
