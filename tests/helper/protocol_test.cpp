// The window-helper messages: the bytes on the wire, and every datagram that
// must not decode (each truncated prefix, a byte too many, an unknown kind).
#include <gtest/gtest.h>

#include <vector>

#include "platform/iphlp/helper_protocol.h"
#include "platform/net/inet.h"
#include "platform/net/relay_message.h"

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

proto::Request ListenRequest() {
  proto::Request r;
  r.kind = proto::RequestKind::Listen;
  r.listen = {7, os::inet_addr("192.168.1.20"), os::inet_addr("192.168.1.255"), 7778};
  return r;
}

TEST(HelperProtocol, AListenRequestAndARelayedDatagramHaveTheirFieldsAtFixedOffsets) {
  const std::vector<std::uint8_t> listen = {
      0x54, 0x56, 0x48, 0x31,  // 0: magic "TVH1"
      0,    0,    0,    6,     // 4: Listen
      0,    0,    0,    7,     // 8: interface index
      192,  168,  1,    20,    // 12: address
      192,  168,  1,    255,   // 16: subnet broadcast
      0x1e, 0x62,              // 20: port 7778
  };
  EXPECT_EQ(proto::EncodeRequest(ListenRequest()), listen);

  const std::uint8_t payload[3] = {0x89, 0x16, 0x8a};
  const std::vector<std::uint8_t> relayed = {
      0x54, 0x56, 0x52, 0x31,  // 0: magic "TVR1"
      0,    0,    0,    7,     // 4: interface index
      255,  255,  255,  255,   // 8: destination
      10,   0,    0,    5,     // 12: source
      0x1e, 0x62,              // 16: source port
      0x1e, 0x62,              // 18: destination port
      0,    3,                 // 20: payload length
      0x89, 0x16, 0x8a,        // 22: payload
  };
  EXPECT_EQ(
      os::EncodeRelayedDatagram({7, 0xFFFFFFFFu, os::inet_addr("10.0.0.5"), 7778, 7778, payload}),
      relayed);
  const auto d = os::DecodeRelayedDatagram(relayed);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ifIndex, 7u);
  EXPECT_EQ(d->source, os::inet_addr("10.0.0.5"));
  EXPECT_EQ(d->sourcePort, 7778);
  EXPECT_EQ(std::vector<std::uint8_t>(d->payload.begin(), d->payload.end()),
            std::vector<std::uint8_t>(payload, payload + 3));
  // Nothing to relay: an empty payload, or one longer than a frame carries.
  EXPECT_TRUE(os::EncodeRelayedDatagram({7, 0, 0, 1, 1, {}}).empty());
  const std::vector<std::uint8_t> huge(os::kMaxRelayedPayload + 1, 0);
  EXPECT_TRUE(os::EncodeRelayedDatagram({7, 0, 0, 1, 1, huge}).empty());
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
  EXPECT_FALSE(greeting->receives);
  EXPECT_EQ(greeting->restored, "put back");
  const auto receiving = proto::DecodeGreeting(proto::EncodeGreeting({false, "", "", true}));
  ASSERT_TRUE(receiving);
  EXPECT_TRUE(receiving->receives);
  EXPECT_FALSE(receiving->privileged);

  proto::Request stop = ListenRequest();
  stop.kind = proto::RequestKind::StopListening;
  const auto listen = proto::DecodeRequest(proto::EncodeRequest(stop));
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->kind, proto::RequestKind::StopListening);
  EXPECT_EQ(listen->listen.ifIndex, 7u);
  EXPECT_EQ(listen->listen.broadcast, os::inet_addr("192.168.1.255"));
  EXPECT_EQ(listen->listen.port, 7778);

  proto::Request claim;
  claim.kind = proto::RequestKind::AddLinkLocal;
  claim.ifIndex = 9;
  const auto c = proto::DecodeRequest(proto::EncodeRequest(claim));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, proto::RequestKind::AddLinkLocal);
  EXPECT_EQ(c->ifIndex, 9u);

  const auto notice = proto::DecodeNotice(proto::EncodeNotice(
      {proto::NoticeKind::NotPutBack, os::inet_addr("10.0.0.8"), "No such device"}));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, proto::NoticeKind::NotPutBack);
  EXPECT_EQ(notice->address, os::inet_addr("10.0.0.8"));
  EXPECT_EQ(notice->detail, "No such device");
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
      {proto::EncodeRequest(ListenRequest()),
       [](std::span<const std::uint8_t> b) { return proto::DecodeRequest(b).has_value(); }},
      {proto::EncodeNotice({proto::NoticeKind::PutBack, os::inet_addr("10.0.0.8"), "x"}),
       [](std::span<const std::uint8_t> b) { return proto::DecodeNotice(b).has_value(); }},
      {os::EncodeRelayedDatagram({7, 0, 0, 1, 1, std::vector<std::uint8_t>(152, 1)}),
       [](std::span<const std::uint8_t> b) { return os::DecodeRelayedDatagram(b).has_value(); }},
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
  std::vector<std::uint8_t> unknownNotice = proto::EncodeNotice({});
  unknownNotice[7] = 3;
  EXPECT_FALSE(proto::DecodeNotice(unknownNotice));
  std::vector<std::uint8_t> badMac = {0x54, 0x56, 0x48, 0x31, 0, 0, 0, 3, 0, 0, 0, 1, 10,
                                      0,    0,    1,    0,    0, 0, 4, 0, 0, 0, 9};  // MAC length 9
  badMac.resize(badMac.size() + 8);
  EXPECT_FALSE(proto::DecodeRequest(badMac));
}

}  // namespace
