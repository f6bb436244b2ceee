#include "ui/cli/device_target.h"

#include <algorithm>
#include <cctype>

#include "platform/net/inet.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The twelve hex digits of a MAC address, with its separators taken out when
// they stand where `form` has them: "xx:xx:xx:xx:xx:xx" (or dashes, as the
// window and other systems print it), "xxxx.xxxx.xxxx" (switches) or bare
// "xxxxxxxxxxxx" (device labels). Mixed separators are a typing mistake.
std::optional<std::string> MacDigits(const std::string& text) {
  std::size_t group = 0;
  char separator = 0;
  if (text.size() == 17) {
    group = 2;
    separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
  } else if (text.size() == 14) {
    group = 4;
    separator = '.';
  } else if (text.size() != 12) {
    return std::nullopt;
  }
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separatorPlace = group != 0 && i % (group + 1) == group;
    if (separatorPlace != (text[i] == separator)) return std::nullopt;
    if (!separatorPlace) digits += text[i];
  }
  return digits;
}

std::optional<std::array<std::uint8_t, 6>> ParseMac(const std::string& text) {
  const std::optional<std::string> digits = MacDigits(text);
  if (!digits || digits->size() != 12) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const int high = HexDigit((*digits)[i * 2]);
    const int low = HexDigit((*digits)[i * 2 + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

// Four decimal parts of 0..255, nothing else: inet_addr alone would take
// "10.1" or "0x0a.0.0.5" too.
std::optional<std::uint32_t> ParseIp(const std::string& text) {
  int parts = 0;
  int value = -1;
  for (const char c : text + ".") {
    if (c == '.') {
      if (value < 0 || ++parts > 4) return std::nullopt;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (parts != 4) return std::nullopt;
  return os::inet_addr(text.c_str());
}

}  // namespace

std::optional<DeviceTarget> ParseDeviceTarget(const std::string& text) {
  DeviceTarget target;
  target.mac = ParseMac(text);
  if (!target.mac) target.ip = ParseIp(text);
  if (!target.mac && !target.ip) return std::nullopt;
  return target;
}

bool MatchesTarget(const DeviceTarget& target, const std::uint8_t* mac, const char* ip) {
  if (target.mac) return std::equal(target.mac->begin(), target.mac->end(), mac);
  return target.ip && os::inet_addr(ip) == *target.ip;
}
