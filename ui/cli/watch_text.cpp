/*
 * Turns what the watch sees into text for its output. A device is a JSON object cut from the
 * one-element array DevicesJson builds and spliced in after an "event" key, so it keeps the keys
 * of `list --json`. A port's change is a JSON object that the short overload starts and the
 * PortChange overload widens with the address and mask, or a status line. Text from the host or a
 * device passes through PrintableText before it is quoted.
 */
#include "ui/cli/watch_text.h"

#include <cstdio>
#include <vector>

namespace {

// An empty word for a kind this switch does not name.
const char* ChangeWord(PortChange::Kind kind) {
  switch (kind) {
    case PortChange::Kind::Listed:
      return "listed";
    case PortChange::Kind::Readdressed:
      return "readdressed";
    case PortChange::Kind::Connected:
      return "connected";
    case PortChange::Kind::AddressLost:
      return "address-lost";
    case PortChange::Kind::Removed:
      return "removed";
  }
  return "";
}

// A JSON string of text the host or a device gave: cleaned for a terminal
// first, then escaped.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : PrintableText(text)) {
    // Only quotes and backslashes are escaped; every other character is left as PrintableText
    // returns it.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string DeviceEventJson(const ListedDevice& device) {
  // The same object as in `list --json`, with the event in front.
  const std::string array = DevicesJson(std::vector<ListedDevice>{device});
  const std::size_t open = array.find('{');
  const std::size_t close = array.rfind('}');
  // With no object in the array, the event key stands alone.
  if (open == std::string::npos || close == std::string::npos) return "{\"event\": \"device\"}";
  // The length keeps the closing brace: for `[{"a": 1}]`, open is 1 and close is 8, so substr(2,
  // 7) gives `"a": 1}`.
  return "{\"event\": \"device\", " + array.substr(open + 1, close - open);
}

std::string PortEventJson(const std::string& port, const char* change) {
  return "{\"event\": \"port\", \"adapter\": " + JsonString(port) + ", \"change\": \"" + change +
         "\"}";
}

std::string PortEventJson(const PortChange& change) {
  std::string json = PortEventJson(change.port, ChangeWord(change.kind));
  // Drops the closing brace so that more keys can follow before a new one closes the object.
  json.pop_back();
  json += ", \"adapter_ip\": " + JsonString(change.address);
  json += ", \"mask\": " + JsonString(change.mask) + "}";
  return json;
}

std::string PortEventText(const PortChange& change) {
  const std::string port = "port " + PrintableText(change.port);
  switch (change.kind) {
    case PortChange::Kind::Listed:
    case PortChange::Kind::Readdressed:
      return port + " has " + change.address + " (mask " + change.mask + "): searching it";
    case PortChange::Kind::Connected:
      // A negative index gives no line, as the JSON output skips it too.
      return change.index < 0 ? std::string() : port + " is connected: searching it again";
    case PortChange::Kind::AddressLost:
      return port + " lost its address " + change.address;
    case PortChange::Kind::Removed:
      return port + " was removed";
  }
  return {};
}
