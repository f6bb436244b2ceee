// Whether this process may change the host's route and neighbour tables
// (CAP_NET_ADMIN in its effective set). The utility runs as the user with the
// capability granted to its program file; without it, it says so once.
#pragma once

#include <optional>

namespace os {

bool CanChangeNetworkTables();

// Tests decide the answer; nullopt asks the kernel again.
void SetNetworkPrivilegeForTesting(std::optional<bool> answer);

}  // namespace os
