/*
 * Parses the key=value text that describes a simulated device into a DeviceConfig, and formats MAC
 * and IPv4 values back to text. SplitWords cuts a line into words, honouring quotes.
 * ApplyDeviceWords splits each word at its first '=' and hands it to ApplyWord, which checks the
 * value for its key and stores it. ParseDeviceLine starts from a default DeviceConfig and then
 * insists on a MAC and an address. Parsing stops at the first bad word, with its reason in
 * `error`.
 */
#include "tools/devicesim/device_config.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <vector>

namespace devicesim {
namespace {

// Splits a line into words; a value may be written "in quotes" with \" and \\.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A '#' that starts a word ends the line as a comment; a '#' inside a word is kept.
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    bool quoted = false;
    // Quotes may open and close anywhere in a word, so a"b c"d becomes the single word "ab cd".
    // Outside quotes a backslash is an ordinary character.
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (quoted) {
        // A backslash that ends the line is kept as itself and leaves the quote open, so the line
        // fails as unterminated.
        if (c == '\\' && i + 1 < line.size()) {
          word += line[++i];
        } else if (c == '"') {
          quoted = false;
        } else {
          word += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ' ' || c == '\t') {
        break;
      } else {
        word += c;
      }
    }
    if (quoted) {
      error = "unterminated quote";
      return false;
    }
    // A bare "" yields an empty word, which ApplyDeviceWords then refuses for lacking '='.
    words.push_back(std::move(word));
  }
  return true;
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  int base = 10;
  // Accepts decimal or 0x/0X hex. "0x" alone is not stripped, since the size must exceed 2, and
  // fails as decimal because only its "0" is consumed.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  // from_chars must consume every character and stay within T's range, so " 12", "+12", "-1" and
  // scheme=256 (too big for a byte) all fail.
  const auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc() && ptr == end;
}

bool ApplyWord(const std::string& key, const std::string& value, DeviceConfig& d,
               std::string& error) {
  if (key == "mac") {
    const auto mac = ParseMac(value);
    // The low bit of the first octet marks a group address, so 01:... is refused while 0a:...
    // passes.
    if (!mac || ((*mac)[0] & 1) != 0) {
      error = "mac must be a unicast MAC like 0a:1b:2c:3d:4e:5f";
      return false;
    }
    d.mac = *mac;
  } else if (key == "ip") {
    const auto ip = ParseIpv4(value);
    if (!ip) {
      error = "ip must be a dotted IPv4 address";
      return false;
    }
    d.ip = *ip;
  } else if (key == "model") {
    // These limits count bytes, since std::string::size counts bytes, not characters.
    if (value.size() > 31) {
      error = "model holds at most 31 characters";
      return false;
    }
    d.model = value;
  } else if (key == "name") {
    if (value.size() > 63) {
      error = "name holds at most 63 characters";
      return false;
    }
    d.systemName = value;
  } else if (key == "version") {
    if (!ParseNumber(value, d.version)) {
      error = "version must be a 32-bit number";
      return false;
    }
  } else if (key == "scheme") {
    if (!ParseNumber(value, d.webScheme)) {
      error = "scheme must be a byte (23 = https)";
      return false;
    }
  } else if (key == "memo") {
    if (!ParseNumber(value, d.memo)) {
      error = "memo must be a 32-bit number";
      return false;
    }
  } else if (key == "v1mac") {
    if (value != "yes" && value != "no") {
      error = "v1mac must be yes or no";
      return false;
    }
    d.macInVersion1Reply = value == "yes";
  } else if (key == "reply") {
    if (value == "unicast") {
      d.reply = ReplyAddressing::Unicast;
    } else if (value == "subnet") {
      d.reply = ReplyAddressing::SubnetBroadcast;
    } else if (value == "broadcast") {
      d.reply = ReplyAddressing::LimitedBroadcast;
    } else {
      error = "reply must be unicast, subnet or broadcast";
      return false;
    }
  } else if (key == "answer") {
    if (value == "every") {
      d.answer = FindAnswers::Every;
    } else if (value == "first") {
      d.answer = FindAnswers::First;
    } else if (value == "never") {
      d.answer = FindAnswers::Never;
    } else {
      error = "answer must be every, first or never";
      return false;
    }
  } else if (key == "session") {
    if (value == "accept") {
      d.session = SessionBehaviour::Accept;
    } else if (value == "deny") {
      d.session = SessionBehaviour::Deny;
    } else if (value == "silent") {
      d.session = SessionBehaviour::Silent;
    } else if (value == "delay") {
      d.session = SessionBehaviour::AcceptAfterDelay;
    } else {
      error = "session must be accept, deny, silent or delay";
      return false;
    }
  } else if (key == "delay") {
    if (!ParseNumber(value, d.acceptDelayMs)) {
      error = "delay must be a number of milliseconds";
      return false;
    }
  } else {
    error = "unknown key '" + key + "'";
    return false;
  }
  return true;
}

}  // namespace

bool ApplyDeviceWords(std::string_view line, DeviceConfig& device, std::string& error) {
  std::vector<std::string> words;
  if (!SplitWords(line, words, error)) return false;
  for (const auto& word : words) {
    // The word is split at the first '=', so a value may itself contain '='. An empty key is
    // refused, while "name=" gives an empty value that the key's own check may accept.
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "expected key=value, got '" + word + "'";
      return false;
    }
    if (!ApplyWord(word.substr(0, eq), word.substr(eq + 1), device, error)) return false;
  }
  return true;
}

std::optional<DeviceConfig> ParseDeviceLine(std::string_view line, std::string& error) {
  DeviceConfig d;
  if (!ApplyDeviceWords(line, d, error)) return std::nullopt;
  // An all-zero MAC or address counts as missing, so mac=00:00:00:00:00:00 passes ApplyWord but is
  // refused here, and so is ip=0.0.0.0.
  if (d.mac == Mac{}) {
    error = "a device needs mac=";
    return std::nullopt;
  }
  if (d.ip == 0) {
    error = "a device needs ip=";
    return std::nullopt;
  }
  return d;
}

std::optional<Mac> ParseMac(std::string_view text) {
  Mac mac{};
  // Exactly 17 characters: six two-digit hex pairs separated by ':' or '-', which may be mixed;
  // e.g. "0a:1b-2c:3d:4e:5f" passes.
  if (text.size() != 17) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto part = text.substr(i * 3, 2);
    // The i < 5 test skips the separator check after the last pair, which would lie past the end.
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + 2, mac[i], 16);
    if (ec != std::errc() || ptr != part.data() + 2) return std::nullopt;
  }
  return mac;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  const std::string s(text);
  in_addr a{};
  // inet_pton with AF_INET accepts only the full four-part dotted-decimal form, and stores the
  // result in network order.
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::string MacText(const Mac& mac) {
  // 18 bytes: 17 characters plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string Ipv4Text(std::uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace devicesim
