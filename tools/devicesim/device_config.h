// One simulated device: what it says about itself and how it behaves. A device
// is written as one line of key=value words (see README.md), for example
//   mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 model="KX 100" name=office version=3
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devicesim {

using Mac = std::array<std::uint8_t, 6>;

// Where a FindReply goes: the requester itself, the broadcast address the
// request was sent to, or the limited broadcast 255.255.255.255.
enum class ReplyAddressing { Unicast, SubnetBroadcast, LimitedBroadcast };

enum class SessionBehaviour { Accept, Deny, Silent, AcceptAfterDelay };

// Which FindRequests a device answers: each one, its first one, or none (it
// can still announce itself with the control command find-reply).
enum class FindAnswers { Every, First, Never };

struct DeviceConfig {
  Mac mac{};
  std::uint32_t ip = 0;  // network order
  std::string model = "Model";
  std::string systemName;
  std::uint32_t version = 3;
  std::uint8_t webScheme = 0;
  std::uint32_t memo = 0;           // written little-endian at offset 148
  bool macInVersion1Reply = false;  // a version-1 reply normally leaves SrcMac zero
  ReplyAddressing reply = ReplyAddressing::Unicast;
  FindAnswers answer = FindAnswers::Every;
  SessionBehaviour session = SessionBehaviour::Accept;
  unsigned acceptDelayMs = 0;
};

// Applies the key=value words of `line` to `device`. On failure returns false
// and says why in `error`; `device` may then be partly changed.
bool ApplyDeviceWords(std::string_view line, DeviceConfig& device, std::string& error);

// A whole device line: mac= and ip= are required.
std::optional<DeviceConfig> ParseDeviceLine(std::string_view line, std::string& error);

std::optional<Mac> ParseMac(std::string_view text);
std::optional<std::uint32_t> ParseIpv4(std::string_view text);  // network order
std::string MacText(const Mac& mac);                            // 0a:1b:2c:3d:4e:5f
std::string Ipv4Text(std::uint32_t networkOrder);

}  // namespace devicesim
