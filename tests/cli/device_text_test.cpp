/*
 * Tests the text forms of a listed device: how PrintableText replaces bytes, the fixed-column line
 * from DeviceLine, MacText and the JSON array from DevicesJson, all starting from the one sample
 * record built by Device.
 */
#include "ui/cli/device_text.h"

#include <gtest/gtest.h>

namespace {

// Every field the line and the JSON print is set; direct keeps its default, so the last column
// reads "session".
ListedDevice Device() {
  ListedDevice d;
  d.model = "KX-100";
  d.systemName = "office";
  d.mac = "0a:1b:2c:3d:4e:5f";
  d.ip = "10.0.0.5";
  d.version = 3;
  d.sessionSupported = true;
  d.adapter = "eth0";
  d.adapterIp = "192.168.1.20";
  d.url = "http://10.0.0.5";
  return d;
}

TEST(DeviceText, PrintableTextKeepsUtf8AndReplacesWhatATerminalActsOn) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Kamera \xC3\xBC"
       "ber",
       "Kamera \xC3\xBC"
       "ber"},
      {"\x1B]0;pwned\x07", "?]0;pwned?"},  // retitles the terminal
      {"a\nb\tc\x7F", "a?b?c?"},
      {"\xC2\x9B"
       "31m",
       "?31m"},       // C1 CSI, UTF-8
      {"\x9B", "?"},  // C1 CSI, one byte
      // Both ends of the C1 range, and the first character past it.
      {"a\xC2\x80"
       "b",
       "a?b"},
      {"a\xC2\x9F"
       "b",
       "a?b"},  // APC, the last C1 control
      {"\x9F", "?"},
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space: printable
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      // A stray byte of 0x80..0x9F is a C1 control to a Latin-1 terminal.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD?"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD?"},                  // cut short
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
  };
  // Each case feeds PrintableText raw bytes: valid UTF-8 passes through unchanged, control bytes
  // become '?', and each bad byte or sequence becomes the same three-byte replacement shown in the
  // cases.
  for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

TEST(DeviceText, LineHasEveryFieldInOrder) {
  ListedDevice d = Device();
  EXPECT_EQ(
      DeviceLine(d),
      "KX-100        office        0a:1b:2c:3d:4e:5f  10.0.0.5         v3   eth0      session");
  d.mac.clear();
  d.systemName = "two words";
  d.direct = true;
  // An empty mac prints as "-", a name with a space stays in one column, and direct replaces
  // session in the last column.
  EXPECT_EQ(
      DeviceLine(d),
      "KX-100        two words     -                  10.0.0.5         v3   eth0      direct");
  d.direct = false;
  d.sessionSupported = false;
  EXPECT_NE(DeviceLine(d).find("no-session"), std::string::npos);
}

TEST(DeviceText, MacsPrintLowerCaseWithColons) {
  const std::uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0xF5};
  EXPECT_EQ(MacText(mac), "0a:1b:2c:3d:4e:f5");
  const std::uint8_t none[6] = {};
  // An all-zero MAC gives an empty string rather than six zero pairs.
  EXPECT_EQ(MacText(none), "");
}

TEST(DeviceText, JsonEscapesWhatTheDeviceSent) {
  ListedDevice d = Device();
  d.model = "a\"b\\c\x01";
  // The quote and backslash are escaped, the 0x01 byte becomes '?' as in PrintableText, and keys
  // come in a fixed order on one line per device.
  EXPECT_EQ(DevicesJson({d}),
            "[\n  {\"model\": \"a\\\"b\\\\c?\", \"system_name\": \"office\", \"mac\": "
            "\"0a:1b:2c:3d:4e:5f\", \"ip\": \"10.0.0.5\", \"version\": 3, \"session_supported\": "
            "true, \"adapter\": \"eth0\", \"adapter_ip\": \"192.168.1.20\", \"reach\": "
            "\"session\", \"url\": \"http://10.0.0.5\"}\n]\n");
  // An empty list prints "[]" on one line, without the layout used for devices.
  EXPECT_EQ(DevicesJson({}), "[]\n");
}

}  // namespace
