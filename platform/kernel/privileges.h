// The window process's privileges. It holds none: the one program that may
// change the host's route and neighbour tables is the privileged helper
// (platform/iphlp/helper_client.h), which the window starts as its child.
#pragma once

#include <optional>

namespace os {

// Whether table changes can succeed: the helper runs and holds CAP_NET_ADMIN.
bool CanChangeNetworkTables();

// Tests decide the answer; nullopt asks the helper's state again.
void SetNetworkPrivilegeForTesting(std::optional<bool> answer);

// Empties this process's effective, permitted, inheritable and ambient
// capability sets (the bounding set stays, so the helper it starts can still
// gain its own from its file). True when the process holds none afterwards.
bool DropProcessCapabilities();

}  // namespace os
