// A device answering the PC, for tests that need the helper to have heard
// one: its datagram put on the wire end of a veth pair, so that it arrives on
// the PC end as a device's frame would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace helper_test {

// The 152 bytes of a device's datagram: find reply (2) or address change (4),
// naming `deviceAddress`.
std::vector<std::uint8_t> DeviceDatagram(const std::string& deviceAddress,
                                         std::uint8_t command = 2);

// Sends `payload` from `source` to `pcAddress`:7778 out of `wire`, addressed
// to the MAC of `pc`. False when the frame could not be sent.
bool SendFromWire(const std::string& wire, const std::string& pc, const std::string& source,
                  const std::string& pcAddress, const std::vector<std::uint8_t>& payload);

// Waits up to `timeoutMs` for one relayed datagram on the window's end of the
// datagram channel; true when one came.
bool AwaitRelayed(int channel, int timeoutMs);

}  // namespace helper_test
