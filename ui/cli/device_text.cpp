/*
 * Turns a ListedDevice into a padded text line or into one object of a JSON array, cleaning each
 * device text through PrintableText first. PrintableText walks the bytes, using SequenceLength to
 * accept only valid UTF-8 and replacing control characters and bad bytes. DeviceLine builds
 * columns with Field and Pad, and DevicesJson builds objects with a key helper that inserts
 * commas. ReachWord gives both forms the same verdict word.
 */
#include "ui/cli/device_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // ASCII is one byte; callers have already replaced its control characters.
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below 0x800, and is rejected as overlong; ED A0 80 decodes to 0xD800, a
  // surrogate, and is rejected.
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string Field(const std::string& text) {
  // An empty field shows as "-" so the columns stay separable.
  return text.empty() ? "-" : PrintableText(text);
}

void Pad(std::string& line, const std::string& text, std::size_t width) {
  line += text;
  // Columns are counted in bytes; a wide name only shifts its own line.
  if (text.size() < width) line.append(width - text.size(), ' ');
  line += "  ";
}

void JsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : PrintableText(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string PrintableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Checked before the UTF-8 decoding so C0 controls and DEL become '?' rather than passing as
    // one-byte sequences.
    if (c < 0x20 || c == 0x7F) {
      out += '?';
      ++i;
      continue;
    }
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      // A lone byte that is a C1 control in Latin-1 is as unsafe as one in UTF-8.
      out += (c >= 0x80 && c <= 0x9F) ? "?" : "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // C1 controls (U+0080..U+009F): some terminals act on them as escapes.
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string MacText(const std::uint8_t* mac) {
  static constexpr std::uint8_t kNone[6] = {};
  // A MAC of six zero bytes gives "", shown as "-" in a line and as "" in JSON.
  if (std::memcmp(mac, kNone, 6) == 0) return "";
  // 17 characters for "xx:xx:xx:xx:xx:xx" plus the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

const char* ReachWord(const ListedDevice& device) {
  if (device.direct) return "direct";
  return device.sessionSupported ? "session" : "no-session";
}

std::string DeviceLine(const ListedDevice& device) {
  std::string line;
  Pad(line, Field(device.model), 12);
  Pad(line, Field(device.systemName), 12);
  Pad(line, Field(device.mac), 17);
  Pad(line, Field(device.ip), 15);
  // "v" and the number, so "v2" takes 2 of its 3 columns.
  Pad(line, "v" + std::to_string(device.version), 3);
  Pad(line, Field(device.adapter), 8);
  line += ReachWord(device);
  return line;
}

std::string DevicesJson(const std::vector<ListedDevice>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const ListedDevice& d = devices[i];
    out += i == 0 ? "\n  {" : ",\n  {";
    const auto key = [&](const char* name) {
      // The first key follows '{' directly; each later key is preceded by ", ".
      if (out.back() != '{') out += ", ";
      out += '"';
      out += name;
      out += "\": ";
    };
    key("model");
    JsonString(out, d.model);
    key("system_name");
    JsonString(out, d.systemName);
    key("mac");
    JsonString(out, d.mac);
    key("ip");
    JsonString(out, d.ip);
    key("version");
    out += std::to_string(d.version);
    key("session_supported");
    out += d.sessionSupported ? "true" : "false";
    key("adapter");
    JsonString(out, d.adapter);
    key("adapter_ip");
    JsonString(out, d.adapterIp);
    key("reach");
    JsonString(out, ReachWord(d));
    key("url");
    JsonString(out, d.url);
    out += '}';
  }
  // No devices give "[]\n"; otherwise the closing bracket goes on its own line.
  out += devices.empty() ? "]\n" : "\n]\n";
  return out;
}
