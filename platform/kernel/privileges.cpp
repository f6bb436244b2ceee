#include "platform/kernel/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/iphlp/helper_client.h"

namespace os {

namespace {
// -1: ask the helper's state; 0 or 1: the test's answer.
std::atomic<int> forced{-1};
}  // namespace

bool CanChangeNetworkTables() {
  if (const int answer = forced.load(); answer >= 0) return answer == 1;
  const NetworkHelperState state = CurrentNetworkHelperState();
  return state.running && state.privileged;
}

void SetNetworkPrivilegeForTesting(std::optional<bool> answer) {
  forced.store(answer ? (*answer ? 1 : 0) : -1);
}

bool DropProcessCapabilities() {
  // The raw calls: libcap is one more library in a process that should hold
  // nothing, and these two structures are all it would fill in.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  // The ambient set would go with the permitted one anyway; cleared first so
  // that a kernel refusing capset still leaves nothing for a child to inherit.
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  // The bounding set stays: a window run by root starts the helper, and the
  // helper can only get its capabilities from a set that still holds them.
  if (syscall(SYS_capset, &header, none) != 0) return false;
  __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, now) != 0) return false;
  for (const auto& word : now) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) return false;
  }
  return true;
}

}  // namespace os
