/*
 * Checks that ParseDeviceTarget accepts the listed MAC spellings and dotted addresses and refuses
 * everything else, and that MatchesTarget compares one whole MAC or address.
 */
#include "ui/cli/device_target.h"

#include <gtest/gtest.h>

#include "platform/net/inet.h"

namespace {

TEST(DeviceTarget, MacInEveryFormPeopleCopyOrDottedAddress) {
  const std::uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  for (const char* text : {"0a:1b:2c:3d:4e:5f", "0A-1B-2C-3D-4E-5F", "0a1b.2c3d.4e5f",
                           "0A1B.2C3D.4E5F", "0A1B2C3D4E5F", "0a1b2c3d4e5f", "0a:1B:2c:3D:4e:5F"}) {
    const auto target = ParseDeviceTarget(text);
    ASSERT_TRUE(target) << text;
    // The address passed differs from any target, so a match here can only come from the MAC.
    EXPECT_TRUE(MatchesTarget(*target, mac, "10.0.0.9")) << text;
  }
  const auto ip = ParseDeviceTarget("10.0.0.5");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(MatchesTarget(*ip, mac, "10.0.0.5"));
  EXPECT_FALSE(MatchesTarget(*ip, mac, "10.0.0.50"));
  // Fourteen characters, yet an address: not read as a dotted MAC.
  const auto longIp = ParseDeviceTarget("192.168.100.10");
  ASSERT_TRUE(longIp);
  EXPECT_TRUE(longIp->ip);
}

TEST(DeviceTarget, AnythingElseIsRefused) {
  // Refusals include a trailing space, mixed separators, five or seven bytes, a non-hex digit and
  // a hex-prefixed octet.
  for (const char* text :
       {"", "10.0.0", "10.0.0.5.1", "10.0.0.256", "0x0a.0.0.5", "10..0.5", "10.0.0.5 ",
        "0a:1b:2c:3d:4e", "0a:1b-2c:3d:4e:5f", "0g:1b:2c:3d:4e:5f", "office", "0a1b.2c3d-4e5f",
        "0a1b:2c3d:4e5f", "0a1b2c3d4e5", "0a1b2c3d4e5f0", "0a1b2c3d4e5g", "0a1.b2c3d.4e5f",
        "0a.1b.2c.3d.4e.5f"}) {
    EXPECT_FALSE(ParseDeviceTarget(text)) << text;
  }
}

}  // namespace
