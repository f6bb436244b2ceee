// The device `tivesta open` is asked for: a MAC address in any of the forms
// people copy it from (0a:1b:2c:3d:4e:5f, 0a-1b-2c-3d-4e-5f, 0a1b.2c3d.4e5f,
// 0A1B2C3D4E5F; either case) or a dotted IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct DeviceTarget {
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::optional<std::uint32_t> ip;  // network order
};

// nullopt when the text is neither.
std::optional<DeviceTarget> ParseDeviceTarget(const std::string& text);

// Whether a listed device is the one asked for.
bool MatchesTarget(const DeviceTarget& target, const std::uint8_t* mac, const char* ip);
