// What keeps the simulator from touching a machine's real network: it adds
// links, addresses and routes, so it runs only where that harms nothing.
#pragma once

#include <cstddef>
#include <string>

namespace devicesim {

// True only on a veth interface, in a network namespace other than init's and
// other than that of the process that started it (a namespace made for it is
// entered by the starter's child, `unshare -n` or `ip netns exec`).
bool SafeToRun(const std::string& interfaceName, std::string& why);

// Letters, digits, '-', '_' and '.', 1 to `most` of them: what may go into an
// `ip` command as an interface name.
bool PlainInterfaceName(const std::string& text, std::size_t most);

}  // namespace devicesim
