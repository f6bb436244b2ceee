// The window-helper messages: the bytes on the wire, and every datagram that
// must not decode (each truncated prefix, a byte too many, an unknown kind).
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"

namespace proto = os::helper_protocol;

namespace {

proto::Request RouteRequest() {
  proto::Request r;
  r.kind = proto::RequestKind::SetRoute;
  r.route.dwForwardDest = os::inet_addr("10.0.0.5");
  r.route.dwForwardMask = 0xFFFFFFFFu;
  r.route.dwForwardNextHop = os::inet_addr("192.168.1.20");
  r.route.dwForwardIfIndex = 7;
  r.route.dwForwardMetric1 = 1;
  return r;
}

TEST(HelperProtocol, ARouteRequestHasItsFieldsAtFixedOffsets) {
  const std::vector<std::uint8_t> expected = {
      0x54, 0x56, 0x48, 0x31,  // 0: magic "TVH1"
      0,    0,    0,    1,     // 4: SetRoute
      10,   0,    0,    5,     // 8: destination, as its dotted bytes
      255,  255,  255,  255,   // 12: mask
      192,  168,  1,    20,    // 16: gateway
      0,    0,    0,    7,     // 20: interface index
      0,    0,    0,    1,     // 24: metric
  };
  EXPECT_EQ(proto::EncodeRequest(RouteRequest()), expected);
}

TEST(HelperProtocol, EveryMessageReadsBackAsWritten) {
  const auto route = proto::DecodeRequest(proto::EncodeRequest(RouteRequest()));
  ASSERT_TRUE(route);
  EXPECT_EQ(route->route.dwForwardNextHop, os::inet_addr("192.168.1.20"));
  EXPECT_EQ(route->route.dwForwardIfIndex, 7u);

  proto::Request neighbour;
  neighbour.kind = proto::RequestKind::DeleteNeighbour;
  neighbour.neighbour.dwIndex = 3;
  neighbour.neighbour.dwAddr = os::inet_addr("192.168.1.1");
  neighbour.neighbour.dwType = os::MIB_IPNET_TYPE_DYNAMIC;
  neighbour.neighbour.dwPhysAddrLen = 6;
  neighbour.neighbour.bPhysAddr[5] = 0x5e;
  const auto n = proto::DecodeRequest(proto::EncodeRequest(neighbour));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, proto::RequestKind::DeleteNeighbour);
  EXPECT_EQ(n->neighbour.dwType, os::MIB_IPNET_TYPE_DYNAMIC);
  EXPECT_EQ(n->neighbour.bPhysAddr[5], 0x5e);

  const auto reply = proto::DecodeReply(proto::EncodeReply({os::ERROR_ACCESS_DENIED, "refused"}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, os::ERROR_ACCESS_DENIED);
  EXPECT_EQ(reply->detail, "refused");

  const auto greeting = proto::DecodeGreeting(proto::EncodeGreeting({true, "put back", ""}));
  ASSERT_TRUE(greeting);
  EXPECT_TRUE(greeting->privileged);
  EXPECT_EQ(greeting->restored, "put back");
}

TEST(HelperProtocol, TruncatedLongOrUnknownDatagramsDoNotDecode) {
  using Decodes = bool (*)(std::span<const std::uint8_t>);
  const std::vector<std::pair<std::vector<std::uint8_t>, Decodes>> messages = {
      {proto::EncodeRequest(RouteRequest()),
       [](std::span<const std::uint8_t> b) { return proto::DecodeRequest(b).has_value(); }},
      {proto::EncodeReply({5, "text"}),
       [](std::span<const std::uint8_t> b) { return proto::DecodeReply(b).has_value(); }},
      {proto::EncodeGreeting({false, "a", "b"}),
       [](std::span<const std::uint8_t> b) { return proto::DecodeGreeting(b).has_value(); }},
  };
  for (const auto& [bytes, decodes] : messages) {
    ASSERT_TRUE(decodes(bytes));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // Each prefix in an allocation of exactly its size, so an over-read shows.
      const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
      EXPECT_FALSE(decodes(prefix)) << n;
    }
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(decodes(longer));
  }
  std::vector<std::uint8_t> unknown = proto::EncodeRequest(RouteRequest());
  unknown[7] = 9;
  EXPECT_FALSE(proto::DecodeRequest(unknown));
  std::vector<std::uint8_t> badMac = {0x54, 0x56, 0x48, 0x31, 0, 0, 0, 3, 0, 0, 0, 1, 10,
                                      0,    0,    1,    0,    0, 0, 4, 0, 0, 0, 9};  // MAC length 9
  badMac.resize(badMac.size() + 8);
  EXPECT_FALSE(proto::DecodeRequest(badMac));
}

}  // namespace
