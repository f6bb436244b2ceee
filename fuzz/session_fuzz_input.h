// The input of the session-command fuzzer, shared with the program that writes
// its saved inputs.
//
//   byte 0  the session: its state, whether a device is pinned, whether the
//           shut-down has stopped the commands, the system's path, whether a
//           main window exists, and which products the list shows
//   byte 1  the host: the pinned device's adapter, whether the device shares
//           the adapter's subnet, a default route, neighbour entries
//   byte 2  a fault of one IP Helper call: which, how often, which error
//   then    datagrams, each a 2-byte big-endian length and that many bytes
//           (the last one takes what is left)
//
// The world around it is fixed: two adapters, their interfaces and subnets,
// the device and one other device, by the names below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "discovery/datagram.h"

namespace session_fuzz {

// Byte 0.
constexpr std::uint8_t StateMask = 0x03;  // SessionState: idle, requested, accepted, denied
constexpr std::uint8_t Pinned = 0x04;
constexpr std::uint8_t CommandsStopped = 0x08;
constexpr std::uint8_t OlderSystem = 0x10;  // the next-hop path instead of the on-link one
constexpr std::uint8_t NoMainWindow = 0x20;
constexpr int RowsShift = 6;
enum Rows : std::uint8_t { NoRows = 0, DeviceRow = 1, OtherThenDevice = 2, OtherRow = 3 };

// Byte 1.
constexpr std::uint8_t AdapterChoiceMask = 0x07;  // an index into AdapterChoices
constexpr std::uint8_t DeviceOnAdapterSubnet = 0x08;
constexpr std::uint8_t DefaultRoute = 0x10;
constexpr std::uint8_t NeighbourEntries = 0x20;
// The pinned device's AdapterIndex: both adapters, a record never filled,
// the last record, and two outside the table.
constexpr std::int32_t AdapterChoices[8] = {0, 1, 2, 9, 10, -1, 0, 1};

// Byte 2: low nibble 0 for no fault, else 1 + the IpHelperCall that fails.
constexpr std::uint8_t FaultCallMask = 0x0F;
constexpr int FaultTimesShift = 4;            // 0 always, 1 once, 2 once after one success, 3 twice
constexpr std::uint8_t FaultNotFound = 0x40;  // ERROR_NOT_FOUND, else ERROR_ACCESS_DENIED

constexpr std::size_t PrefixSize = 3;
// More datagrams add little that two or three do not, and slow every run.
constexpr std::size_t MaxDatagrams = 16;

struct Scenario {
  std::uint8_t session = 0;
  std::uint8_t host = 0;
  std::uint8_t fault = 0;
};

// The fixed world.
constexpr std::uint32_t IfIndex[2] = {7, 8};
constexpr const char* AdapterIp[2] = {"192.168.1.20", "169.254.10.20"};
constexpr const char* AdapterMask[2] = {"255.255.255.0", "255.255.0.0"};
constexpr MacAddress AdapterMac[2] = {{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01},
                                      {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x02}};
// The first host address of each subnet: the next hop the session chose.
constexpr const char* SubnetNextHop[2] = {"192.168.1.1", "169.254.0.1"};
// The device's address when it shares the adapter's subnet.
constexpr const char* OnSubnetDeviceIp[2] = {"192.168.1.50", "169.254.10.50"};
constexpr const char* RemoteDeviceIp = "10.0.0.5";
constexpr const char* Router = "192.168.1.1";
// A router to another site, the gateway of a route the session never touches.
constexpr const char* SiteRouter = "192.168.1.254";
constexpr MacAddress DeviceMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
constexpr MacAddress OtherMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x60};
constexpr MacAddress RouterMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr const char* OtherDeviceIp = "10.0.0.7";

struct Input {
  Scenario scenario;
  std::vector<std::span<const std::uint8_t>> datagrams;
};

// A missing prefix byte reads as 0.
inline Input Parse(std::span<const std::uint8_t> bytes) {
  Input input;
  std::uint8_t prefix[PrefixSize] = {};
  for (std::size_t i = 0; i < PrefixSize && i < bytes.size(); ++i) prefix[i] = bytes[i];
  input.scenario = {prefix[0], prefix[1], prefix[2]};
  std::size_t at = PrefixSize;
  while (at < bytes.size() && input.datagrams.size() < MaxDatagrams) {
    std::size_t length = bytes[at] << 8;
    if (at + 1 < bytes.size()) length |= bytes[at + 1];
    at += 2;
    if (at > bytes.size()) at = bytes.size();
    if (length > bytes.size() - at) length = bytes.size() - at;
    input.datagrams.push_back(bytes.subspan(at, length));
    at += length;
  }
  return input;
}

inline std::vector<std::uint8_t> Encode(const Scenario& scenario,
                                        const std::vector<std::vector<std::uint8_t>>& datagrams) {
  std::vector<std::uint8_t> bytes = {scenario.session, scenario.host, scenario.fault};
  for (const auto& d : datagrams) {
    bytes.push_back(static_cast<std::uint8_t>(d.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(d.size()));
    bytes.insert(bytes.end(), d.begin(), d.end());
  }
  return bytes;
}

}  // namespace session_fuzz
