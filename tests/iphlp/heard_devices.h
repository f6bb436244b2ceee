// What a test needs before the helper changes a table for it: a runtime
// folder for the helper's journal (without one it changes nothing), and the
// devices answering on the test link, as discovery would hear them (it
// changes tables only for an address a device answered from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netns {

// A fresh folder of this user's own, made the process's XDG_RUNTIME_DIR.
std::string RuntimeFolder();
void RemoveRuntimeFolder(const std::string& folder);

// Each of `devices` sends a find reply from the wire end `wire` to the PC at
// `pcAddress` on `pc`, as a real device does (from the MAC and the address it
// names: the wire's own MAC), received through the platform's socket on the
// devices' port (so through the running helper, which can then open a
// session with it). False when one did not come within a few seconds.
bool HearDevices(const std::string& pc, const std::string& wire, const std::string& pcAddress,
                 const std::vector<std::string>& devices);

// The same for one datagram of any content sent from `source` out of `wire`
// (from the wire's own MAC, whatever the datagram names).
bool HearDatagram(const std::string& pc, const std::string& wire, const std::string& pcAddress,
                  const std::string& source, const std::vector<std::uint8_t>& payload);

}  // namespace netns
