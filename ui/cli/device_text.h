// How `tivesta list` writes a device: one line of text, or one object of a
// JSON array. Every text here came from the device or the host and is
// printed to a terminal or read by a script, so it is cleaned first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListedDevice {
  std::string model;
  std::string systemName;
  std::string mac;  // "0a:1b:2c:3d:4e:5f", empty for a version-1 device
  std::string ip;
  unsigned version = 0;
  bool sessionSupported = false;  // its firmware takes a session (Open Web would not refuse it)
  std::string adapter;            // the interface it answered on
  std::string adapterIp;          // that adapter's address
  // The PC reaches it as the host stands: `open` prints its URL and needs no
  // session, whatever its firmware.
  bool direct = false;
  std::string url;
};

// Lower case with colons, as ip(8) and other Linux tools print one (the
// window keeps its own columns); empty for six zero bytes (none sent).
std::string MacText(const std::uint8_t* mac);

// Valid UTF-8 with every control character (C0, DEL, C1) replaced by '?' and
// every byte that is not part of a valid sequence by U+FFFD: a device's text
// cannot move the cursor, retitle the terminal or break a script's decoder.
std::string PrintableText(const std::string& text);

// The one verdict on a device, for `list` and `open` alike: "direct" (the PC
// reaches it as it stands), else "session", or "no-session" (a device whose
// firmware takes none).
const char* ReachWord(const ListedDevice& device);

// Model, system name, MAC, IP, version, adapter, reach; columns padded and
// separated by two spaces, "-" for an empty field. No newline.
std::string DeviceLine(const ListedDevice& device);

// A JSON array of one object per device, keys in a fixed order, with a
// newline at the end.
std::string DevicesJson(const std::vector<ListedDevice>& devices);
