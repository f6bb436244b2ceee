/*
 * Checks ParseDeviceLine, which turns one line of space-separated key=value words into a device
 * description or fails with a message in its error argument. One case parses a line that uses
 * every key and compares each field. That line includes quoted values with escaped quotes and a
 * dash-separated MAC. The other case feeds lines that each break one rule and expects both a
 * refused result and a non-empty error.
 */
#include <gtest/gtest.h>

#include "tools/devicesim/device_config.h"

namespace {

using devicesim::ParseDeviceLine;

TEST(DeviceConfig, ReadsEveryWordOfADeviceLine) {
  std::string error;
  // The two raw literals join into one line. The MAC is written with dashes but prints back with
  // colons, and the escaped quotes inside model survive as literal quote characters in the parsed
  // value.
  const auto d = ParseDeviceLine(
      R"(mac=0a-1b-2c-3d-4e-5f ip=10.0.0.5 model="KX \"100\"" name="my office" version=259 )"
      R"(scheme=23 memo=0x01000000 v1mac=yes reply=subnet answer=first session=delay delay=750)",
      error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(devicesim::MacText(d->mac), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(devicesim::Ipv4Text(d->ip), "10.0.0.5");
  EXPECT_EQ(d->model, "KX \"100\"");
  EXPECT_EQ(d->systemName, "my office");
  EXPECT_EQ(d->version, 259u);
  EXPECT_EQ(d->webScheme, 23);
  EXPECT_EQ(d->memo, 0x01000000u);
  EXPECT_TRUE(d->macInVersion1Reply);
  EXPECT_EQ(d->reply, devicesim::ReplyAddressing::SubnetBroadcast);
  EXPECT_EQ(d->answer, devicesim::FindAnswers::First);
  EXPECT_EQ(d->session, devicesim::SessionBehaviour::AcceptAfterDelay);
  EXPECT_EQ(d->acceptDelayMs, 750u);
}

TEST(DeviceConfig, RefusesLinesItCannotUse) {
  // Each line breaks one rule, as its trailing comment says; the last model value is 34 characters
  // long, past the 31 allowed.
  const char* bad[] = {
      "ip=10.0.0.5",                                        // no MAC
      "mac=0a:1b:2c:3d:4e:5f",                              // no address
      "mac=01:1b:2c:3d:4e:5f ip=10.0.0.5",                  // multicast MAC
      "mac=0a:1b:2c:3d:4e ip=10.0.0.5",                     // short MAC
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.500",                // bad address
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 scheme=256",       // not a byte
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 version=-1",       // not unsigned
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 reply=sometimes",  // unknown value
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 colour=red",       // unknown key
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 model=\"open",     // open quote
      "mac=0a:1b:2c:3d:4e:5f ip=10.0.0.5 model=0123456789012345678901234567890123",  // > 31
  };
  for (const char* line : bad) {
    std::string error;
    EXPECT_FALSE(ParseDeviceLine(line, error)) << line;
    // A refusal must also explain itself, so an empty error fails the test even when the line is
    // refused.
    EXPECT_FALSE(error.empty()) << line;
  }
}

}  // namespace
