#include "platform/kernel/privileges.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace os {

namespace {
// -1: ask the kernel; 0 or 1: the test's answer.
std::atomic<int> forced{-1};
}  // namespace

bool CanChangeNetworkTables() {
  if (const int answer = forced.load(); answer >= 0) return answer == 1;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

void SetNetworkPrivilegeForTesting(std::optional<bool> answer) {
  forced.store(answer ? (*answer ? 1 : 0) : -1);
}

}  // namespace os
