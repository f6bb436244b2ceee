#include "ui/cli/device_target.h"

#include <gtest/gtest.h>

#include "platform/net/inet.h"

namespace {

TEST(DeviceTarget, MacOrDottedAddress) {
  const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  for (const char* text : {"0a:1b:2c:3d:4e:5f", "0A-1B-2C-3D-4E-5F"}) {
    const auto target = ParseDeviceTarget(text);
    ASSERT_TRUE(target) << text;
    EXPECT_TRUE(MatchesTarget(*target, mac, "10.0.0.9")) << text;
  }
  const auto ip = ParseDeviceTarget("10.0.0.5");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(MatchesTarget(*ip, mac, "10.0.0.5"));
  EXPECT_FALSE(MatchesTarget(*ip, mac, "10.0.0.50"));
}

TEST(DeviceTarget, AnythingElseIsRefused) {
  for (const char* text :
       {"", "10.0.0", "10.0.0.5.1", "10.0.0.256", "0x0a.0.0.5", "10..0.5", "10.0.0.5 ",
        "0a:1b:2c:3d:4e", "0a:1b-2c:3d:4e:5f", "0g:1b:2c:3d:4e:5f", "office"}) {
    EXPECT_FALSE(ParseDeviceTarget(text)) << text;
  }
}

}  // namespace
