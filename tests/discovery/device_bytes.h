// Datagrams as devices send them, for tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/datagram.h"

namespace testdevice {

// Each field has a default, so a test sets only what it needs to change.
struct Reply {
  std::uint32_t version = 3;
  std::uint32_t type = FindReply;
  std::string model = "GS-2210";
  std::string systemName = "lab-switch";
  std::array<std::uint8_t, 4> ip{10, 0, 0, 5};
  MacAddress mac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::uint8_t scheme = 0;
  std::array<std::uint8_t, 4> memo{0, 0, 0, 0};  // as on the wire
};

inline std::vector<std::uint8_t> Bytes(const Reply& r) {
  std::vector<std::uint8_t> d(DatagramSize, 0);
  const std::uint8_t magic[] = {0x89, 0x16, 0x8A, 0xCE};
  std::memcpy(&d[0], magic, 4);
  for (int i = 0; i < 4; ++i) {
    // Version and type go in high byte first.
    d[4 + i] = static_cast<std::uint8_t>(r.version >> (24 - 8 * i));
    d[8 + i] = static_cast<std::uint8_t>(r.type >> (24 - 8 * i));
  }
  // Texts are capped at 32 and 64 bytes, so one of full width fills its field with no NUL.
  std::memcpy(&d[16], r.model.data(), std::min<std::size_t>(r.model.size(), 32));
  std::memcpy(&d[48], r.systemName.data(), std::min<std::size_t>(r.systemName.size(), 64));
  std::memcpy(&d[112], r.ip.data(), 4);
  std::memcpy(&d[120], r.mac.data(), 6);
  d[139] = r.scheme;
  std::memcpy(&d[148], r.memo.data(), 4);
  return d;
}

// A reply from the n-th of many devices: its own MAC, address and name.
inline Reply Numbered(int n) {
  Reply r;
  r.mac = {0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  r.ip = {10, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n + 1)};
  r.systemName = "device-" + std::to_string(n);
  return r;
}

}  // namespace testdevice
