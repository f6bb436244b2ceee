#include "platform/kernel/privileges.h"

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
  return true;  // filled in with the capability calls
}

}  // namespace os
